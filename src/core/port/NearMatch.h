// Places that differ from a pattern in fewer than kMarginBytes exact bytes: the same code for a port, since
// one changed byte (an immediate, a structure's size) turns one into the other. They are found by pieces:
// the pattern's exact bytes dealt into kMarginBytes sets, so that such a place matches one piece wholly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/port/Pattern.h"

inline constexpr std::size_t kMarginBytes = 2;

struct TPatternPiece {
  TPattern pattern;    // the pattern with only the piece's bytes exact, trimmed to its first and last
  std::size_t at = 0;  // where it starts in the whole pattern
};

// kMarginBytes pieces with as many exact bytes each as may be, each with one of the rarest; fewer where
// the pattern has fewer exact bytes.
std::vector<TPatternPiece> PiecesOf(const TPattern& pattern);

// The one exact byte in which a place differs from a pattern: what the place holds there.
struct TNearByte {
  std::size_t at = 0;
  uint8_t value = 0;
  bool operator==(const TNearByte&) const = default;
};
