// Code page 936 with the conversion to UTF-8 that the program's system code page has: the C library's iconv
// in the native build, Windows' own under Wine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/CodePage.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

// Gives no value, not partly converted text, when a byte sequence does not decode.
inline std::optional<std::string> Utf8OfCp936(std::string_view text) {
#ifdef _WIN32
  const int length = static_cast<int>(text.size());
  const int wideLength = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  // MB_ERR_INVALID_CHARS makes the sizing call return 0 for bytes that do not decode, so they stop
  // here.
  if (wideLength <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), wideLength);
  const int utf8Length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(utf8Length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, utf8.data(), utf8Length, nullptr, nullptr);
  return utf8;
#else
  const iconv_t converter = iconv_open("UTF-8", "CP936");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in(text);
  // A two-byte character takes at most three bytes in UTF-8, hence the 3 / 2, and the 4 is slack:
  // 8 bytes get 16, where four such characters need 12. If the room ran out, iconv would fail and
  // no value would come back.
  std::string utf8(text.size() * 3 / 2 + 4, '\0');
  char* from = in.data();
  std::size_t fromLeft = in.size();
  char* to = utf8.data();
  std::size_t toLeft = utf8.size();
  const std::size_t result = iconv(converter, &from, &fromLeft, &to, &toLeft);
  iconv_close(converter);
  if (result == static_cast<std::size_t>(-1)) return std::nullopt;
  // iconv leaves the unused room in toLeft, so this cuts the zero bytes off the end.
  utf8.resize(utf8.size() - toLeft);
  return utf8;
#endif
}

inline TCodePage Cp936WithUtf8() {
  return TCodePage([](unsigned char value) { return value >= 0x81 && value <= 0xFE; }, &Utf8OfCp936);
}
