// What every fuzz target shares: a property check that stops the run with the failing input's bytes, and
// the code page 936 character walk written independently of the program's own.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Aborts (which libFuzzer reports and saves as a crash) when a property does not hold.
inline void Require(bool holds, const char* property, std::string_view input) {
  if (holds) return;
  // The whole input is in libFuzzer's crash file; the report shows its start.
  constexpr std::size_t kShownAtMost = 256;
  std::fprintf(stderr, "\nProperty violated: %s\nInput (%zu bytes):", property, input.size());
  for (const char c : input.substr(0, kShownAtMost)) {
    std::fprintf(stderr, " %02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
  }
  std::fprintf(stderr, input.size() > kShownAtMost ? " ...\n" : "\n");
  std::abort();
}

// Code page 936: 0x81 to 0xFE open a double-byte character; a lead byte at the very end stands alone.
inline bool IsCp936LeadByte(char c) {
  const auto value = static_cast<unsigned char>(c);
  return value >= 0x81 && value <= 0xFE;
}

struct TCharSpan {
  std::size_t start, length;
};

// The characters of the text in order, double-byte ones as one span.
inline std::vector<TCharSpan> Cp936Chars(std::string_view text) {
  std::vector<TCharSpan> chars;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = (IsCp936LeadByte(text[i]) && i + 1 < text.size()) ? 2 : 1;
    chars.push_back({i, length});
    i += length;
  }
  return chars;
}

// Whether the single-byte character `c` stands at `span`.
inline bool IsSingle(std::string_view text, const TCharSpan& span, char c) {
  return span.length == 1 && text[span.start] == c;
}

inline std::string_view AsText(const uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
