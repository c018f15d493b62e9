/*
 * Reads a counter text into a 32-bit number and computes the number after it. StrToInt strips
 * blanks, sign and hexadecimal prefix in that order, then ParseDigits turns the rest into a bit
 * pattern or nothing, which becomes an error quoting the whole text.
 */
#include "core/backup/CounterText.h"

#include <optional>
#include <string>

#include "core/Errors.h"

namespace {

std::optional<unsigned> HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

std::optional<uint32_t> ParseDigits(std::string_view digits, bool hexadecimal, bool negative) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : digits) {
    const std::optional<unsigned> digit = HexDigitValue(c);
    if (!digit || (!hexadecimal && *digit > 9)) return std::nullopt;
    value = value * (hexadecimal ? 16u : 10u) + *digit;
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (hexadecimal) {
    const auto pattern = static_cast<uint32_t>(value);
    // Negation wraps in unsigned arithmetic: "-$1" gives 0xFFFFFFFF, which StrToInt returns as -1,
    // the same as for "$FFFFFFFF".
    return negative ? 0u - pattern : pattern;
  }
  // The negative range reaches one further: "-2147483648" passes, "2147483648" does not.
  const uint64_t limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
  if (value > limit) return std::nullopt;
  return negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(value)) : static_cast<uint32_t>(value);
}

}  // namespace

int32_t StrToInt(std::string_view text) {
  std::string_view rest = text;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  bool hexadecimal = false;
  if (!rest.empty() && (rest.front() == '$' || rest.front() == 'x' || rest.front() == 'X')) {
    hexadecimal = true;
    rest.remove_prefix(1);
  } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    hexadecimal = true;
    rest.remove_prefix(2);
  }
  const std::optional<uint32_t> pattern = ParseDigits(rest, hexadecimal, negative);
  if (!pattern) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return static_cast<int32_t>(*pattern);
}

int32_t IncrementWrapping(int32_t value) noexcept {
  // Added as unsigned, because overflow of a signed integer is undefined.
  return static_cast<int32_t>(static_cast<uint32_t>(value) + 1u);
}
