#include "core/port/PatternSearch.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/port/CodeByteFrequency.h"

namespace {

// Hit positions gathered before the hits are compared: the scan runs in long stretches, and its memory
// stays small however often a block holds an anchor.
constexpr std::size_t kHitBatch = 4096;

constexpr std::size_t kPageBytes = 4096;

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

// How likely code is to hold each byte value, out of 1.
std::array<double, 256> CodeByteShares() noexcept {
  double total = 0;
  for (const uint32_t frequency : kCodeByteFrequency) total += frequency;
  std::array<double, 256> shares{};
  for (std::size_t value = 0; value < 256; ++value) shares[value] = kCodeByteFrequency[value] / total;
  return shares;
}

// The positions in [from, to) where an anchor of some bucket may start, each with those buckets, written
// into `hits` and `buckets` until `room` are; returns where the scan stopped and sets `count`. The block
// must hold the three bytes after each position. The table gives for each pair of bytes, for each of the
// three places of an anchor's pairs, the buckets that turn it away there (shift-or): a bucket left at a
// position is one whose three pairs there it allows. Four positions are taken at a time, each entry looked
// up once for the three positions it serves and none waiting for the position before.
std::size_t PairScan(const uint8_t* data, std::size_t from, std::size_t to, const uint32_t* table,
                     std::size_t* hits, uint8_t* buckets, std::size_t room, std::size_t& count) {
  const auto entry = [&](std::size_t at) { return table[PairAt(data + at)]; };
  const auto left = [](uint32_t first, uint32_t second, uint32_t third) {
    return ~(first << 16 | second << 8 | third) >> 16 & 0xFFu;
  };
  std::size_t at = from, n = 0;
  if (at + 4 <= to && n + 4 <= room) {
    uint32_t first = entry(at), second = entry(at + 1);
    for (; at + 4 <= to && n + 4 <= room; at += 4) {
      const uint32_t third = entry(at + 2), fourth = entry(at + 3), fifth = entry(at + 4),
                     sixth = entry(at + 5);
      const unsigned lefts[4] = {left(first, second, third), left(second, third, fourth),
                                 left(third, fourth, fifth), left(fourth, fifth, sixth)};
      first = fifth;
      second = sixth;
      if ((lefts[0] | lefts[1] | lefts[2] | lefts[3]) == 0) continue;
      for (std::size_t i = 0; i < 4; ++i) {
        if (lefts[i] == 0) continue;
        hits[n] = at + i;
        buckets[n] = static_cast<uint8_t>(lefts[i]);
        ++n;
      }
    }
  }
  for (; at < to && n < room; ++at) {
    const unsigned here = left(entry(at), entry(at + 1), entry(at + 2));
    if (here == 0) continue;
    hits[n] = at;
    buckets[n] = static_cast<uint8_t>(here);
    ++n;
  }
  count = n;
  return at;
}

}  // namespace

std::size_t AnchorIndexOf(const TPattern& pattern) noexcept {
  return RarestExactIndexOf(pattern, SIZE_MAX, 0);
}

TPatternSearch::TPatternSearch(std::size_t blockBytes, std::size_t keptMatchesAtMost)
    : blockBytes_(blockBytes), keptMatchesAtMost_(keptMatchesAtMost) {}

std::size_t TPatternSearch::Add(TPattern pattern) {
  const std::size_t index = patterns_.size();
  TSearchedPattern& searched = patterns_.emplace_back();
  searched.pattern = std::move(pattern);
  const TPattern& added = searched.pattern;
  if (added.Empty()) return index;
  (added.ExactCount() == 0 ? withoutExact_ : withExact_).push_back(index);
  return index;
}

