// Looks for many patterns in one pass over parts of a file, read in blocks: each pattern is anchored on
// the two exact bytes in a row that are rarest in x86 code together (where it has none, its rarest exact
// byte), each block is scanned once for all the anchors (sixteen bytes at a time where the processor has
// SSSE3), and the rest is compared at each hit. A match that crosses a block boundary is found; one that
// crosses a range's end is not.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/ByteSource.h"
#include "core/compare/FileComparison.h"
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
    bool paired = false;  // the anchor is the exact bytes at `anchor` and the one after it
    // The exact byte rarest after the anchor (the anchor again when it is the only one): compared before
    // the whole pattern, it turns away most hits of a common anchor without a call.
    std::size_t check = 0;
    // Where the anchor may lie in the current block, [lowest, highest]; empty when lowest > highest.
    std::size_t lowest = 1;
    std::size_t highest = 0;
    TPatternMatches matches;
  };

  // Patterns with an exact byte, grouped by their anchor's value (one byte, or two in a row); one scan of
  // a block finds every group's.
  struct TAnchorGroup {
    std::vector<std::size_t> members;
  };
  // Which byte values start an anchor, each set as a table and as bits by nibble (for each low nibble,
  // the high nibbles 0-7 and 8-15), as the vector scan tests them: a lone byte, or the first and the
  // second of a pair.
  struct TByteSet {
    std::array<uint8_t, 256> holds{};
    std::array<uint8_t, 16> lowerRows{};
    std::array<uint8_t, 16> upperRows{};
    void Insert(uint8_t value) noexcept;
  };
  struct TAnchorTables {
    TByteSet single, first, second;
    std::array<uint8_t, 8192> pairs{};  // a bit for each pair of values (first byte, second byte)
  };

  void ChooseAnchors();
  void SearchBlock(const uint8_t* data, std::size_t size, std::size_t carried, uint64_t dataOffset);
  void CompareAt(const TAnchorGroup& group, const uint8_t* data, std::size_t where, uint64_t dataOffset);
  void Keep(TSearchedPattern& searched, uint64_t offset);
  void KeepEvery(TSearchedPattern& searched, uint64_t firstOffset, uint64_t count);

  std::size_t blockBytes_;
  std::size_t keptMatchesAtMost_;
  std::vector<TSearchedPattern> patterns_;
  std::vector<std::size_t> withExact_;
  std::vector<std::size_t> withoutExact_;
  // Chosen at each run, over the patterns added by then.
  std::vector<TAnchorGroup> groups_;
  TAnchorTables tables_;
  std::vector<uint16_t> groupOfValue_;  // 256 entries, kNoGroup where no pattern is anchored on the byte
  std::vector<uint16_t> groupOfPair_;   // 65536 entries (first byte, second byte), or empty
  std::vector<std::size_t> hits_;       // block positions that may hold an anchor, a batch at a time
};

// The index of the pattern's exact byte that occurs least often in x86 code (the first of equals); the
// first index when no byte is exact.
std::size_t AnchorIndexOf(const TPattern& pattern) noexcept;
