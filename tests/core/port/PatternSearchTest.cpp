#include "core/port/PatternSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/Errors.h"
#include "core/port/CodeByteFrequency.h"
#include "FakeFileSystem.h"

namespace {

// "8B ?? A7": hexadecimal bytes, "??" for a wildcard (its byte kept as 0xEE).
TPattern PatternOf(const std::string& text) {
  TPattern pattern;
  for (std::size_t at = 0; at + 1 < text.size(); at += 3) {
    const std::string byte = text.substr(at, 2);
    const bool exact = byte != "??";
    pattern.bytes.push_back(exact ? static_cast<uint8_t>(std::stoul(byte, nullptr, 16)) : 0xEE);
    pattern.exact.push_back(exact ? 1 : 0);
  }
  return pattern;
}

std::string BytesOf(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// Bytes in memory that records each read, and can run something after one.
class TRecordingSource : public IByteSource {
 public:
  explicit TRecordingSource(std::string bytes) : memory_(std::move(bytes)) {}

  std::size_t BytesAt(uint64_t offset, uint8_t* bytes, std::size_t count) override {
    reads.emplace_back(offset, count);
    const std::size_t got = memory_.BytesAt(offset, bytes, count);
    if (afterRead) afterRead();
    return got;
  }

  std::vector<std::pair<uint64_t, std::size_t>> reads;  // offset, count asked for
  std::function<void()> afterRead;

 private:
  TMemoryByteSource memory_;
};

using TOffsets = std::vector<uint64_t>;

TEST(PatternSearch, EveryPatternFoundOnceAtEverySplitOfTheBlocks) {
  constexpr std::size_t kFileBytes = 40;
  // Two patterns anchored on the same byte at different places, and one without an exact byte: each
  // shorter than the longest carries a different part of the block before.
  const TPattern site = PatternOf("8B ?? A7 C3 05 06");
  const TPattern tail = PatternOf("A7 C3");
  const TPattern any = PatternOf("?? ?? ??");
  ASSERT_EQ(AnchorIndexOf(site), 2u);
  ASSERT_EQ(AnchorIndexOf(tail), 0u);
  for (const std::size_t blockBytes : {1u, 6u, 7u, 11u, 12u, 13u, 64u}) {
    for (std::size_t at = 0; at + site.Size() <= kFileBytes; ++at) {
      std::string file(kFileBytes, '\x90');
      file.replace(at, 6, BytesOf({0x8B, 0x11, 0xA7, 0xC3, 0x05, 0x06}));
      TMemoryByteSource source(file);
      TPatternSearch search(blockBytes);
      const std::size_t siteIndex = search.Add(site);
      const std::size_t tailIndex = search.Add(tail);
      const std::size_t anyIndex = search.Add(any);
      const TSearchRange whole{0, kFileBytes};
      TComparisonProgress progress;
      ASSERT_TRUE(search.Run(source, {&whole, 1}, progress));
      SCOPED_TRACE("block " + std::to_string(blockBytes) + ", pattern at " + std::to_string(at));
      EXPECT_EQ(search.MatchesOf(siteIndex).offsets, TOffsets{at});
      EXPECT_EQ(search.MatchesOf(siteIndex).count, 1u);
      EXPECT_EQ(search.MatchesOf(tailIndex).offsets, TOffsets{at + 2});
      EXPECT_EQ(search.MatchesOf(anyIndex).count, kFileBytes - 2);
      EXPECT_EQ(progress.bytesDone.load(), kFileBytes) << "every byte read once";
    }
  }
}

TEST(PatternSearch, RangesInAnyOrderGiveAscendingOffsetsAndNoMatchCrossesTheirEnds) {
  // "E8 ?? 5D" at 2, 10 (crossing 12, where one range ends and the next begins) and 20.
  const std::string file =
      BytesOf({0, 0, 0xE8, 1, 0x5D, 0, 0, 0, 0, 0, 0xE8, 2, 0x5D, 0, 0, 0, 0, 0, 0, 0, 0xE8, 3, 0x5D, 0});
  const TSearchRange ranges[] = {{13, 30}, {0, 12}, {12, 13}, {7, 7}};
  for (const std::size_t blockBytes : {1u, 4u, 1024u}) {
    TRecordingSource source(file);
    TPatternSearch search(blockBytes);
    const std::size_t call = search.Add(PatternOf("E8 ?? 5D"));
    TComparisonProgress progress;
    ASSERT_TRUE(search.Run(source, ranges, progress));
    EXPECT_EQ(search.MatchesOf(call).offsets, (TOffsets{2, 20}));
    EXPECT_EQ(progress.bytesDone.load(), file.size()) << "the last range is cut at the file's end";
    for (const auto& [offset, count] : source.reads) {
      EXPECT_TRUE(offset + count <= 12 || offset >= 12) << "a read stays in its range";
    }
  }
}

TEST(PatternSearch, OverlappingRangesAreSearchedOnceWhereTheyOverlap) {
  const std::string file(40, '\xC3');
  const TSearchRange ranges[] = {{0, 30}, {5, 10}, {20, 40}};
  TMemoryByteSource source(file);
  TPatternSearch search(8, 100);
  const std::size_t ret = search.Add(PatternOf("C3"));
  TComparisonProgress progress;
  ASSERT_TRUE(search.Run(source, ranges, progress));
  EXPECT_EQ(search.MatchesOf(ret).count, 40u);
  EXPECT_EQ(search.MatchesOf(ret).offsets.size(), 40u);
  EXPECT_TRUE(std::is_sorted(search.MatchesOf(ret).offsets.begin(), search.MatchesOf(ret).offsets.end()));
  EXPECT_EQ(progress.bytesDone.load(), 40u);
}

TEST(PatternSearch, WildcardsTakeAnyByteAndExactBytesMustBeEqual) {
  const std::string file = BytesOf({0x74, 0x00, 0x8B, 0x45, 0x74, 0xFF, 0x8B, 0x46, 0x74, 0x12, 0x8C, 0x45});
  TMemoryByteSource source(file);
  TPatternSearch search;
  const std::size_t jump = search.Add(PatternOf("74 ?? 8B ??"));
  const std::size_t load = search.Add(PatternOf("74 ?? 8B 45"));
  const TSearchRange whole{0, file.size()};
  TComparisonProgress progress;
  ASSERT_TRUE(search.Run(source, {&whole, 1}, progress));
  EXPECT_EQ(search.MatchesOf(jump).offsets, (TOffsets{0, 4}));
  EXPECT_EQ(search.MatchesOf(load).offsets, (TOffsets{0}));
}

TEST(PatternSearch, OverlappingMatchesAreEachFound) {
  const std::string file(6, '\xAA');
  TPatternSearch search(1);
  const std::size_t two = search.Add(PatternOf("AA AA"));
  const std::size_t gapped = search.Add(PatternOf("AA ?? AA"));
  const TSearchRange firstThree{0, 3};
  TComparisonProgress progress;
  TMemoryByteSource source(file);
  ASSERT_TRUE(search.Run(source, {&firstThree, 1}, progress));
  EXPECT_EQ(search.MatchesOf(two).offsets, (TOffsets{0, 1}));
  EXPECT_EQ(search.MatchesOf(gapped).offsets, (TOffsets{0}));
}

TEST(PatternSearch, EveryMatchIsCountedAndTheLowestOffsetsKept) {
  // Ten matches of "C3" and "?? C3" in two ranges given high one first; three offsets kept.
  const std::string file = std::string(5, '\xC3') + std::string(3, '\0') + std::string(5, '\xC3');
  const TSearchRange ranges[] = {{8, 13}, {0, 5}};
  TMemoryByteSource source(file);
  TPatternSearch search(2, 3);
  const std::size_t ret = search.Add(PatternOf("C3"));
  const std::size_t pair = search.Add(PatternOf("?? C3"));
  TComparisonProgress progress;
  ASSERT_TRUE(search.Run(source, ranges, progress));
  EXPECT_EQ(search.MatchesOf(ret).count, 10u);
  EXPECT_EQ(search.MatchesOf(ret).offsets, (TOffsets{0, 1, 2}));
  EXPECT_EQ(search.MatchesOf(pair).count, 8u);
  EXPECT_EQ(search.MatchesOf(pair).offsets, (TOffsets{0, 1, 2}));

  // A second run starts afresh.
  ASSERT_TRUE(search.Run(source, {ranges, 1}, progress));
  EXPECT_EQ(search.MatchesOf(ret).count, 5u);
  EXPECT_EQ(search.MatchesOf(ret).offsets, (TOffsets{8, 9, 10}));
}

TEST(PatternSearch, AnchorIsTheExactByteRarestInCode) {
  const struct {
    const char* pattern;
    std::size_t anchor;
  } cases[] = {
      {"00 00 E8 00", 2},     // zeros are the commonest bytes of code, a call's opcode is not
      {"8B 45 08 89", 1},     // nor the opcode of mov, which its ModRM byte is rarer than
      {"?? ?? 00 ?? ??", 2},  // the only exact byte, however common
      {"?? ??", 0},           // no exact byte
      {"", 0},
      {"E8 E8 E8", 0},  // the first of equals
  };
  for (const auto& c : cases) EXPECT_EQ(AnchorIndexOf(PatternOf(c.pattern)), c.anchor) << c.pattern;

  // A wildcard keeps its byte for showing, which is never the anchor however rare.
  TPattern pattern = PatternOf("00 ?? 00");
  pattern.bytes[1] = 0xA7;
  ASSERT_LT(kCodeByteFrequency[0xA7], kCodeByteFrequency[0x00]);
  EXPECT_EQ(AnchorIndexOf(pattern), 0u);
}

TEST(PatternSearch, BlocksGrowToTwiceTheLongestPattern) {
  std::string file(100, '\x90');
  const std::string site = BytesOf({0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10, 0x53, 0x56, 0x57, 0x8B,
                                    0x7D, 0x08, 0x85, 0xFF, 0x74, 0x20, 0x8B, 0x07, 0x50, 0xE8});
  file.replace(35, site.size(), site);  // across the boundary at 40
  TPattern pattern;
  for (std::size_t i = 0; i < site.size(); ++i) {
    pattern.bytes.push_back(static_cast<uint8_t>(site[i]));
    pattern.exact.push_back(static_cast<uint8_t>(i % 2));  // every other byte a wildcard
  }
  TRecordingSource source(file);
  TPatternSearch search(3);
  const std::size_t index = search.Add(pattern);
  const TSearchRange whole{0, file.size()};
  TComparisonProgress progress;
  ASSERT_TRUE(search.Run(source, {&whole, 1}, progress));
  EXPECT_EQ(search.MatchesOf(index).offsets, (TOffsets{35}));
  // 40 new bytes a block, each after the block before's last 19 bytes read again; read on the threads in
  // any order.
  const std::vector<std::pair<uint64_t, std::size_t>> expected = {{0, 40}, {21, 59}, {61, 39}};
  std::sort(source.reads.begin(), source.reads.end());
  EXPECT_EQ(source.reads, expected);
  EXPECT_EQ(progress.bytesDone.load(), file.size());
}

TEST(PatternSearch, PatternsThatCannotMatchAndPatternsWithoutExactBytes) {
  const std::string file(10, '\x33');
  const TSearchRange ranges[] = {{0, 4}, {4, 5}, {6, 10}};
  for (const std::size_t blockBytes : {1u, 64u}) {
    TPatternSearch search(blockBytes, 2);
    const std::size_t empty = search.Add(TPattern{});
    const std::size_t any = search.Add(PatternOf("?? ??"));
    const std::size_t longer = search.Add(PatternOf("33 ?? ?? ?? 33"));
    TMemoryByteSource source(file);
    TComparisonProgress progress;
    ASSERT_TRUE(search.Run(source, ranges, progress));
    EXPECT_EQ(search.MatchesOf(empty).count, 0u);
    EXPECT_TRUE(search.MatchesOf(empty).offsets.empty());
    EXPECT_EQ(search.MatchesOf(any).count, 3u + 0u + 3u);
    EXPECT_EQ(search.MatchesOf(any).offsets, (TOffsets{0, 1}));
    EXPECT_EQ(search.MatchesOf(longer).count, 0u) << "longer than every range";
  }

  TPatternSearch onlyEmpty;
  onlyEmpty.Add(TPattern{});
  TRecordingSource source(file);
  TComparisonProgress progress;
  ASSERT_TRUE(onlyEmpty.Run(source, ranges, progress));
  EXPECT_TRUE(source.reads.empty()) << "nothing can match, so nothing is read";
}

TEST(PatternSearch, CancelledBetweenBlocks) {
  TRecordingSource source(std::string(100, '\x90'));
  TPatternSearch search(10);
  search.Add(PatternOf("90 90"));
  const TSearchRange whole{0, 100};
  TComparisonProgress progress;
  source.afterRead = [&] { progress.cancelled = true; };
  EXPECT_FALSE(search.Run(source, {&whole, 1}, progress));
  EXPECT_EQ(source.reads.size(), 1u);
  EXPECT_EQ(progress.bytesDone.load(), 10u);

  source.reads.clear();
  EXPECT_FALSE(search.Run(source, {&whole, 1}, progress)) << "cancelled before it starts";
  EXPECT_TRUE(source.reads.empty());
}

TEST(PatternSearch, AFileErrorIsRaisedWithTheFileName) {
  TFakeFileSystem fileSystem;
  fileSystem.files["C:\\new.dll"] = std::string(64, '\x90');
  TFileByteSource source(fileSystem, "C:\\new.dll");
  TPatternSearch search(16);
  search.Add(PatternOf("90 90"));
  const TSearchRange whole{0, 64};
  TComparisonProgress progress;
  fileSystem.FailNext(TFakeFileSystem::Operation::Read, SystemError::kAccessDenied);
  try {
    search.Run(source, {&whole, 1}, progress);
    FAIL() << "no error raised";
  } catch (const EFileOperationError& error) {
    EXPECT_NE(std::string(error.what()).find("C:\\new.dll"), std::string::npos) << error.what();
  }
}

// Many patterns over bytes of few values, so that they match often: some anchored on two exact bytes in a
// row, some on one (no two in a row), some sharing their anchors; at every block size, including those
// that leave the vector scan a block's last bytes, every count and kept offset is the comparison's at
// every offset.
TEST(PatternSearch, AnchorsOfOneAndOfTwoBytesAgreeWithAComparisonAtEveryOffset) {
  uint32_t state = 12345;
  const auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  const uint8_t values[] = {0x00, 0x8B, 0xC3, 0xE8, 0x7F, 0x0F};
  std::string file(3000, '\0');
  for (char& byte : file) byte = static_cast<char>(values[next() % 6]);
  std::vector<TPattern> patterns;
  for (int p = 0; p < 24; ++p) {
    const std::size_t length = 1 + next() % 9;
    const std::size_t start = next() % (file.size() - length);
    TPattern pattern;
    pattern.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(start),
                         file.begin() + static_cast<std::ptrdiff_t>(start + length));
    for (std::size_t i = 0; i < length; ++i) {
      // Every other byte exact in the patterns of one kind, so that they have no two in a row.
      const bool exact = p % 3 == 0 ? i % 2 == 0 : next() % 4 != 0;
      pattern.exact.push_back(exact ? 1 : 0);
    }
    if (p % 5 == 4) pattern.bytes[length / 2] = 0x55;  // a value the file never holds
    patterns.push_back(pattern);
  }
  for (const std::size_t blockBytes : {1u, 16u, 17u, 31u, 40u, 1024u}) {
    TMemoryByteSource source(file);
    TPatternSearch search(blockBytes, 1000);
    for (const TPattern& pattern : patterns) search.Add(pattern);
    const TSearchRange ranges[] = {{0, 1500}, {1500, 3000}};
    TComparisonProgress progress;
    ASSERT_TRUE(search.Run(source, ranges, progress));
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      TOffsets expected;
      for (const TSearchRange& range : ranges) {
        for (uint64_t at = range.begin; at + patterns[p].Size() <= range.end; ++at) {
          if (patterns[p].MatchesAt(reinterpret_cast<const uint8_t*>(file.data()) + at))
            expected.push_back(at);
        }
      }
      EXPECT_EQ(search.MatchesOf(p).offsets, expected) << "pattern " << p << ", block " << blockBytes;
      EXPECT_EQ(search.MatchesOf(p).count, expected.size());
    }
  }
}

