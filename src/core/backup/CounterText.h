// The backup counter as text: the counter box holds the number of the last backup, which the user may edit.
#pragma once

#include <cstdint>
#include <string_view>

// Converts a counter text to a signed 32-bit integer: leading blanks, an optional sign, then decimal digits
// within range, or "$", "x", "0x" (either case) and hexadecimal digits taken as a 32-bit pattern.
// Nothing may follow. Throws EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(std::string_view text);

// value + 1, wrapping from the largest to the smallest 32-bit integer.
int32_t IncrementWrapping(int32_t value) noexcept;
