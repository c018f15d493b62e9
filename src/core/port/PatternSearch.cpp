#include "core/port/PatternSearch.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <map>
#include <optional>

#include "core/PagePlace.h"
#include "core/ThreadReaders.h"
#include "core/port/ByteStatistics.h"
#include "core/port/CodeByteFrequency.h"

namespace {

// Hit positions gathered before the hits are compared: the scan runs in long stretches, and its memory
// stays small however often a block holds an anchor.
constexpr std::size_t kHitBatch = 4096;

// The first place in a block where a pattern of `size` bytes can start without having been looked at in
// the block before: the block starts with the `carried` last bytes of that one.
std::size_t FirstNewStartOf(std::size_t size, std::size_t carried) noexcept {
  return carried >= size - 1 ? carried - (size - 1) : 0;
}

std::vector<TSearchRange> SortedRanges(std::span<const TSearchRange> ranges) {
  std::vector<TSearchRange> sorted;
  for (const TSearchRange& range : ranges) {
    if (range.begin < range.end) sorted.push_back(range);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const TSearchRange& a, const TSearchRange& b) { return a.begin < b.begin; });
  // Overlapping ranges are searched once where they overlap, so that no match is counted twice.
  uint64_t searchedTo = 0;
  for (TSearchRange& range : sorted) {
    range.begin = std::max(range.begin, searchedTo);
    searchedTo = std::max(searchedTo, range.end);
  }
  std::erase_if(sorted, [](const TSearchRange& range) { return range.begin >= range.end; });
  return sorted;
}

// The exact byte rarest in code other than the one at `skipped`; `none` when there is no other.
std::size_t RarestExactIndexOf(const TPattern& pattern, std::size_t skipped, std::size_t none) noexcept {
  std::size_t rarestAt = none;
  uint32_t rarest = UINT32_MAX;
  for (std::size_t i = 0; i < pattern.Size(); ++i) {
    if (pattern.exact[i] == 0 || i == skipped) continue;
    const uint32_t frequency = kCodeByteFrequency[pattern.bytes[i]];
    if (frequency < rarest) {
      rarest = frequency;
      rarestAt = i;
    }
  }
  return rarestAt;
}

// Two bytes in a row as one value, the first the low byte: how the scan and its table take them.
inline unsigned PairAt(const uint8_t* data) noexcept { return unsigned{data[0]} | unsigned{data[1]} << 8; }

// Four bytes in a row as a little-endian word, as anchors are compared.
inline uint32_t WordAt(const uint8_t* data) noexcept {
  return uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24;
}

// The state of a stripe's shift-or once the pair at q is taken in: bits [16, 24) hold the buckets that
// turn away an anchor at q - 2 (its first pair's bits shifted twice, its second's once, its third's not).
constexpr uint32_t kTurnedAwayBits = 0x00FF0000u;

// Positions [next, end) of a block whose anchors are looked at in turn, and what the scan found there.
struct TStripe {
  std::size_t next = 0;
  std::size_t end = 0;
  uint32_t state = ~uint32_t{0};  // the pairs at next and next + 1 taken in
  std::size_t hitCount = 0;
};

// Takes in the pairs before a stripe's first position, so that its state is ready for that position.
void StartStripe(TStripe& stripe, const uint8_t* data, const uint32_t* table) noexcept {
  stripe.state = ~uint32_t{0};
  for (std::size_t at = stripe.next; at < stripe.next + 2; ++at)
    stripe.state = stripe.state << 8 | table[PairAt(data + at)];
}