// Patterns of x86 code's kind (exact bytes among wildcards, some with one exact byte, some equal, some
// longer than a block, some that match nowhere) in bytes that hold their anchors often: whatever the
// block size, with the blocks scanned on threads or where they are read, every count and kept offset is
// that of a comparison at every offset. The bytes' few values make the anchors' pairs of bytes meet in
// every combination, which the scan's table must not mistake for an anchor's.
TEST(PatternSearch, ManyPatternsWithWildcardsFindWhatAComparisonAtEveryOffsetFinds) {
  for (const uint32_t seed : {1u, 2u, 3u}) {
    uint32_t state = seed;
    const auto next = [&state] {
      state = state * 1103515245u + 12345u;
      return state >> 16;
    };
    const uint8_t common[] = {0x8B, 0x45, 0x89, 0x4D, 0xE8, 0x85, 0xC0, 0x74, 0x00, 0xFF};
    std::string file(20000, '\0');
    for (char& byte : file)
      byte = static_cast<char>(next() % 4 == 0 ? next() % 256 : common[next() % std::size(common)]);
    std::vector<TPattern> patterns;
    for (int p = 0; p < 150; ++p) {
      const std::size_t length = p % 10 == 0 ? 1 + next() % 3 : 4 + next() % 28;
      const std::size_t start = next() % (file.size() - length);
      TPattern pattern;
      pattern.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(start),
                           file.begin() + static_cast<std::ptrdiff_t>(start + length));
      const std::size_t only = next() % length;
      for (std::size_t i = 0; i < length; ++i) {
        const bool exact = p % 7 == 3 ? i == only : next() % 5 < 3;
        pattern.exact.push_back(exact ? 1 : 0);
      }
      if (p % 11 == 5) pattern.bytes[only] ^= 0x5A;  // seldom or never there
      patterns.push_back(pattern);
      if (p % 13 == 0) patterns.push_back(pattern);  // the same pattern twice
    }
    const TSearchRange ranges[] = {{0, 6000}, {6100, 13000}, {13000, 20000}};
    std::vector<TOffsets> expected(patterns.size());
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      for (const TSearchRange& range : ranges) {
        for (uint64_t at = range.begin; at + patterns[p].Size() <= range.end; ++at) {
          if (patterns[p].MatchesAt(reinterpret_cast<const uint8_t*>(file.data()) + at))
            expected[p].push_back(at);
        }
      }
    }
    for (const std::size_t blockBytes : {1u, 5u, 64u, 1000u, 4096u, 1u << 20}) {
      TMemoryByteSource source(file);
      TPatternSearch search(blockBytes, 100000);
      for (const TPattern& pattern : patterns) search.Add(pattern);
      TComparisonProgress progress;
      ASSERT_TRUE(search.Run(source, ranges, progress));
      EXPECT_EQ(progress.bytesDone.load(), 6000u + 6900u + 7000u);
      for (std::size_t p = 0; p < patterns.size(); ++p) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", block " + std::to_string(blockBytes) + ", pattern " +
                     FindPatternTextOf(patterns[p]));
        EXPECT_EQ(search.MatchesOf(p).offsets, expected[p]);
        EXPECT_EQ(search.MatchesOf(p).count, expected[p].size());
      }
    }
  }
}

