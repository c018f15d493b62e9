// Two files read side by side from one offset to the end of both, in blocks, for a comparison: the blocks
// are read on a pool's threads, each thread with readers of its own (TThreadReaders), which also tell
// whether a block's two sides hold the same bytes; they come back in the order of the files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/ByteSource.h"
#include "core/ThreadPool.h"
#include "core/ThreadReaders.h"

class TBlockPairs {
 public:
  struct TPair {
    // At the same offset: a side is shorter at its file's end, and empty past it.
    std::string_view older;
    std::string_view newer;
    bool same = false;  // as many bytes on both sides, and equal
  };

  // The sources and the threads must outlive the pairs.
  TBlockPairs(IByteSource& older, IByteSource& newer, uint64_t offset, std::size_t blockBytes,
              TThreadPool& threads);
  // Waits for the blocks still being read.
  ~TBlockPairs();
  TBlockPairs(const TBlockPairs&) = delete;
  TBlockPairs& operator=(const TBlockPairs&) = delete;

  // The next pair, both sides empty once both files have ended; the views hold until the next call. An
  // error reading a side is raised here, in the order of the file, unless that side has ended before.
  TPair Next();
  // Whether either file has ended, with the pair last given or before.
  bool EitherEnded() const noexcept { return olderEnded_ || newerEnded_; }

 private:
  struct TSide {
    std::vector<char> storage;
    char* data = nullptr;
    std::size_t size = 0;
    std::exception_ptr failure;
  };
  struct TBlock {
    uint64_t offset = 0;
    TSide older;
    TSide newer;
    bool same = false;
    TThreadPool::TTask task;
  };

  void Hand(TBlock& block);
  void ReadOn(TBlock& block, std::size_t thread);
  // The side's bytes of this block, empty once its file has ended; raises its failure.
  std::string_view Take(TSide& side, bool& ended) const;

  TThreadPool& threads_;
  TThreadReaders olderReaders_;
  TThreadReaders newerReaders_;
  std::size_t blockBytes_;
  uint64_t nextOffset_;
  std::vector<TBlock> blocks_;
  std::size_t handed_ = 0;
  std::size_t taken_ = 0;
  bool olderEnded_ = false;
  bool newerEnded_ = false;
};