// `steps` positions of each of the stripes, side by side so that no stripe's step waits for its last
// one: each position where some bucket is left goes into the stripe's hits with those buckets. The block
// must hold the three bytes after each position, and each stripe's hits room for `steps` more.
template <std::size_t kStripes>
void ScanStripes(const uint8_t* data, const uint32_t* table, std::span<TStripe, kStripes> stripes,
                 std::size_t steps, std::size_t* const* hits, uint8_t* const* buckets) noexcept {
  std::array<uint32_t, kStripes> state;
  std::array<const uint8_t*, kStripes> pairs;
  for (std::size_t s = 0; s < kStripes; ++s) {
    state[s] = stripes[s].state;
    pairs[s] = data + stripes[s].next + 2;
  }
  for (std::size_t step = 0; step < steps; ++step) {
    uint32_t everyState = ~uint32_t{0};
    for (std::size_t s = 0; s < kStripes; ++s) {
      state[s] = state[s] << 8 | table[PairAt(pairs[s] + step)];
      everyState &= state[s];
    }
    if ((~everyState & kTurnedAwayBits) == 0) continue;
    for (std::size_t s = 0; s < kStripes; ++s) {
      const uint32_t left = ~state[s] & kTurnedAwayBits;
      if (left == 0) continue;
      TStripe& stripe = stripes[s];
      hits[s][stripe.hitCount] = stripe.next + step;
      buckets[s][stripe.hitCount] = static_cast<uint8_t>(left >> 16);
      ++stripe.hitCount;
    }
  }
  for (std::size_t s = 0; s < kStripes; ++s) {
    stripes[s].state = state[s];
    stripes[s].next += steps;
  }
}

}  // namespace

std::size_t AnchorIndexOf(const TPattern& pattern) noexcept {
  return RarestExactIndexOf(pattern, SIZE_MAX, 0);
}

TPatternSearch::TPatternSearch(std::size_t blockBytes, std::size_t keptMatchesAtMost, TThreadPool* threads)
    : blockBytes_(blockBytes), keptMatchesAtMost_(keptMatchesAtMost), threads_(threads) {}

std::size_t TPatternSearch::Add(TPattern pattern) {
  const std::size_t index = patterns_.size();
  TSearchedPattern& searched = patterns_.emplace_back();
  searched.pattern = std::move(pattern);
  const TPattern& added = searched.pattern;
  if (added.Empty()) return index;
  (added.ExactCount() == 0 ? withoutExact_ : withExact_).push_back(index);
  return index;
}

// Each pattern is anchored on the four bytes from one of its exact bytes whose exact ones the file holds
// together least often (by the sample's shares; the first of equals), and checked first outside them by its
// exact byte rarest there.
void TPatternSearch::ChooseAnchors(const TByteStatistics& statistics) {
  for (const std::size_t index : withExact_) {
    TSearchedPattern& searched = patterns_[index];
    const TPattern& pattern = searched.pattern;
    double rarest = 2;
    for (std::size_t i = 0; i < pattern.Size(); ++i) {
      if (pattern.exact[i] == 0) continue;
      const double together = statistics.ExactShare(pattern, i, kAnchorBytes);
      if (together < rarest) {
        rarest = together;
        searched.anchor = i;
      }
    }
    searched.anchorBytes = 0;
    searched.anchorMask = 0;
    for (std::size_t k = 0; k < kAnchorBytes && searched.anchor + k < pattern.Size(); ++k) {
      if (pattern.exact[searched.anchor + k] == 0) continue;
      searched.anchorBytes |= uint32_t{pattern.bytes[searched.anchor + k]} << (8 * k);
      searched.anchorMask |= uint32_t{0xFF} << (8 * k);
    }
    searched.check = searched.anchor;
    double rarestCheck = 2;
    for (std::size_t i = 0; i < pattern.Size(); ++i) {
      if (pattern.exact[i] == 0 || (i >= searched.anchor && i < searched.anchor + kAnchorBytes)) continue;
      if (statistics.ByteShare(pattern.bytes[i]) < rarestCheck) {
        rarestCheck = statistics.ByteShare(pattern.bytes[i]);
        searched.check = i;
      }
    }
  }
}

