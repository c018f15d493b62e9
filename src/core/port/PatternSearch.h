// Looks for many patterns in one pass over parts of a file, read in blocks: each pattern is anchored on
// its exact byte that is rarest in x86 code, found with memchr, and the rest is compared at each hit. A
// match that crosses a block boundary is found; one that crosses a range's end is not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/FileComparison.h"
#include "core/code/ByteSource.h"
#include "core/port/Pattern.h"

// Offsets kept of each pattern's matches unless the search is told otherwise; every match is counted.
inline constexpr std::size_t kKeptMatchesAtMost = 64;

// File offsets [begin, end) of one part searched: a section's file data, or the whole file.
struct TSearchRange {
  uint64_t begin = 0;
  uint64_t end = 0;
};

struct TPatternMatches {
  uint64_t count = 0;
  std::vector<uint64_t> offsets;  // of each match's first byte, ascending; the first keptMatchesAtMost
};

class TPatternSearch {
 public:
  explicit TPatternSearch(std::size_t blockBytes = kComparisonBlockBytes,
                          std::size_t keptMatchesAtMost = kKeptMatchesAtMost);

  // Returns the pattern's index. A pattern without an exact byte matches at every place it fits; an
  // empty one matches nowhere.
  std::size_t Add(TPattern pattern);

  // Finds every pattern in the ranges (sorted or not, not overlapping) of `source`; false when cancelled
  // between blocks. Adds the bytes read to progress.bytesDone. File errors are raised by the source.
  // Each run starts its matches afresh; when no pattern can match anywhere, nothing is read. Ranges that
  // overlap all the same are searched once where they do.
  bool Run(IByteSource& source, std::span<const TSearchRange> ranges, TComparisonProgress& progress);

  const TPatternMatches& MatchesOf(std::size_t index) const noexcept;
  std::size_t PatternCount() const noexcept { return patterns_.size(); }

 private:
  struct TSearchedPattern {
    TPattern pattern;
    std::size_t anchor = 0;
    // The exact byte rarest after the anchor (the anchor again when it is the only one): compared before
    // the whole pattern, it turns away most hits of a common anchor without a call.
    std::size_t check = 0;
    TPatternMatches matches;
  };

  void SearchBlock(const uint8_t* data, std::size_t size, std::size_t carried, uint64_t dataOffset);
  void Keep(TSearchedPattern& searched, uint64_t offset);
  void KeepEvery(TSearchedPattern& searched, uint64_t firstOffset, uint64_t count);

  std::size_t blockBytes_;
  std::size_t keptMatchesAtMost_;
  std::vector<TSearchedPattern> patterns_;
  // Patterns with an exact byte, grouped by their anchor's value: one memchr serves a whole group.
  struct TAnchorGroup {
    uint8_t value = 0;
    std::vector<std::size_t> members;
  };
  std::vector<TAnchorGroup> groups_;
  std::vector<std::size_t> withoutExact_;
};

// The index of the pattern's exact byte that occurs least often in x86 code (the first of equals); the
// first index when no byte is exact.
std::size_t AnchorIndexOf(const TPattern& pattern) noexcept;
