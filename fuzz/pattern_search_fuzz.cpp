// The pattern search on arbitrary patterns, bytes, block sizes and ranges, against the plain search that
// compares at every offset of every range: the same count and the same kept offsets for every pattern,
// and every byte of the ranges read once.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "core/port/PatternSearch.h"

namespace {

// Takes the input's bytes in order; zeros once it runs out.
class TInputReader {
 public:
  TInputReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::vector<uint8_t> Rest() { return {data_ + std::min(at_, size_), data_ + size_}; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Byte values of differing frequency in code, few enough that patterns match often.
uint8_t Narrowed(uint8_t value) { return static_cast<uint8_t>(0xA4 | (value & 3)); }

TPatternMatches ReferenceMatchesOf(const TPattern& pattern, const std::vector<uint8_t>& file,
                                   std::vector<TSearchRange> ranges, std::size_t keptAtMost) {
  std::sort(ranges.begin(), ranges.end(),
            [](const TSearchRange& a, const TSearchRange& b) { return a.begin < b.begin; });
  TPatternMatches matches;
  if (pattern.Empty()) return matches;
  for (const TSearchRange& range : ranges) {
    const uint64_t end = std::min<uint64_t>(range.end, file.size());
    for (uint64_t start = range.begin; start + pattern.Size() <= end; ++start) {
      bool equal = true;
      for (std::size_t i = 0; i < pattern.Size(); ++i) {
        equal = equal && (pattern.exact[i] == 0 || file[start + i] == pattern.bytes[i]);
      }
      if (!equal) continue;
      ++matches.count;
      if (matches.offsets.size() < keptAtMost) matches.offsets.push_back(start);
    }
  }
  return matches;
}

}  // namespace

// Byte 0: bit 0 narrows every byte to four values, bit 1 reverses the ranges' order; byte 1 the block
// size, byte 2 the offsets kept, byte 3 the number of patterns, each then its length, its bytes and its
// exact mask; then the number of ranges, each a gap and a length; the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input = AsText(data, size);
  TInputReader reader(data, size);
  const uint8_t flags = reader.Byte();
  const bool narrowed = (flags & 1) != 0;
  const std::size_t blockBytes = reader.Byte() % 64u + 1u;
  const std::size_t keptAtMost = reader.Byte() % 8u;
  std::vector<TPattern> patterns(reader.Byte() % 5u);
  for (TPattern& pattern : patterns) {
    const std::size_t length = reader.Byte() % 24u;
    for (std::size_t i = 0; i < length; ++i) {
      const uint8_t value = reader.Byte();
      pattern.bytes.push_back(narrowed ? Narrowed(value) : value);
    }
    uint8_t mask = 0;
    for (std::size_t i = 0; i < length; ++i) {
      if (i % 8 == 0) mask = reader.Byte();
      pattern.exact.push_back(static_cast<uint8_t>((mask >> (i % 8)) & 1));
    }
  }
  std::vector<TSearchRange> ranges(reader.Byte() % 5u);
  uint64_t end = 0;
  for (TSearchRange& range : ranges) {
    range.begin = end + reader.Byte() % 8u;
    range.end = range.begin + reader.Byte();
    end = range.end;
  }
  if (flags & 2) std::reverse(ranges.begin(), ranges.end());
  std::vector<uint8_t> file = reader.Rest();
  if (narrowed) std::transform(file.begin(), file.end(), file.begin(), Narrowed);

  TPatternSearch search(blockBytes, keptAtMost);
  for (const TPattern& pattern : patterns) search.Add(pattern);
  TMemoryByteSource source(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
  TComparisonProgress progress;
  Require(search.Run(source, ranges, progress), "a search not cancelled runs to its end", input);

  bool anyCanMatch = false;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const TPatternMatches expected = ReferenceMatchesOf(patterns[i], file, ranges, keptAtMost);
    const TPatternMatches& found = search.MatchesOf(i);
    Require(found.count == expected.count, "every match counted once", input);
    Require(found.offsets == expected.offsets, "the lowest offsets kept, ascending", input);
    anyCanMatch = anyCanMatch || !patterns[i].Empty();
  }
  uint64_t rangeBytes = 0;
  for (const TSearchRange& range : ranges) {
    rangeBytes += std::min<uint64_t>(range.end, file.size()) - std::min<uint64_t>(range.begin, file.size());
  }
  Require(progress.bytesDone == (anyCanMatch ? rangeBytes : 0), "every byte of the ranges read once", input);
  return 0;
}