// A block whose anchors' pairs meet at most positions: one thread scans it in stripes side by side and
// compares its hits in batches, many batches here. Every count and every kept offset is still that of a
// comparison at every offset, the lowest kept also where only a few are.
TEST(PatternSearch, ABlockFullOfHitsGivesEveryMatchAndKeepsTheLowest) {
  uint32_t state = 7;
  std::string file(200000, '\0');
  for (char& byte : file) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>((state >> 16) % 3 == 0 ? 0x8B : 0x45);
  }
  const std::vector<TPattern> patterns = {PatternOf("8B 45 45 8B"), PatternOf("45 ?? 8B 45 45"),
                                          PatternOf("8B 8B 8B ?? 45"), PatternOf("45 45 45 45 45 45"),
                                          PatternOf("8B ?? ?? 8B 45 8B 45")};
  for (const std::size_t kept : {std::size_t{3}, std::size_t{1000000}}) {
    TMemoryByteSource source(file);
    TPatternSearch search(1 << 20, kept);
    for (const TPattern& pattern : patterns) search.Add(pattern);
    const TSearchRange range{0, file.size()};
    TComparisonProgress progress;
    ASSERT_TRUE(search.Run(source, {&range, 1}, progress));
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      TOffsets expected;
      for (uint64_t at = 0; at + patterns[p].Size() <= file.size(); ++at) {
        if (patterns[p].MatchesAt(reinterpret_cast<const uint8_t*>(file.data()) + at)) expected.push_back(at);
      }
      ASSERT_GT(expected.size(), 2000u);
      EXPECT_EQ(search.MatchesOf(p).count, expected.size()) << "pattern " << p << ", kept " << kept;
      expected.resize(std::min(expected.size(), kept));
      EXPECT_EQ(search.MatchesOf(p).offsets, expected) << "pattern " << p << ", kept " << kept;
    }
  }
}

