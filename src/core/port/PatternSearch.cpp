#include "core/port/PatternSearch.h"

#include <algorithm>
#include <cstring>

#include "core/port/CodeByteFrequency.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define QUORLEN_VECTOR_SCAN 1
#include <cpuid.h>
#include <tmmintrin.h>
#endif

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

constexpr uint16_t kNoGroup = UINT16_MAX;

// Whether an anchor starts at `at`: a lone anchor byte, or an anchor pair (`pairs` holds a bit for each).
bool StartsAnchor(const uint8_t* data, std::size_t at, std::size_t size, const uint8_t* single,
                  const uint8_t* pairs) noexcept {
  if (single[data[at]] != 0) return true;
  if (at + 1 >= size) return false;
  const unsigned pair = unsigned{data[at]} << 8 | data[at + 1];
  return (pairs[pair >> 3] >> (pair & 7) & 1) != 0;
}

// The positions in [from, to) of a block of `size` bytes where an anchor starts, appended to `hits` until
// it holds kHitBatch; returns where the scan stopped.
std::size_t TableScan(const uint8_t* data, std::size_t from, std::size_t to, std::size_t size,
                      const uint8_t* single, const uint8_t* pairs, std::vector<std::size_t>& hits) {
  std::size_t at = from;
  for (; at < to && hits.size() < kHitBatch; ++at) {
    if (StartsAnchor(data, at, size, single, pairs)) hits.push_back(at);
  }
  return at;
}

#ifdef QUORLEN_VECTOR_SCAN
bool HasSsse3() noexcept {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_SSSE3) != 0;
}

// Of sixteen bytes, those in a set given as bits by nibble: bit (high nibble) of the row of the low
// nibble, the rows split in the high nibbles 0-7 and 8-15.
__attribute__((target("ssse3"), always_inline)) inline __m128i InSet(__m128i bytes, __m128i lowerRows,
                                                                     __m128i upperRows) {
  const __m128i lowerBit = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i upperBit = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i low = _mm_and_si128(bytes, nibble);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble);
  const __m128i inLower = _mm_and_si128(_mm_shuffle_epi8(lowerRows, low), _mm_shuffle_epi8(lowerBit, high));
  const __m128i inUpper = _mm_and_si128(_mm_shuffle_epi8(upperRows, low), _mm_shuffle_epi8(upperBit, high));
  return _mm_or_si128(inLower, inUpper);
}

__attribute__((target("ssse3"), always_inline)) inline __m128i Rows(const std::array<uint8_t, 16>& rows) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.data()));
}

// The same, sixteen bytes at a time whatever the number of anchors: the bytes that are a lone anchor or
// may start a pair (a first byte of one before a second byte of one) are found together, and those of
// the second kind then looked up; the last bytes by the tables.
template <typename TTables>
__attribute__((target("ssse3"), force_align_arg_pointer)) std::size_t VectorScan(
    const uint8_t* data, std::size_t from, std::size_t to, std::size_t size, const TTables& tables,
    std::vector<std::size_t>& hits) {
  const auto& single = tables.single;
  const auto& first = tables.first;
  const auto& second = tables.second;
  const __m128i singleLower = Rows(single.lowerRows), singleUpper = Rows(single.upperRows);
  const __m128i firstLower = Rows(first.lowerRows), firstUpper = Rows(first.upperRows);
  const __m128i secondLower = Rows(second.lowerRows), secondUpper = Rows(second.upperRows);
  const __m128i zero = _mm_setzero_si128();
  std::size_t at = from;
  // The second byte of a pair is read one further: sixteen bytes from at + 1.
  for (; at + 16 <= to && at + 17 <= size && hits.size() + 16 <= kHitBatch; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
    // Each set gives the value's own bit: made all ones or zeros before the pair's two are combined.
    const __m128i noPair = _mm_or_si128(_mm_cmpeq_epi8(InSet(bytes, firstLower, firstUpper), zero),
                                        _mm_cmpeq_epi8(InSet(next, secondLower, secondUpper), zero));
    const __m128i outside =
        _mm_and_si128(_mm_cmpeq_epi8(InSet(bytes, singleLower, singleUpper), zero), noPair);
    for (unsigned mask = ~static_cast<unsigned>(_mm_movemask_epi8(outside)) & 0xFFFFu; mask != 0;
         mask &= mask - 1) {
      const std::size_t where = at + static_cast<std::size_t>(__builtin_ctz(mask));
      if (StartsAnchor(data, where, size, single.holds.data(), tables.pairs.data())) hits.push_back(where);
    }
  }
  if (hits.size() + 16 > kHitBatch) return at;
  return TableScan(data, at, to, size, single.holds.data(), tables.pairs.data(), hits);
}
#endif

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

