/*
 * Supplies the session's ANSI code page as a pair of functions, a lead-byte test and a conversion
 * to UTF-8.
 */
#include "win32/SystemCodePage.h"

#include <windows.h>

#include <climits>

namespace {

// Through UTF-16, as Windows converts between code pages; text with bytes the code page does not define
// has no UTF-8 form.
std::optional<std::string> Utf8OfAnsi(std::string_view text) {
  // The conversion calls reject a length of zero, so empty text is answered here.
  if (text.empty()) return std::string();
  // The calls take int lengths, and a UTF-16 unit can need three bytes in UTF-8.
  if (text.size() > INT_MAX / 3) return std::nullopt;
  const int length = static_cast<int>(text.size());
  // Each conversion runs twice, first for the size and then for the data. Passing the length keeps
  // embedded NULs and adds no terminator.
  const int wideLength = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (wideLength <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), wideLength) !=
      wideLength)
    return std::nullopt;
  const int utf8Length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  if (utf8Length <= 0) return std::nullopt;
  std::string utf8(static_cast<std::size_t>(utf8Length), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, utf8.data(), utf8Length, nullptr, nullptr) !=
      utf8Length)
    return std::nullopt;
  return utf8;
}

}  // namespace

TCodePage SystemCodePage() noexcept {
  return TCodePage([](unsigned char value) { return IsDBCSLeadByte(value) != FALSE; }, &Utf8OfAnsi);
}
