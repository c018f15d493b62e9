#include "core/port/NearMatch.h"

std::vector<TPatternPiece> PiecesOf(const TPattern& pattern) {
  const std::size_t exact = pattern.ExactCount();
  const std::size_t pieces = exact < kMarginBytes ? exact : kMarginBytes;
  std::vector<TPatternPiece> result;
  std::size_t seen = 0;
  std::size_t from = 0;
  for (std::size_t piece = 0; piece < pieces; ++piece) {
    const std::size_t wanted = (exact * (piece + 1)) / pieces;  // exact bytes up to this piece's end
    while (from < pattern.Size() && pattern.exact[from] == 0) ++from;
    std::size_t to = from;
    while (to < pattern.Size() && seen < wanted) seen += pattern.exact[to++] != 0 ? 1u : 0u;
    TPatternPiece& added = result.emplace_back();
    added.at = from;
    const auto begin = static_cast<std::ptrdiff_t>(from);
    const auto end = static_cast<std::ptrdiff_t>(to);
    added.pattern.bytes.assign(pattern.bytes.begin() + begin, pattern.bytes.begin() + end);
    added.pattern.exact.assign(pattern.exact.begin() + begin, pattern.exact.begin() + end);
    from = to;
  }
  return result;
}