// The patterns spread over the buckets, those whose anchors code holds most often first, each into the
// bucket whose share of positions let through grows least (an anchor equal to one placed goes with it);
// the share is reckoned for each place of a pair as the sum of its anchors' shares there.
void TPatternSearch::FillBuckets(const TByteStatistics& statistics) {
  constexpr std::size_t kPlaces = kAnchorBytes - 1;
  const auto byteOf = [](uint32_t word, std::size_t k) { return static_cast<uint8_t>(word >> (8 * k)); };
  const auto placeShare = [&](const TSearchedPattern& searched, std::size_t k) {
    const bool firstExact = byteOf(searched.anchorMask, k) != 0;
    const bool secondExact = byteOf(searched.anchorMask, k + 1) != 0;
    const uint8_t first = byteOf(searched.anchorBytes, k), second = byteOf(searched.anchorBytes, k + 1);
    if (firstExact && secondExact) return statistics.PairShare(first, second);
    if (firstExact) return statistics.ByteShare(first);
    return secondExact ? statistics.ByteShare(second) : 1.0;
  };
  const auto costOf = [](const std::array<double, kPlaces>& sums) {
    double cost = 1;
    for (const double sum : sums) cost *= std::min(sum, 1.0);
    return cost;
  };
  std::vector<std::pair<double, std::size_t>> order;
  for (const std::size_t index : withExact_) {
    double own = 1;
    for (std::size_t k = 0; k < kPlaces; ++k) own *= placeShare(patterns_[index], k);
    order.emplace_back(own, index);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::vector<std::size_t>& bucket : buckets_) bucket.clear();
  std::array<std::array<double, kPlaces>, kBuckets> sums{};
  std::map<std::pair<uint32_t, uint32_t>, std::size_t> bucketOfAnchor;
  for (const auto& [own, index] : order) {
    const TSearchedPattern& searched = patterns_[index];
    const std::pair<uint32_t, uint32_t> anchor{searched.anchorBytes, searched.anchorMask};
    std::size_t best = 0;
    if (const auto placed = bucketOfAnchor.find(anchor); placed != bucketOfAnchor.end()) {
      best = placed->second;
    } else {
      double bestGrowth = 2;
      for (std::size_t b = 0; b < kBuckets; ++b) {
        std::array<double, kPlaces> after = sums[b];
        for (std::size_t k = 0; k < kPlaces; ++k) after[k] += placeShare(searched, k);
        const double growth = costOf(after) - (buckets_[b].empty() ? 0 : costOf(sums[b]));
        if (growth < bestGrowth) {
          bestGrowth = growth;
          best = b;
        }
      }
      for (std::size_t k = 0; k < kPlaces; ++k) sums[best][k] += placeShare(searched, k);
      bucketOfAnchor.emplace(anchor, best);
    }
    buckets_[best].push_back(index);
  }
  FillAnchorSlots();
  // Bits cleared at once where a place of a bucket allows any value, any second or any first byte.
  pairTable_.assign(65536, ~uint32_t{0});
  for (std::size_t b = 0; b < kBuckets; ++b) {
    for (std::size_t k = 0; k < kPlaces; ++k) {
      const uint32_t allowed = ~(uint32_t{1} << (k * kBuckets + b));
      bool any = false;
      std::array<bool, 256> anySecond{}, anyFirst{};
      std::vector<unsigned> pairs;
      for (const std::size_t index : buckets_[b]) {
        const TSearchedPattern& searched = patterns_[index];
        const bool firstExact = byteOf(searched.anchorMask, k) != 0;
        const bool secondExact = byteOf(searched.anchorMask, k + 1) != 0;
        const uint8_t first = byteOf(searched.anchorBytes, k), second = byteOf(searched.anchorBytes, k + 1);
        if (firstExact && secondExact) {
          pairs.push_back(unsigned{first} | unsigned{second} << 8);
        } else if (firstExact) {
          anySecond[first] = true;
        } else if (secondExact) {
          anyFirst[second] = true;
        } else {
          any = true;
        }
      }
      if (any) {
        for (uint32_t& entry : pairTable_) entry &= allowed;
        continue;
      }
      for (unsigned value = 0; value < 256; ++value) {
        for (unsigned other = 0; other < 256 && (anySecond[value] || anyFirst[value]); ++other) {
          if (anySecond[value]) pairTable_[value | other << 8] &= allowed;
          if (anyFirst[value]) pairTable_[other | value << 8] &= allowed;
        }
      }
      for (const unsigned pair : pairs) pairTable_[pair] &= allowed;
    }
  }
}

uint32_t TPatternSearch::AnchorHashOf(uint32_t bytes, uint32_t mask) noexcept {
  return (bytes ^ mask * 0x9E3779B9u) * 0x85EBCA6Bu;
}

uint32_t TPatternSearch::AnchorFilterBitOf(uint32_t hash) noexcept {
  return hash >> (32 - kAnchorFilterBitsLog2);
}

bool TPatternSearch::MayBeAnchor(uint32_t hash) const noexcept {
  const uint32_t bit = AnchorFilterBitOf(hash);
  return (anchorFilter_[bit / 64] >> (bit % 64) & 1) != 0;
}

