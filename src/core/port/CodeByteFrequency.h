// How often each byte value occurs in x86 code: a pattern is anchored on its rarest exact bytes, so that
// the scan for them stops as seldom as it can.
#pragma once

#include <array>
#include <cstdint>

// Occurrences per million bytes of code, at least 1, indexed by the byte's value.
extern const std::array<uint32_t, 256> kCodeByteFrequency;
