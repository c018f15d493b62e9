// Looks for many patterns in one pass over parts of a file, read in blocks. Each pattern is anchored on
// four bytes in a row from one of its exact bytes, those whose exact bytes the file holds together least
// often (as counted in the first block read), and the patterns are spread over eight buckets. The scan takes
// the file's bytes two at a time, as one of 65536 values, looked up in a table of the buckets whose anchors
// allow that value at each of the three places of an anchor's pairs (shift-or over the places), so that a
// position is stopped at only where every pair of some anchor's could be there; that anchor and then its
// pattern are compared there. The calling thread reads the first block; up to kSearchThreadsAtMost threads
// read the others, each with a reader of its own where the source has one, and scan them, each block in
// stripes side by side, and their matches are taken in the order of the file. A match that crosses a block
// boundary is found; one that crosses a range's end is not.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/ByteSource.h"
#include "core/ThreadPool.h"
#include "core/compare/FileComparison.h"
#include "core/port/ByteStatistics.h"
#include "core/port/Pattern.h"

// Offsets kept of each pattern's matches unless the search is told otherwise; every match is counted.
inline constexpr std::size_t kKeptMatchesAtMost = 64;

// Threads that read and scan blocks beside the one that runs the search: one for each core but that one's,
// at most this many (each holds a block in flight).
inline constexpr std::size_t kSearchThreadsAtMost = 7;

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
  // Reads and scans on `threads` where given (they must outlive the search), else on threads of its own
  // each run, waiting on the C++ library's.
  explicit TPatternSearch(std::size_t blockBytes = kComparisonBlockBytes,
                          std::size_t keptMatchesAtMost = kKeptMatchesAtMost, TThreadPool* threads = nullptr);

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
    // The anchor: the pattern's bytes [anchor, anchor + kAnchorBytes) that it has, their exact ones
    // compared at once as a little-endian word under `anchorMask`.
    std::size_t anchor = 0;
    uint32_t anchorBytes = 0;
    uint32_t anchorMask = 0;
    // The exact byte rarest outside the anchor (the anchor's first when there is none): compared before
    // the whole pattern, it turns away most places of a common anchor without a call.
    std::size_t check = 0;
    TPatternMatches matches;
  };

  static constexpr std::size_t kAnchorBytes = 4;
  static constexpr std::size_t kBuckets = 8;
  // Stripes of a block that one thread scans side by side, when each holds this many positions at least.
  static constexpr std::size_t kScanStripes = 4;
  static constexpr std::size_t kStripePositionsAtLeast = 16;

  // Matches found in one block, by the pattern's index: how many, and the block offsets of the first
  // keptMatchesAtMost of each in order.
  struct TBlockMatches {
    std::vector<uint64_t> counts;
    std::vector<std::pair<uint32_t, uint32_t>> kept;  // pattern, offset in the block
  };
  // A stripe's block positions that may hold an anchor, a batch at a time, each with the buckets whose
  // anchors it may hold; and the stripe's matches.
  struct TStripeHits {
    std::vector<std::size_t> hits;
    std::vector<uint8_t> buckets;
    TBlockMatches found;
  };
  // What a thread scanning blocks needs of its own.
  struct TScanState {
    std::vector<std::size_t> lowest, highest;  // by pattern: where its anchor may lie in the block
    std::array<TStripeHits, kScanStripes> stripes;
  };
  struct TBlock;
  class TBlockReaders;

  void ChooseAnchors(const TByteStatistics& statistics);
  // `data` holds `size` bytes, the first `carried` of them searched already.
  void SearchBlock(const uint8_t* data, std::size_t size, std::size_t carried, TScanState& state,
                   TBlockMatches& found) const;
  void FillBuckets(const TByteStatistics& statistics);
  void FillAnchorSlots();
  static uint32_t AnchorHashOf(uint32_t bytes, uint32_t mask) noexcept;
  static uint32_t AnchorFilterBitOf(uint32_t hash) noexcept;
  bool MayBeAnchor(uint32_t hash) const noexcept;
  void ScanPositions(const uint8_t* data, std::size_t size, std::size_t from, std::size_t to,
                     TScanState& state, TBlockMatches& found) const;
  void CompareAt(unsigned buckets, const uint8_t* data, std::size_t size, std::size_t where,
                 const TScanState& state, TBlockMatches& found) const;
  void TakeMatches(const TBlock& block);
  void KeepEvery(TSearchedPattern& searched, uint64_t firstOffset, uint64_t count);

  std::size_t blockBytes_;
  std::size_t keptMatchesAtMost_;
  TThreadPool* threads_;
  std::vector<TSearchedPattern> patterns_;
  std::vector<std::size_t> withExact_;
  std::vector<std::size_t> withoutExact_;
  // Chosen at each run, over the patterns added by then: each bucket's patterns, and for each value of two
  // bytes in a row a bit for each bucket and each place of an anchor's three pairs, clear where the
  // bucket allows the value there (bit place * kBuckets + bucket).
  std::array<std::vector<std::size_t>, kBuckets> buckets_;
  // Each distinct anchor in an open-addressed table by its mask and bytes, with the patterns it anchors: a
  // hit looks up the word at it under each mask that its buckets' anchors have.
  struct TAnchorSlot {
    uint32_t bytes = 0;
    uint32_t mask = 0;   // none where the slot is free
    uint32_t first = 0;  // in anchorPatterns_
    uint32_t count = 0;
  };
  std::vector<uint32_t> anchorMasks_;
  // By each set of buckets, bit i set where an anchor of one of them has anchorMasks_[i].
  std::array<uint32_t, std::size_t{1} << kBuckets> masksOfBuckets_{};
  std::vector<TAnchorSlot> anchorSlots_;
  unsigned slotShift_ = 32;
  // A bit for each anchor by its hash, in a table small enough to stay in the first-level cache beside the
  // block: most words looked up at a hit are no anchor's under most masks, and are turned away here
  // without reaching the slots.
  static constexpr unsigned kAnchorFilterBitsLog2 = 15;
  std::vector<uint64_t> anchorFilter_;
  std::vector<std::size_t> anchorPatterns_;
  std::vector<uint32_t> pairTable_;
};

// The index of the pattern's exact byte that occurs least often in x86 code (the first of equals); the
// first index when no byte is exact.
std::size_t AnchorIndexOf(const TPattern& pattern) noexcept;
