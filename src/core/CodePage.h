// The ANSI code page in force, as far as the text rules need it: which bytes open a double-byte character,
// and, where the system supplies it, how its text reads in UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class TCodePage {
 public:
  using LeadByteTest = bool (*)(unsigned char);
  // The text in UTF-8, or null when it is not valid in the code page.
  using Utf8Conversion = std::optional<std::string> (*)(std::string_view);

  // Asks the test once for every byte value: the text rules look lead bytes up on every byte. Without a
  // conversion, only ASCII text has a UTF-8 form.
  explicit TCodePage(LeadByteTest isLeadByte, Utf8Conversion toUtf8 = nullptr) noexcept : toUtf8_(toUtf8) {
    for (std::size_t value = 0; value < isLead_.size(); ++value)
      isLead_[value] = isLeadByte(static_cast<unsigned char>(value));
  }

  // Simplified Chinese (GBK): lead bytes 0x81 to 0xFE. The core holds no table of its characters, so this
  // one has no conversion to UTF-8; the system's code page brings its own.
  static TCodePage Cp936() noexcept;

  // The text as UTF-8: ASCII as it is, the rest through the conversion; null where there is none or the
  // text is not valid in the code page.
  std::optional<std::string> Utf8Of(std::string_view text) const {
    bool ascii = true;
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return std::string(text);
    return toUtf8_ ? toUtf8_(text) : std::nullopt;
  }

  bool IsLeadByte(unsigned char value) const noexcept { return isLead_[value]; }

  // Index of the character after the one at `i`; a lead byte at the very end stands alone.
  std::size_t NextChar(std::string_view text, std::size_t i) const noexcept {
    return (IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ? i + 2 : i + 1;
  }

  // Whether the byte at `i` is the second half of a double-byte character. A byte that cannot lead always
  // ends a character, so only the lead bytes running up to `i` count: an odd number of them pairs the last
  // one with the byte at `i`.
  bool IsTrailByte(std::string_view text, std::size_t i) const noexcept {
    std::size_t leads = 0;
    while (leads < i && IsLeadByte(static_cast<unsigned char>(text[i - leads - 1]))) ++leads;
    return leads % 2 == 1;
  }

 private:
  std::array<bool, 256> isLead_{};
  Utf8Conversion toUtf8_;
};