// Bytes in memory whose other readers note each read with the reader and the thread that made it.
class TNotedReadersSource : public IByteSource {
 public:
  struct TRead {
    int reader;
    std::thread::id thread;
    uint64_t offset;
    std::size_t count;
  };
  struct TLog {
    std::mutex mutex;
    std::vector<TRead> reads;
    int readers = 0;
  };

  TNotedReadersSource(const std::string& bytes, TLog& log) : TNotedReadersSource(bytes, log, 0) {}

  std::size_t BytesAt(uint64_t offset, uint8_t* bytes, std::size_t count) override {
    {
      const std::lock_guard<std::mutex> lock(log_.mutex);
      log_.reads.push_back({reader_, std::this_thread::get_id(), offset, count});
    }
    return memory_.BytesAt(offset, bytes, count);
  }

  std::unique_ptr<IByteSource> AnotherReader() override {
    const std::lock_guard<std::mutex> lock(log_.mutex);
    return std::unique_ptr<IByteSource>(new TNotedReadersSource(bytes_, log_, ++log_.readers));
  }

 private:
  TNotedReadersSource(const std::string& bytes, TLog& log, int reader)
      : bytes_(bytes), memory_(bytes), log_(log), reader_(reader) {}

  const std::string& bytes_;
  TMemoryByteSource memory_;
  TLog& log_;
  int reader_;
};

