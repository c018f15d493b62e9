/*
 * Compares a wildcard pattern with raw bytes and writes it out as text, with `exact` deciding in
 * each case whether a position counts.
 */
#include "core/port/Pattern.h"

#include "core/compare/ChangeLine.h"

std::size_t TPattern::ExactCount() const noexcept {
  std::size_t count = 0;
  for (const uint8_t isExact : exact) count += isExact != 0 ? 1u : 0u;
  return count;
}

// The caller must provide Size() readable bytes. A pattern without exact bytes matches anywhere.
bool TPattern::MatchesAt(const uint8_t* data) const noexcept {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (exact[i] != 0 && data[i] != bytes[i]) return false;
  }
  return true;
}

std::size_t TPattern::MismatchesAt(const uint8_t* data) const noexcept {
  std::size_t count = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) count += exact[i] != 0 && data[i] != bytes[i] ? 1u : 0u;
  return count;
}

std::string FindPatternTextOf(const TPattern& pattern) {
  std::string text;
  // Two characters and a blank for each byte.
  text.reserve(pattern.Size() * 3);
  for (std::size_t i = 0; i < pattern.Size(); ++i) {
    if (i != 0) text += ' ';
    if (pattern.exact[i] != 0) {
      AppendHex(text, pattern.bytes[i], 2);
    } else {
      text += "??";
    }
  }
  return text;
}