// Each distinct anchor once in the slots, its patterns in the order added (as every pattern's matches are
// kept in order), and for each bucket the masks of its anchors.
void TPatternSearch::FillAnchorSlots() {
  anchorMasks_.clear();
  std::array<uint32_t, kBuckets> bucketMasks{};
  std::map<std::pair<uint32_t, uint32_t>, std::vector<std::size_t>> patternsOfAnchor;  // by mask, bytes
  for (std::size_t b = 0; b < kBuckets; ++b) {
    for (const std::size_t index : buckets_[b]) {
      const TSearchedPattern& searched = patterns_[index];
      auto known = std::find(anchorMasks_.begin(), anchorMasks_.end(), searched.anchorMask);
      if (known == anchorMasks_.end()) known = anchorMasks_.insert(known, searched.anchorMask);
      bucketMasks[b] |= uint32_t{1} << (known - anchorMasks_.begin());
      patternsOfAnchor[{searched.anchorMask, searched.anchorBytes}].push_back(index);
    }
  }
  for (std::size_t buckets = 0; buckets < masksOfBuckets_.size(); ++buckets) {
    masksOfBuckets_[buckets] = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
      if ((buckets >> b & 1) != 0) masksOfBuckets_[buckets] |= bucketMasks[b];
    }
  }
  // Mostly free, so that a word that is no anchor's is turned away at its first slot.
  std::size_t slots = 16;
  while (slots < 4 * patternsOfAnchor.size()) slots *= 2;
  slotShift_ = 32 - static_cast<unsigned>(std::countr_zero(slots));
  anchorSlots_.assign(slots, TAnchorSlot{});
  anchorFilter_.assign((std::size_t{1} << kAnchorFilterBitsLog2) / 64, 0);
  anchorPatterns_.clear();
  for (auto& [anchor, indices] : patternsOfAnchor) {
    std::sort(indices.begin(), indices.end());
    const uint32_t hash = AnchorHashOf(anchor.second, anchor.first);
    const uint32_t bit = AnchorFilterBitOf(hash);
    anchorFilter_[bit / 64] |= uint64_t{1} << (bit % 64);
    std::size_t slot = hash >> slotShift_;
    while (anchorSlots_[slot].mask != 0) slot = (slot + 1) & (slots - 1);
    anchorSlots_[slot] = {anchor.second, anchor.first, static_cast<uint32_t>(anchorPatterns_.size()),
                          static_cast<uint32_t>(indices.size())};
    anchorPatterns_.insert(anchorPatterns_.end(), indices.begin(), indices.end());
  }
}

const TPatternMatches& TPatternSearch::MatchesOf(std::size_t index) const noexcept {
  return patterns_[index].matches;
}

void TPatternSearch::KeepEvery(TSearchedPattern& searched, uint64_t firstOffset, uint64_t count) {
  searched.matches.count += count;
  std::vector<uint64_t>& offsets = searched.matches.offsets;
  for (uint64_t i = 0; i < count && offsets.size() < keptMatchesAtMost_; ++i)
    offsets.push_back(firstOffset + i);
}

void TPatternSearch::SearchBlock(const uint8_t* data, std::size_t size, std::size_t carried,
                                 TScanState& state, TBlockMatches& found) const {
  found.counts.assign(patterns_.size(), 0);
  found.kept.clear();
  state.lowest.assign(patterns_.size(), 1);
  state.highest.assign(patterns_.size(), 0);
  std::size_t lowest = SIZE_MAX, highest = 0;
  for (const std::size_t index : withExact_) {
    const TSearchedPattern& searched = patterns_[index];
    const std::size_t length = searched.pattern.Size();
    if (length > size) continue;
    const std::size_t first = FirstNewStartOf(length, carried);
    const std::size_t last = size - length;
    if (first > last) continue;
    state.lowest[index] = first + searched.anchor;
    state.highest[index] = last + searched.anchor;
    lowest = std::min(lowest, state.lowest[index]);
    highest = std::max(highest, state.highest[index]);
  }
  if (lowest > highest) return;
  // The last three positions lack the bytes after them that the table takes: compared one by one.
  const std::size_t scannedTo =
      std::min(highest + 1, size >= kAnchorBytes - 1 ? size - (kAnchorBytes - 1) : 0);
  if (lowest < scannedTo) ScanPositions(data, size, lowest, scannedTo, state, found);
  for (std::size_t at = std::max(lowest, scannedTo); at <= highest; ++at)
    CompareAt((1u << kBuckets) - 1, data, size, at, state, found);
}