// The first block is read where the search runs; the others on the threads, each thread with a reader of
// its own and never another's, every byte of the range read and each match found as where read alone.
TEST(PatternSearch, TheThreadsReadTheBlocksEachWithAReaderOfItsOwn) {
  std::string file(300000, '\x90');
  for (std::size_t at = 17; at + 3 <= file.size(); at += 4093) file.replace(at, 3, "\x8B\x45\xFC");
  TNotedReadersSource::TLog log;
  TNotedReadersSource source(file, log);
  TThreadPool threads(StdThreadWaits(), kSearchThreadsAtMost);
  TPatternSearch search(4096, 1000, &threads);
  const std::size_t load = search.Add(PatternOf("8B 45 FC"));
  const TSearchRange range{5, file.size() - 5};
  TComparisonProgress progress;
  ASSERT_TRUE(search.Run(source, {&range, 1}, progress));

  TOffsets expected;
  for (uint64_t at = 17; at + 3 <= range.end; at += 4093) expected.push_back(at);
  EXPECT_EQ(search.MatchesOf(load).offsets, expected);
  EXPECT_EQ(progress.bytesDone.load(), range.end - range.begin);
  std::map<int, std::set<std::thread::id>> threadsOf;
  std::map<std::thread::id, std::set<int>> readersOf;
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (const TNotedReadersSource::TRead& read : log.reads) {
    threadsOf[read.reader].insert(read.thread);
    readersOf[read.thread].insert(read.reader);
    spans.emplace_back(read.offset, read.offset + read.count);
  }
  for (const auto& [thread, readers] : readersOf) EXPECT_EQ(readers.size(), 1u);
  ASSERT_EQ(log.reads.front().reader, 0);
  EXPECT_EQ(log.reads.front().thread, std::this_thread::get_id());
  EXPECT_EQ(
      std::count_if(log.reads.begin(), log.reads.end(), [](const auto& read) { return read.reader == 0; }), 1)
      << "the source itself read once, for the first block";
  EXPECT_GT(threadsOf.size(), 2u);
  for (const auto& [reader, readingThreads] : threadsOf) {
    EXPECT_EQ(readingThreads.size(), 1u) << "reader " << reader;
    EXPECT_EQ(readingThreads.count(std::this_thread::get_id()), reader == 0 ? 1u : 0u) << "reader " << reader;
  }
  std::sort(spans.begin(), spans.end());
  uint64_t readTo = range.begin;
  for (const auto& [begin, end] : spans) {
    EXPECT_LE(begin, readTo) << "a gap before " << begin;
    readTo = std::max(readTo, end);
  }
  EXPECT_EQ(readTo, range.end);
}

