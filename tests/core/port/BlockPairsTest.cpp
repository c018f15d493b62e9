#include "core/port/BlockPairs.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "core/port/PatternSearch.h"

namespace {

// Bytes in memory, each reader of them its own, that fail a read reaching `failAt` (within the bytes or
// past their end).
class TFailingSource : public IByteSource {
 public:
  TFailingSource(std::string bytes, std::optional<uint64_t> failAt)
      : bytes_(std::move(bytes)), failAt_(failAt) {}

  std::size_t BytesAt(uint64_t offset, uint8_t* bytes, std::size_t count) override {
    if (failAt_ && offset + count > *failAt_) throw EFileOperationError("Cannot read file \"x\".", 33);
    if (offset >= bytes_.size()) return 0;
    const std::size_t got = std::min(count, bytes_.size() - static_cast<std::size_t>(offset));
    bytes_.copy(reinterpret_cast<char*>(bytes), got, static_cast<std::size_t>(offset));
    return got;
  }

  std::unique_ptr<IByteSource> AnotherReader() override {
    return std::make_unique<TFailingSource>(bytes_, failAt_);
  }

 private:
  std::string bytes_;
  std::optional<uint64_t> failAt_;
};

std::string BytesOfSize(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) % 251);
  return bytes;
}

struct TPairsCase {
  const char* what;
  std::size_t olderSize, newerSize;
  std::vector<std::size_t> changedAt;  // in the newer, of the bytes both have
  std::optional<uint64_t> olderFailsAt, newerFailsAt;
  bool raises;
};

// Both files come back whole and in order from the offset, each pair with whether it is the same, a side
// empty once its file has ended, and a failing read raised in its place unless its side had ended.
TEST(BlockPairs, BothFilesComeBackInOrderEachPairSaidSameOrNot) {
  constexpr std::size_t kBlock = 1000;
  constexpr std::size_t kFrom = 300;
  const TPairsCase cases[] = {
      {"equal", 20300, 20300, {}, {}, {}, false},
      {"changes in three blocks", 20300, 20300, {300, 5999, 6000, 19999}, {}, {}, false},
      {"the older shorter", 2800, 4400, {1000}, {}, {}, false},
      {"the newer shorter, ending on a block", 9300, 3300, {}, {}, {}, false},
      {"the newer failing", 20300, 20300, {}, {}, 7500, true},
      {"the older failing past its end", 2800, 9000, {}, 4000, {}, false},
  };
  TThreadPool threads(StdThreadWaits(), kSearchThreadsAtMost);
  for (const TPairsCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string older = BytesOfSize(c.olderSize);
    std::string newer = BytesOfSize(c.newerSize);
    for (const std::size_t at : c.changedAt) newer[at] = static_cast<char>(~newer[at]);
    TFailingSource olderSource(older, c.olderFailsAt);
    TFailingSource newerSource(newer, c.newerFailsAt);
    TBlockPairs pairs(olderSource, newerSource, kFrom, kBlock, threads);
    std::string olderRead, newerRead;
    bool raised = false;
    for (std::size_t at = kFrom;; at += kBlock) {
      TBlockPairs::TPair pair;
      try {
        pair = pairs.Next();
      } catch (const EFileOperationError&) {
        raised = true;
        EXPECT_TRUE(at <= *c.newerFailsAt && *c.newerFailsAt < at + kBlock)
            << "raised at the block of " << at;
        break;
      }
      if (pair.older.empty() && pair.newer.empty()) break;
      EXPECT_EQ(pair.older, std::string_view(older).substr(std::min(at, older.size()), kBlock));
      EXPECT_EQ(pair.newer, std::string_view(newer).substr(std::min(at, newer.size()), kBlock));
      EXPECT_EQ(pair.same, pair.older == pair.newer) << "at " << at;
      olderRead += pair.older;
      newerRead += pair.newer;
    }
    EXPECT_EQ(raised, c.raises);
    if (!c.raises) {
      EXPECT_EQ(olderRead, older.substr(kFrom));
      EXPECT_EQ(newerRead, newer.substr(kFrom));
    }
  }
}

// Given up after its first pair, with blocks still being read: it waits for them before they go.
TEST(BlockPairs, GivenUpWithBlocksInFlight) {
  TThreadPool threads(StdThreadWaits(), kSearchThreadsAtMost);
  const std::string bytes = BytesOfSize(64 * 1024);
  for (int round = 0; round < 20; ++round) {
    TFailingSource older(bytes, std::nullopt), newer(bytes, std::nullopt);
    TBlockPairs pairs(older, newer, 0, 512, threads);
    EXPECT_TRUE(pairs.Next().same);
  }
}

}  // namespace