// Positions [from, to) in stripes scanned side by side, each stripe's hits compared in the order of the
// block into its own matches, which then follow one another into `found`: every pattern's matches stay
// in order, and the lowest of them kept.
void TPatternSearch::ScanPositions(const uint8_t* data, std::size_t size, std::size_t from, std::size_t to,
                                   TScanState& state, TBlockMatches& found) const {
  const std::size_t positions = to - from;
  const std::size_t stripeCount = positions >= kScanStripes * kStripePositionsAtLeast ? kScanStripes : 1;
  std::array<TStripe, kScanStripes> stripes{};
  std::array<std::size_t*, kScanStripes> hits{};
  std::array<uint8_t*, kScanStripes> hitBuckets{};
  for (std::size_t s = 0; s < stripeCount; ++s) {
    stripes[s].next = from + s * (positions / stripeCount);
    stripes[s].end = s + 1 == stripeCount ? to : stripes[s].next + positions / stripeCount;
    StartStripe(stripes[s], data, pairTable_.data());
    TStripeHits& own = state.stripes[s];
    own.hits.resize(kHitBatch);
    own.buckets.resize(kHitBatch);
    own.found.counts.assign(patterns_.size(), 0);
    own.found.kept.clear();
    hits[s] = own.hits.data();
    hitBuckets[s] = own.buckets.data();
  }
  const auto left = [](const TStripe& stripe) { return stripe.end - stripe.next; };
  for (;;) {
    const bool sideBySide =
        stripeCount == kScanStripes &&
        std::all_of(stripes.begin(), stripes.end(), [&](const TStripe& stripe) { return left(stripe) != 0; });
    if (sideBySide) {
      std::size_t steps = kHitBatch;
      for (const TStripe& stripe : stripes) steps = std::min(steps, left(stripe));
      ScanStripes<kScanStripes>(data, pairTable_.data(), stripes, steps, hits.data(), hitBuckets.data());
    } else {
      const auto unfinished = std::find_if(stripes.begin(), stripes.begin() + stripeCount,
                                           [&](const TStripe& stripe) { return left(stripe) != 0; });
      if (unfinished == stripes.begin() + stripeCount) break;
      const auto s = static_cast<std::size_t>(unfinished - stripes.begin());
      ScanStripes<1>(data, pairTable_.data(), std::span<TStripe, 1>(&*unfinished, 1),
                     std::min(kHitBatch, left(*unfinished)), &hits[s], &hitBuckets[s]);
    }
    for (std::size_t s = 0; s < stripeCount; ++s) {
      TStripeHits& own = state.stripes[s];
      for (std::size_t i = 0; i < stripes[s].hitCount; ++i)
        CompareAt(own.buckets[i], data, size, own.hits[i], state, own.found);
      stripes[s].hitCount = 0;
    }
  }
  for (std::size_t s = 0; s < stripeCount; ++s) {
    const TBlockMatches& own = state.stripes[s].found;
    for (std::size_t i = 0; i < own.counts.size(); ++i) found.counts[i] += own.counts[i];
    found.kept.insert(found.kept.end(), own.kept.begin(), own.kept.end());
  }
}