// A port's searches share one set of threads: each search, one after another on them, finds what a
// comparison at every offset finds, also after one of them was cancelled with blocks still being scanned,
// and after one ended on a file error.
TEST(PatternSearch, SearchesSharingThreadsFindWhatEachFindsAlone) {
  uint32_t state = 11;
  std::string file(1 << 20, '\0');
  for (char& byte : file) {
    state = state * 1103515245u + 12345u;
    const uint8_t values[] = {0x8B, 0x45, 0xE8, 0x00, 0xC3};
    byte = static_cast<char>(values[(state >> 16) % 5]);
  }
  const std::vector<std::vector<TPattern>> searches = {
      {PatternOf("8B 45 E8 00"), PatternOf("C3 ?? ?? 8B 45")},
      {PatternOf("E8 ?? ?? ?? ?? C3"), PatternOf("00 00 00 8B")},
      {PatternOf("45 45 45 C3 ?? 8B")}};
  const TSearchRange whole{0, file.size()};
  const auto expectedOf = [&](const TPattern& pattern) {
    TOffsets offsets;
    for (uint64_t at = 0; at + pattern.Size() <= file.size(); ++at) {
      if (pattern.MatchesAt(reinterpret_cast<const uint8_t*>(file.data()) + at)) offsets.push_back(at);
    }
    return offsets;
  };
  TThreadPool threads(StdThreadWaits(), kSearchThreadsAtMost);
  for (int round = 0; round < 2; ++round) {
    for (const std::vector<TPattern>& patterns : searches) {
      TMemoryByteSource source(file);
      TPatternSearch search(4096, 1000000, &threads);
      for (const TPattern& pattern : patterns) search.Add(pattern);
      TComparisonProgress progress;
      ASSERT_TRUE(search.Run(source, {&whole, 1}, progress));
      for (std::size_t p = 0; p < patterns.size(); ++p) {
        const TOffsets expected = expectedOf(patterns[p]);
        EXPECT_EQ(search.MatchesOf(p).count, expected.size()) << "round " << round << ", " << p;
        EXPECT_EQ(search.MatchesOf(p).offsets, expected) << "round " << round << ", " << p;
      }
    }
    // Cancelled after a few blocks were handed to the threads, then a read that fails.
    TRecordingSource cancelled(file);
    TPatternSearch stopped(4096, 1000000, &threads);
    stopped.Add(PatternOf("8B 45"));
    TComparisonProgress progress;
    cancelled.afterRead = [&] { progress.cancelled = cancelled.reads.size() >= 5; };
    EXPECT_FALSE(stopped.Run(cancelled, {&whole, 1}, progress));
    TFakeFileSystem fileSystem;
    fileSystem.files["C:\\new.dll"] = file;
    fileSystem.FailReadingAt("C:\\new.dll", 20000, SystemError::kAccessDenied);
    TFileByteSource failing(fileSystem, "C:\\new.dll");
    TPatternSearch failed(4096, 1000000, &threads);
    failed.Add(PatternOf("8B 45"));
    TComparisonProgress failedProgress;
    EXPECT_THROW(failed.Run(failing, {&whole, 1}, failedProgress), EFileOperationError);
  }
}

}  // namespace
