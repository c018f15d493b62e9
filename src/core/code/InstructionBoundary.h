// Where decoding can start so that it reads the code as the processor does: the start of the instruction
// that holds a change's first byte. x86 instructions have no marker of their start; a walk that starts
// off the stream decodes wrong instructions for a while and then, nearly always, falls into step with it.
// Pure: it reads only the bytes it is given, so it can be fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/code/X86Decoder.h"

// No x86 instruction is longer.
inline constexpr std::size_t kInstructionBytesAtMost = 15;
// Walks without a known start begin at each of kInstructionBytesAtMost consecutive bytes this far before
// the change: one of them is an instruction's start, and the walks have about a dozen instructions to fall
// into step before they reach the change.
inline constexpr std::size_t kBoundaryLookBack = 64;
// A walk from a function's start is not taken further than this.
inline constexpr std::size_t kFunctionWalkAtMost = 64 * 1024;

struct TInstructionBoundary {
  std::size_t at = 0;
  // Reached from the function's start: every instruction start on the way to it is one too.
  bool fromFunctionStart = false;
};

// `bytes` holds one file's code around a change, its first byte at `changeAt`: from kBoundaryLookBack bytes
// before it (or from the section's start, where that is nearer) to at least kInstructionBytesAtMost bytes
// past it, where the section has them. `functionStart`, where known, is the index of the start of the
// function that holds the change (from a PE32+ image's exception directory).
// Returns the index of the instruction start on or before `changeAt`: the one the walk from the function's
// start reaches, or else the one every walk that decodes up to the change agrees on; null where they
// disagree or none gets there.
std::optional<TInstructionBoundary> InstructionBoundaryOf(
    const TX86Decoder& decoder, std::span<const uint8_t> bytes, std::size_t changeAt,
    std::optional<std::size_t> functionStart = std::nullopt);
