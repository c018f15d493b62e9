#include "core/port/NearMatch.h"

#include <algorithm>

#include "core/port/CodeByteFrequency.h"

// The exact bytes dealt out in turn from the rarest in code, so that each piece has a rare byte to be
// anchored on: a piece of common bytes only (int3 padding, a prologue) would stop the search everywhere.
std::vector<TPatternPiece> PiecesOf(const TPattern& pattern) {
  std::vector<std::size_t> exact;
  for (std::size_t i = 0; i < pattern.Size(); ++i) {
    if (pattern.exact[i] != 0) exact.push_back(i);
  }
  std::stable_sort(exact.begin(), exact.end(), [&](std::size_t a, std::size_t b) {
    return kCodeByteFrequency[pattern.bytes[a]] < kCodeByteFrequency[pattern.bytes[b]];
  });
  const std::size_t pieces = std::min(exact.size(), kMarginBytes);
  std::vector<TPatternPiece> result;
  for (std::size_t piece = 0; piece < pieces; ++piece) {
    std::vector<uint8_t> mask(pattern.Size(), 0);
    for (std::size_t k = piece; k < exact.size(); k += pieces) mask[exact[k]] = 1;
    const auto first = static_cast<std::size_t>(std::find(mask.begin(), mask.end(), 1) - mask.begin());
    const std::size_t last =
        pattern.Size() - 1 -
        static_cast<std::size_t>(std::find(mask.rbegin(), mask.rend(), 1) - mask.rbegin());
    TPatternPiece& added = result.emplace_back();
    added.at = first;
    const auto begin = static_cast<std::ptrdiff_t>(first);
    const auto end = static_cast<std::ptrdiff_t>(last + 1);
    added.pattern.bytes.assign(pattern.bytes.begin() + begin, pattern.bytes.begin() + end);
    added.pattern.exact.assign(mask.begin() + begin, mask.begin() + end);
  }
  return result;
}
