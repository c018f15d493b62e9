/*
 * Reads two files ahead in step through a ring of blocks that a thread pool fills and compares.
 * Next hands out the whole ring on its first call, and later hands the block taken last back for
 * the next offset, so blocks are taken in file order whichever is read first. handed_ and taken_
 * count blocks without wrapping; their remainder by the ring's size gives the place in it.
 */
#include "core/port/BlockPairs.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/PagePlace.h"
#include "core/compare/ChangeFinder.h"

// A block size of 0 is raised to 1: a file's end is told by a read shorter than the block, which
// could never happen with 0.
TBlockPairs::TBlockPairs(IByteSource& older, IByteSource& newer, uint64_t offset, std::size_t blockBytes,
                         TThreadPool& threads)
    : threads_(threads),
      olderReaders_(older, threads.Count()),
      newerReaders_(newer, threads.Count()),
      blockBytes_(std::max<std::size_t>(blockBytes, 1)),
      nextOffset_(offset),
      blocks_(threads.Count() + 2) {}

TBlockPairs::~TBlockPairs() {
  for (std::size_t i = taken_; i < handed_; ++i) threads_.WaitFor(blocks_[i % blocks_.size()].task);
}

// The task keeps a reference to the block, so blocks_ must not be resized once blocks are handed
// out. The two extra pages leave room to start the data at the file's offset within a page.
void TBlockPairs::Hand(TBlock& block) {
  block.offset = nextOffset_;
  for (TSide* side : {&block.older, &block.newer}) {
    if (side->storage.empty()) side->storage.resize(blockBytes_ + 2 * kPageBytes);
    side->data = AtFileOffsetInPage(side->storage.data(), block.offset);
  }
  block.task.run = [this, &block](std::size_t thread) { ReadOn(block, thread); };
  threads_.Hand(block.task);
  nextOffset_ += blockBytes_;
  ++handed_;
}

void TBlockPairs::ReadOn(TBlock& block, std::size_t thread) {
  const auto read = [&](TSide& side, TThreadReaders& readers) {
    side.failure = nullptr;
    try {
      side.size = readers.BytesAt(thread, block.offset, reinterpret_cast<uint8_t*>(side.data), blockBytes_);
    } catch (...) {
      side.size = 0;
      // Kept for Next to raise on the caller's thread; the other side is still read.
      side.failure = std::current_exception();
    }
  };
  read(block.older, olderReaders_);
  read(block.newer, newerReaders_);
  block.same = !block.older.failure && !block.newer.failure && block.older.size == block.newer.size &&
               !BytesDiffer(reinterpret_cast<const uint8_t*>(block.older.data),
                            reinterpret_cast<const uint8_t*>(block.newer.data), block.older.size);
}

std::string_view TBlockPairs::Take(TSide& side, bool& ended) const {
  // Tested before the failure, so an error read ahead past the end is dropped.
  if (ended) return {};
  if (side.failure) std::rethrow_exception(std::exchange(side.failure, nullptr));
  ended = side.size < blockBytes_;
  return {side.data, side.size};
}

TBlockPairs::TPair TBlockPairs::Next() {
  if (handed_ == 0) {
    for (TBlock& block : blocks_) Hand(block);
  } else if (!olderEnded_ || !newerEnded_) {
    // The block taken last, its views given up now.
    Hand(blocks_[(taken_ - 1) % blocks_.size()]);
  }
  if (olderEnded_ && newerEnded_) return {};
  TBlock& block = blocks_[taken_ % blocks_.size()];
  threads_.WaitFor(block.task);
  // Counted before Take can throw, so the destructor waits only for blocks not yet waited for.
  ++taken_;
  const bool eitherEndedBefore = olderEnded_ || newerEnded_;
  TPair pair;
  pair.older = Take(block.older, olderEnded_);
  pair.newer = Take(block.newer, newerEnded_);
  pair.same = block.same && !eitherEndedBefore;
  return pair;
}
