// The ANSI code page in force, as far as the text rules need it: which bytes open a double-byte character.
#pragma once

#include <cstddef>
#include <string_view>

class TCodePage {
 public:
  using LeadByteTest = bool (*)(unsigned char);

  explicit TCodePage(LeadByteTest isLeadByte) noexcept : isLeadByte_(isLeadByte) {}

  // Simplified Chinese (GBK): lead bytes 0x81 to 0xFE.
  static TCodePage Cp936() noexcept;

  bool IsLeadByte(unsigned char value) const noexcept { return isLeadByte_(value); }

  // Index of the character after the one at `i`; a lead byte at the very end stands alone.
  std::size_t NextChar(std::string_view text, std::size_t i) const noexcept {
    return (IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ? i + 2 : i + 1;
  }

 private:
  LeadByteTest isLeadByte_;
};