void TPatternSearch::TByteSet::Insert(uint8_t value) noexcept {
  holds[value] = 1;
  const int high = value >> 4;
  (high < 8 ? lowerRows : upperRows)[value & 0x0F] |= static_cast<uint8_t>(1u << (high & 7));
}

// Each pattern is anchored on its two exact bytes in a row whose values are rarest together in code, by
// the product of their frequencies (the first such pair of equals); a pattern without two in a row on its
// rarest exact byte. The patterns are then grouped by their anchors' values.
void TPatternSearch::ChooseAnchors() {
  groups_.clear();
  tables_ = {};
  groupOfValue_.assign(256, kNoGroup);
  groupOfPair_.clear();
  for (const std::size_t index : withExact_) {
    TSearchedPattern& searched = patterns_[index];
    const TPattern& pattern = searched.pattern;
    uint64_t rarest = UINT64_MAX;
    searched.paired = false;
    for (std::size_t i = 0; i + 1 < pattern.Size(); ++i) {
      if (pattern.exact[i] == 0 || pattern.exact[i + 1] == 0) continue;
      const uint64_t together =
          uint64_t{kCodeByteFrequency[pattern.bytes[i]]} * kCodeByteFrequency[pattern.bytes[i + 1]];
      if (together < rarest) {
        rarest = together;
        searched.anchor = i;
        searched.paired = true;
      }
    }
    if (!searched.paired) searched.anchor = AnchorIndexOf(pattern);
    const uint8_t value = pattern.bytes[searched.anchor];
    searched.check = RarestExactIndexOf(pattern, searched.anchor, searched.anchor);
    if (searched.paired && searched.check == searched.anchor + 1) {
      const std::size_t third = searched.check;
      searched.check = searched.anchor;
      uint32_t rarestCheck = UINT32_MAX;
      for (std::size_t i = 0; i < pattern.Size(); ++i) {
        if (pattern.exact[i] == 0 || i == searched.anchor || i == third) continue;
        if (kCodeByteFrequency[pattern.bytes[i]] < rarestCheck) {
          rarestCheck = kCodeByteFrequency[pattern.bytes[i]];
          searched.check = i;
        }
      }
    }
    uint16_t* slot = nullptr;
    if (searched.paired) {
      if (groupOfPair_.empty()) groupOfPair_.assign(65536, kNoGroup);
      const uint8_t second = pattern.bytes[searched.anchor + 1];
      slot = &groupOfPair_[std::size_t{value} << 8 | second];
      tables_.first.Insert(value);
      tables_.second.Insert(second);
      const unsigned pair = unsigned{value} << 8 | second;
      tables_.pairs[pair >> 3] = static_cast<uint8_t>(tables_.pairs[pair >> 3] | 1u << (pair & 7));
    } else {
      slot = &groupOfValue_[value];
      tables_.single.Insert(value);
    }
    if (*slot == kNoGroup) {
      *slot = static_cast<uint16_t>(groups_.size());
      groups_.emplace_back();
    }
    groups_[*slot].members.push_back(index);
  }
}

const TPatternMatches& TPatternSearch::MatchesOf(std::size_t index) const noexcept {
  return patterns_[index].matches;
}

void TPatternSearch::Keep(TSearchedPattern& searched, uint64_t offset) {
  ++searched.matches.count;
  if (searched.matches.offsets.size() < keptMatchesAtMost_) searched.matches.offsets.push_back(offset);
}

void TPatternSearch::KeepEvery(TSearchedPattern& searched, uint64_t firstOffset, uint64_t count) {
  searched.matches.count += count;
  std::vector<uint64_t>& offsets = searched.matches.offsets;
  for (uint64_t i = 0; i < count && offsets.size() < keptMatchesAtMost_; ++i)
    offsets.push_back(firstOffset + i);
}

