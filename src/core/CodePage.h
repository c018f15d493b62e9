// The ANSI code page in force, as far as the text rules need it: which bytes open a double-byte character.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

class TCodePage {
 public:
  using LeadByteTest = bool (*)(unsigned char);

  // Asks the test once for every byte value: the text rules look lead bytes up on every byte.
  explicit TCodePage(LeadByteTest isLeadByte) noexcept {
    for (std::size_t value = 0; value < isLead_.size(); ++value)
      isLead_[value] = isLeadByte(static_cast<unsigned char>(value));
  }

  // Simplified Chinese (GBK): lead bytes 0x81 to 0xFE.
  static TCodePage Cp936() noexcept;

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
};
