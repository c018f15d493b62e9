// The counter's conversion against a reference parser on 64-bit arithmetic, and the wrapping increment.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "FuzzCheck.h"
#include "core/Errors.h"
#include "core/backup/CounterText.h"

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Blanks, a sign, then decimal digits within the signed range, or a hex prefix ("$", "x", "0x") and
// digits whose value fits 32 bits, read as a two's-complement pattern. Nothing may follow.
std::optional<int32_t> ReferenceStrToInt(std::string_view text) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return std::nullopt;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    i += 1;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  std::string_view digits = text.substr(i);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (DigitValue(c) >= base) return std::nullopt;
  }
  // Leading zeros carry no value; beyond 10 decimal or 8 hex significant digits nothing fits.
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits.size() > (base == 10 ? 10u : 8u)) return std::nullopt;
  int64_t value = 0;
  for (const char c : digits) value = value * base + DigitValue(c);

  if (base == 10) {
    if (negative ? value > 2147483648LL : value > 2147483647LL) return std::nullopt;
    return static_cast<int32_t>(negative ? -value : value);
  }
  const int64_t signedValue = negative ? -value : value;
  const int64_t pattern = ((signedValue % 4294967296LL) + 4294967296LL) % 4294967296LL;
  return static_cast<int32_t>(pattern >= 2147483648LL ? pattern - 4294967296LL : pattern);
}

std::optional<int32_t> Converted(std::string_view text) {
  try {
    return StrToInt(text);
  } catch (const EConvertError& error) {
    // what() is a C string, so a NUL in the text ends the message there.
    const std::string message = "'" + std::string(text) + "' is not a valid integer value";
    Require(error.what() == message.substr(0, message.find('\0')),
            "the conversion error quotes the counter text", text);
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text = AsText(data, size);
  const std::optional<int32_t> value = Converted(text);
  Require(value == ReferenceStrToInt(text), "StrToInt agrees with the reference parser", text);

  if (value) {
    Require(Converted(std::to_string(*value)) == value, "the decimal text of a value converts back to it",
            text);
    char hex[16];
    std::snprintf(hex, sizeof hex, "$%X", static_cast<unsigned>(*value));
    Require(Converted(hex) == value, "the hex pattern of a value converts back to it", text);
  }

  int32_t number = 0;
  std::memcpy(&number, data, size < sizeof number ? size : sizeof number);
  const int64_t next = int64_t{number} + 1;
  Require(IncrementWrapping(number) == (next > INT32_MAX ? INT32_MIN : next),
          "IncrementWrapping adds one and wraps only at the largest value", text);
  return 0;
}