// Each pattern of the buckets whose anchor may lie at `where`, compared there: its anchor, its check
// byte, then all of it.
void TPatternSearch::CompareAt(unsigned buckets, const uint8_t* data, std::size_t size, std::size_t where,
                               const TScanState& state, TBlockMatches& found) const {
  const auto compare = [&](std::size_t index) {
    if (where < state.lowest[index] || where > state.highest[index]) return;
    const TSearchedPattern& searched = patterns_[index];
    const std::size_t start = where - searched.anchor;
    const TPattern& pattern = searched.pattern;
    if (data[start + searched.check] != pattern.bytes[searched.check] || !pattern.MatchesAt(data + start))
      return;
    if (found.counts[index]++ < keptMatchesAtMost_)
      found.kept.emplace_back(static_cast<uint32_t>(index), static_cast<uint32_t>(start));
  };
  if (where + kAnchorBytes > size) {
    // Near the block's end, where the anchor's word would reach past it: every pattern of the buckets.
    for (; buckets != 0; buckets &= buckets - 1) {
      for (const std::size_t index : buckets_[static_cast<std::size_t>(std::countr_zero(buckets))])
        compare(index);
    }
    return;
  }
  const uint32_t word = WordAt(data + where);
  const TAnchorSlot* const slots = anchorSlots_.data();
  const std::size_t lastSlot = anchorSlots_.size() - 1;
  for (uint32_t masks = masksOfBuckets_[buckets]; masks != 0; masks &= masks - 1) {
    const uint32_t mask = anchorMasks_[static_cast<std::size_t>(std::countr_zero(masks))];
    const uint32_t bytes = word & mask;
    const uint32_t hash = AnchorHashOf(bytes, mask);
    if (!MayBeAnchor(hash)) continue;
    for (std::size_t slot = hash >> slotShift_;; slot = (slot + 1) & lastSlot) {
      const TAnchorSlot& anchor = slots[slot];
      if (anchor.mask == 0) break;
      if (anchor.mask != mask || anchor.bytes != bytes) continue;
      for (uint32_t i = 0; i < anchor.count; ++i) compare(anchorPatterns_[anchor.first + i]);
      break;
    }
  }
}

// A block of a range, from file offset `dataOffset`, and what its scan found.
struct TPatternSearch::TBlock {
  // Read into at the file's offset within a page (the system's copy out of its cache of the file can take
  // several times as long into another place in a page).
  std::vector<uint8_t> storage;
  uint8_t* data = nullptr;  // the block's first byte
  std::size_t size = 0;     // the bytes asked for until read, then those read
  std::size_t carried = 0;  // the first bytes, the end of the block before, searched already
  uint64_t dataOffset = 0;
  std::size_t range = 0;
  bool endsRange = false;   // fewer bytes read than asked for: the file ends in it
  TThreadPool::TTask task;  // its reading and scan on a thread: done, and its failure
  TBlockMatches found;
};

// A run's readers of its source, one for each thread (TThreadReaders). A block reads the bytes it carries
// again with its own, so that none waits for the one before it.
class TPatternSearch::TBlockReaders {
 public:
  TBlockReaders(IByteSource& source, std::size_t threads, TComparisonProgress& progress)
      : readers_(source, threads), progress_(progress) {}

  void Read(TBlock& block, std::size_t thread) {
    const std::size_t asked = block.size;
    block.size = readers_.BytesAt(thread, block.dataOffset, block.data, asked);
    Took(block, asked, progress_);
  }

  // Read by the one thread where the search runs.
  static void ReadInto(TBlock& block, IByteSource& source, TComparisonProgress& progress) {
    const std::size_t asked = block.size;
    block.size = source.BytesAt(block.dataOffset, block.data, asked);
    Took(block, asked, progress);
  }

 private:
  static void Took(TBlock& block, std::size_t asked, TComparisonProgress& progress) {
    block.endsRange = block.size < asked;
    block.carried = std::min(block.carried, block.size);
    progress.bytesDone += block.size - block.carried;
  }

  TThreadReaders readers_;
  TComparisonProgress& progress_;
};

// Adds a scanned block's matches to the patterns', blocks taken in the order of the file.
void TPatternSearch::TakeMatches(const TBlock& block) {
  for (const std::size_t index : withoutExact_) {
    TSearchedPattern& searched = patterns_[index];
    const std::size_t length = searched.pattern.Size();
    if (length > block.size) continue;
    const std::size_t first = FirstNewStartOf(length, block.carried);
    const std::size_t last = block.size - length;
    if (first <= last) KeepEvery(searched, block.dataOffset + first, last - first + 1);
  }
  if (block.found.counts.empty()) return;
  for (const std::size_t index : withExact_) patterns_[index].matches.count += block.found.counts[index];
  for (const auto& [index, offset] : block.found.kept) {
    std::vector<uint64_t>& offsets = patterns_[index].matches.offsets;
    if (offsets.size() < keptMatchesAtMost_) offsets.push_back(block.dataOffset + offset);
  }
}

