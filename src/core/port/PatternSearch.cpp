#include "core/port/PatternSearch.h"

#include <algorithm>
#include <cstring>

#include "core/port/CodeByteFrequency.h"

namespace {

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

}  // namespace

std::size_t AnchorIndexOf(const TPattern& pattern) noexcept {
  return RarestExactIndexOf(pattern, SIZE_MAX, 0);
}

TPatternSearch::TPatternSearch(std::size_t blockBytes, std::size_t keptMatchesAtMost)
    : blockBytes_(blockBytes), keptMatchesAtMost_(keptMatchesAtMost) {}

std::size_t TPatternSearch::Add(TPattern pattern) {
  const std::size_t index = patterns_.size();
  TSearchedPattern& searched = patterns_.emplace_back();
  searched.anchor = AnchorIndexOf(pattern);
  searched.check = RarestExactIndexOf(pattern, searched.anchor, searched.anchor);
  searched.pattern = std::move(pattern);
  const TPattern& added = searched.pattern;
  if (added.Empty()) return index;
  if (added.ExactCount() == 0) {
    withoutExact_.push_back(index);
    return index;
  }
  const uint8_t value = added.bytes[searched.anchor];
  auto group = std::find_if(groups_.begin(), groups_.end(),
                            [value](const TAnchorGroup& g) { return g.value == value; });
  if (group == groups_.end()) group = groups_.insert(groups_.end(), TAnchorGroup{value, {}});
  group->members.push_back(index);
  return index;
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
  // Where each member's anchor may lie, [lowest, highest], for a start that is new and fits.
  struct TAnchorSpan {
    std::size_t lowest, highest;
  };
  std::vector<TAnchorSpan> spans;
  for (const TAnchorGroup& group : groups_) {
    spans.clear();
    std::size_t lowest = SIZE_MAX, highest = 0;
    for (const std::size_t index : group.members) {
      const TSearchedPattern& searched = patterns_[index];
      const std::size_t length = searched.pattern.Size();
      TAnchorSpan span{1, 0};  // empty
      if (length <= size) {
        const std::size_t first = FirstNewStartOf(length, carried);
        const std::size_t last = size - length;
        if (first <= last) span = {first + searched.anchor, last + searched.anchor};
      }
      spans.push_back(span);
      if (span.lowest <= span.highest) {
        lowest = std::min(lowest, span.lowest);
        highest = std::max(highest, span.highest);
      }
    }
    if (lowest > highest) continue;
    const uint8_t* at = data + lowest;
    const uint8_t* const end = data + highest + 1;
    while (at < end) {
      const auto* hit =
          static_cast<const uint8_t*>(std::memchr(at, group.value, static_cast<std::size_t>(end - at)));
      if (hit == nullptr) break;
      const auto where = static_cast<std::size_t>(hit - data);
      for (std::size_t m = 0; m < group.members.size(); ++m) {
        if (where < spans[m].lowest || where > spans[m].highest) continue;
        TSearchedPattern& searched = patterns_[group.members[m]];
        const std::size_t start = where - searched.anchor;
        const TPattern& pattern = searched.pattern;
        if (data[start + searched.check] == pattern.bytes[searched.check] && pattern.MatchesAt(data + start))
          Keep(searched, dataOffset + start);
      }
      at = hit + 1;
    }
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