// Each pattern is anchored on the four bytes from one of its exact bytes whose exact ones code holds
// together least often (by the product of their shares; the first of equals), and checked first outside
// them by its rarest exact byte there.
void TPatternSearch::ChooseAnchors() {
  static const std::array<double, 256> shares = CodeByteShares();
  for (const std::size_t index : withExact_) {
    TSearchedPattern& searched = patterns_[index];
    const TPattern& pattern = searched.pattern;
    double rarest = 2;
    for (std::size_t i = 0; i < pattern.Size(); ++i) {
      if (pattern.exact[i] == 0) continue;
      double together = 1;
      for (std::size_t k = 0; k < kAnchorBytes && i + k < pattern.Size(); ++k) {
        if (pattern.exact[i + k] != 0) together *= shares[pattern.bytes[i + k]];
      }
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
    uint32_t rarestCheck = UINT32_MAX;
    for (std::size_t i = 0; i < pattern.Size(); ++i) {
      if (pattern.exact[i] == 0 || (i >= searched.anchor && i < searched.anchor + kAnchorBytes)) continue;
      if (kCodeByteFrequency[pattern.bytes[i]] < rarestCheck) {
        rarestCheck = kCodeByteFrequency[pattern.bytes[i]];
        searched.check = i;
      }
    }
  }
}

// The patterns spread over the buckets, those whose anchors code holds most often first, each into the
// bucket whose share of positions let through grows least (an anchor equal to one placed goes with it);
// the share is reckoned for each place of a pair as the sum of its anchors' shares there.
void TPatternSearch::FillBuckets() {
  static const std::array<double, 256> shares = CodeByteShares();
  constexpr std::size_t kPlaces = kAnchorBytes - 1;
  const auto byteOf = [](uint32_t word, std::size_t k) { return static_cast<uint8_t>(word >> (8 * k)); };
  const auto placeShare = [&](const TSearchedPattern& searched, std::size_t k) {
    double share = 1;
    for (std::size_t b = k; b <= k + 1; ++b) {
      if (byteOf(searched.anchorMask, b) != 0) share *= shares[byteOf(searched.anchorBytes, b)];
    }
    return share;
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
  for (std::size_t b = 0; b < kBuckets; ++b) {
    std::vector<TAnchorsOfMask>& byMask = anchorsByMask_[b];
    byMask.clear();
    for (const std::size_t index : buckets_[b]) {
      const TSearchedPattern& searched = patterns_[index];
      auto same = std::find_if(byMask.begin(), byMask.end(), [&](const TAnchorsOfMask& group) {
        return group.mask == searched.anchorMask;
      });
      if (same == byMask.end()) same = byMask.insert(byMask.end(), TAnchorsOfMask{searched.anchorMask, {}});
      same->anchors.emplace_back(searched.anchorBytes, index);
    }
    // Patterns of equal anchors stay in the order added, as every pattern's matches are kept in order.
    for (TAnchorsOfMask& group : byMask)
      std::stable_sort(group.anchors.begin(), group.anchors.end(),
                       [](const auto& one, const auto& other) { return one.first < other.first; });
  }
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
  std::vector<std::size_t>& hits = state.hits;
  std::vector<uint8_t>& hitBuckets = state.hitBuckets;
  hits.resize(kHitBatch);
  hitBuckets.resize(kHitBatch);
  for (std::size_t at = lowest; at < scannedTo;) {
    std::size_t count = 0;
    at = PairScan(data, at, scannedTo, pairTable_.data(), hits.data(), hitBuckets.data(), kHitBatch, count);
    for (std::size_t i = 0; i < count; ++i) CompareAt(hitBuckets[i], data, size, hits[i], state, found);
  }
  for (std::size_t at = std::max(lowest, scannedTo); at <= highest; ++at)
    CompareAt((1u << kBuckets) - 1, data, size, at, state, found);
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
  for (; buckets != 0; buckets &= buckets - 1) {
    for (const TAnchorsOfMask& group : anchorsByMask_[static_cast<std::size_t>(std::countr_zero(buckets))]) {
      const uint32_t bytes = word & group.mask;
      auto at = std::lower_bound(group.anchors.begin(), group.anchors.end(), bytes,
                                 [](const auto& anchor, uint32_t value) { return anchor.first < value; });
      for (; at != group.anchors.end() && at->first == bytes; ++at) compare(at->second);
    }
  }
}

// A block read, from file offset `dataOffset`, and what its scan found.
struct TPatternSearch::TBlock {
  // Read into at the file's offset within a page (the system's copy out of its cache of the file can take
  // several times as long into another place in a page), the carried bytes just before.
  std::vector<uint8_t> storage;
  uint8_t* data = nullptr;  // the block's first byte
  std::size_t size = 0;
  std::size_t carried = 0;  // the first bytes, the end of the block before, searched already
  uint64_t dataOffset = 0;
  bool scanned = true;
  TBlockMatches found;
};

// Threads that scan the blocks handed to them, each with its own state, in the order handed.
class TPatternSearch::TScanThreads {
 public:
  TScanThreads(const TPatternSearch& search, std::size_t count) : search_(search) {
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { ScanBlocks(); });
  }
  ~TScanThreads() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    queued_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  TScanThreads(const TScanThreads&) = delete;
  TScanThreads& operator=(const TScanThreads&) = delete;

  void Scan(TBlock& block) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      block.scanned = false;
      queue_.push_back(&block);
    }
    queued_.notify_one();
  }

  void WaitFor(const TBlock& block) {
    std::unique_lock<std::mutex> lock(mutex_);
    scanned_.wait(lock, [&] { return block.scanned; });
  }

 private:
  void ScanBlocks() {
    TScanState state;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      queued_.wait(lock, [this] { return ending_ || !queue_.empty(); });
      if (queue_.empty()) return;
      TBlock& block = *queue_.front();
      queue_.pop_front();
      lock.unlock();
      search_.SearchBlock(block.data, block.size, block.carried, state, block.found);
      lock.lock();
      block.scanned = true;
      scanned_.notify_all();
    }
  }

  const TPatternSearch& search_;
  std::mutex mutex_;
  std::condition_variable queued_, scanned_;
  std::deque<TBlock*> queue_;
  bool ending_ = false;
  std::vector<std::thread> threads_;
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
  ChooseAnchors();
  FillBuckets();
  const std::size_t blockBytes = std::max(blockBytes_, 2 * longest);
  const std::size_t carriedAtMost = longest - 1;
  const std::vector<TSearchRange> sorted = SortedRanges(ranges);
  uint64_t searchedBytes = 0;
  for (const TSearchRange& range : sorted) searchedBytes += range.end - range.begin;
  // One block is scanned where it is read; more are scanned beside the reading of the next ones, as many
  // in flight as there are threads and two more, so that no thread waits for the reader.
  const std::size_t threadCount =
      searchedBytes <= blockBytes
          ? 0
          : std::min<std::size_t>(kSearchThreadsAtMost, std::thread::hardware_concurrency());
  std::vector<TBlock> blocks(threadCount == 0 ? 1 : threadCount + 2);
  std::optional<TScanThreads> threads;
  if (threadCount != 0) threads.emplace(*this, threadCount);
  TScanState state;
  std::size_t handed = 0, taken = 0;
  const auto takeOldest = [&] {
    const TBlock& block = blocks[taken % blocks.size()];
    if (threads) threads->WaitFor(block);
    TakeMatches(block);
    ++taken;
  };
  // Ascending ranges give every pattern's offsets in ascending order, the lowest ones kept.
  for (const TSearchRange& range : sorted) {
    uint64_t at = range.begin;
    const TBlock* previous = nullptr;
    while (at < range.end) {
      if (progress.cancelled.load()) return false;
      if (handed - taken == blocks.size()) takeOldest();
      TBlock& block = blocks[handed % blocks.size()];
      if (block.storage.empty()) block.storage.resize(carriedAtMost + blockBytes + 2 * kPageBytes);
      const std::size_t carried = previous ? std::min(carriedAtMost, previous->size) : 0;
      const auto lead = reinterpret_cast<std::uintptr_t>(block.storage.data()) + carriedAtMost;
      uint8_t* const into = block.storage.data() + carriedAtMost +
                            (kPageBytes - lead % kPageBytes) % kPageBytes + at % kPageBytes;
      if (carried != 0) std::memmove(into - carried, previous->data + previous->size - carried, carried);
      const auto wanted = static_cast<std::size_t>(std::min<uint64_t>(blockBytes, range.end - at));
      const std::size_t got = source.BytesAt(at, into, wanted);
      progress.bytesDone += got;
      if (got == 0) break;
      block.data = into - carried;
      block.size = carried + got;
      block.carried = carried;
      block.dataOffset = at - carried;
      ++handed;
      if (threads) {
        threads->Scan(block);
      } else {
        SearchBlock(block.data, block.size, block.carried, state, block.found);
        takeOldest();
      }
      at += got;
      previous = &block;
    }
  }
  while (taken < handed) takeOldest();
  return true;
}