// `data` holds `size` bytes from file offset `dataOffset`, the first `carried` of them searched already.
void TPatternSearch::SearchBlock(const uint8_t* data, std::size_t size, std::size_t carried,
                                 uint64_t dataOffset) {
  for (const std::size_t index : withoutExact_) {
    TSearchedPattern& searched = patterns_[index];
    const std::size_t length = searched.pattern.Size();
    if (length > size) continue;
    const std::size_t first = FirstNewStartOf(length, carried);
    const std::size_t last = size - length;
    if (first <= last) KeepEvery(searched, dataOffset + first, last - first + 1);
  }
  std::size_t lowest = SIZE_MAX, highest = 0;
  for (const std::size_t index : withExact_) {
    TSearchedPattern& searched = patterns_[index];
    const std::size_t length = searched.pattern.Size();
    searched.lowest = 1;
    searched.highest = 0;
    if (length > size) continue;
    const std::size_t first = FirstNewStartOf(length, carried);
    const std::size_t last = size - length;
    if (first > last) continue;
    searched.lowest = first + searched.anchor;
    searched.highest = last + searched.anchor;
    lowest = std::min(lowest, searched.lowest);
    highest = std::max(highest, searched.highest);
  }
  if (lowest > highest) return;
#ifdef QUORLEN_VECTOR_SCAN
  static const bool vectorScan = HasSsse3();
#endif
  const TAnchorTables& tables = tables_;
  for (std::size_t at = lowest; at <= highest;) {
    hits_.clear();
#ifdef QUORLEN_VECTOR_SCAN
    if (vectorScan) {
      at = VectorScan(data, at, highest + 1, size, tables, hits_);
    } else {
      at = TableScan(data, at, highest + 1, size, tables.single.holds.data(), tables.pairs.data(), hits_);
    }
#else
    at = TableScan(data, at, highest + 1, size, tables.single.holds.data(), tables.pairs.data(), hits_);
#endif
    for (const std::size_t where : hits_) {
      const uint16_t single = groupOfValue_[data[where]];
      if (single != kNoGroup) CompareAt(groups_[single], data, where, dataOffset);
      if (!groupOfPair_.empty() && where + 1 < size) {
        const uint16_t pair = groupOfPair_[std::size_t{data[where]} << 8 | data[where + 1]];
        if (pair != kNoGroup) CompareAt(groups_[pair], data, where, dataOffset);
      }
    }
  }
}

// Each member of the group whose anchor may lie at `where`, compared there.
void TPatternSearch::CompareAt(const TAnchorGroup& group, const uint8_t* data, std::size_t where,
                               uint64_t dataOffset) {
  for (const std::size_t index : group.members) {
    TSearchedPattern& searched = patterns_[index];
    if (where < searched.lowest || where > searched.highest) continue;
    const std::size_t start = where - searched.anchor;
    const TPattern& pattern = searched.pattern;
    if (data[start + searched.check] == pattern.bytes[searched.check] && pattern.MatchesAt(data + start))
      Keep(searched, dataOffset + start);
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
  const std::size_t blockBytes = std::max(blockBytes_, 2 * longest);
  const std::size_t carriedAtMost = longest - 1;
  std::vector<uint8_t> buffer(carriedAtMost + blockBytes);
  // Ascending ranges give every pattern's offsets in ascending order, the lowest ones kept.
  for (const TSearchRange& range : SortedRanges(ranges)) {
    uint64_t at = range.begin;
    std::size_t carried = 0;
    while (at < range.end) {
      if (progress.cancelled.load()) return false;
      const auto wanted = static_cast<std::size_t>(std::min<uint64_t>(blockBytes, range.end - at));
      const std::size_t got = source.BytesAt(at, buffer.data() + carried, wanted);
      progress.bytesDone += got;
      if (got == 0) break;
      const std::size_t size = carried + got;
      SearchBlock(buffer.data(), size, carried, at - carried);
      at += got;
      carried = std::min(carriedAtMost, size);
      std::memmove(buffer.data(), buffer.data() + size - carried, carried);
    }
  }
  return true;
}