bool TPatternSearch::Run(IByteSource& source, std::span<const TSearchRange> ranges,
                         TComparisonProgress& progress) {
  std::size_t longest = 0;
  for (TSearchedPattern& searched : patterns_) {
    searched.matches = {};
    longest = std::max(longest, searched.pattern.Size());
  }
  if (longest == 0) return true;
  bool anchored = false;
  const std::size_t blockBytes = std::max(blockBytes_, 2 * longest);
  const std::size_t carriedAtMost = longest - 1;
  const std::vector<TSearchRange> sorted = SortedRanges(ranges);
  uint64_t searchedBytes = 0;
  for (const TSearchRange& range : sorted) searchedBytes += range.end - range.begin;
  // One block is read and scanned here; more are read and scanned on the threads, as many in flight as
  // there are threads and two more, so that none waits for its next block to be handed.
  std::optional<TThreadPool> ownThreads;
  TThreadPool* threads = nullptr;
  if (searchedBytes > blockBytes) {
    if (!threads_) ownThreads.emplace(StdThreadWaits(), kSearchThreadsAtMost);
    threads = threads_ ? threads_ : &*ownThreads;
  }
  std::vector<TBlock> blocks(threads ? threads->Count() + 2 : 1);
  std::optional<TBlockReaders> readers;
  TScanState state;
  std::vector<TScanState> threadStates(threads ? threads->Count() : 0);
  std::size_t handed = 0, taken = 0;
  // Blocks still being read or scanned when the search ends early (cancelled, a file error) are waited for
  // before they and their readers go.
  struct TScannedBeforeFreed {
    TThreadPool* threads;
    std::vector<TBlock>& blocks;
    const std::size_t& handed;
    const std::size_t& taken;
    ~TScannedBeforeFreed() {
      for (std::size_t i = taken; threads && i < handed; ++i)
        threads->WaitFor(blocks[i % blocks.size()].task);
    }
  } scannedBeforeFreed{threads, blocks, handed, taken};
  // A block that ends its range early (the file is shorter now) drops the range's blocks after it, read
  // ahead already, their failures too: as if read one after another.
  std::size_t endedRange = SIZE_MAX;
  const auto takeOldest = [&] {
    TBlock& block = blocks[taken % blocks.size()];
    if (threads) threads->WaitFor(block.task);
    ++taken;
    if (block.range == endedRange) return;
    if (block.task.failure) std::rethrow_exception(std::exchange(block.task.failure, nullptr));
    TakeMatches(block);
    if (block.endsRange) endedRange = block.range;
  };
  // Ascending ranges give every pattern's offsets in ascending order, the lowest ones kept.
  for (std::size_t r = 0; r < sorted.size(); ++r) {
    const TSearchRange& range = sorted[r];
    for (uint64_t at = range.begin; at < range.end && endedRange != r;) {
      if (progress.cancelled.load()) return false;
      if (handed - taken == blocks.size()) {
        takeOldest();
        if (endedRange == r) break;
      }
      TBlock& block = blocks[handed % blocks.size()];
      if (block.storage.empty()) block.storage.resize(carriedAtMost + blockBytes + 2 * kPageBytes);
      const auto carried = static_cast<std::size_t>(std::min<uint64_t>(carriedAtMost, at - range.begin));
      uint8_t* const into = AtFileOffsetInPage(block.storage.data() + carriedAtMost, at);
      const auto wanted = static_cast<std::size_t>(std::min<uint64_t>(blockBytes, range.end - at));
      block.data = into - carried;
      block.size = carried + wanted;
      block.carried = carried;
      block.dataOffset = at - carried;
      block.range = r;
      const bool readHere = !anchored || !threads;
      if (readHere) TBlockReaders::ReadInto(block, source, progress);
      if (!anchored) {
        // On the first block read, which the anchors are chosen to be rare in.
        const TByteStatistics statistics(block.data, block.size);
        ChooseAnchors(statistics);
        FillBuckets(statistics);
        anchored = true;
        if (threads) readers.emplace(source, threads->Count(), progress);
      }
      ++handed;
      if (threads) {
        block.task.run = [this, &block, &readers, &threadStates, readHere](std::size_t thread) {
          if (!readHere) readers->Read(block, thread);
          SearchBlock(block.data, block.size, block.carried, threadStates[thread], block.found);
        };
        threads->Hand(block.task);
      } else {
        SearchBlock(block.data, block.size, block.carried, state, block.found);
        takeOldest();
      }
      at += wanted;
    }
  }
  while (taken < handed) takeOldest();
  return true;
}
