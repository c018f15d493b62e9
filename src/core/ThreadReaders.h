// One source read by several threads at once: each thread through a reader of its own where the source has
// them (IByteSource::AnotherReader), else through the source itself, one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/ByteSource.h"

class TThreadReaders {
 public:
  // Readers for threads [0, threads); the source must outlive them.
  TThreadReaders(IByteSource& source, std::size_t threads);

  // As IByteSource::BytesAt, on the thread given.
  std::size_t BytesAt(std::size_t thread, uint64_t offset, uint8_t* bytes, std::size_t count);

 private:
  IByteSource& source_;
  std::vector<std::unique_ptr<IByteSource>> own_;
  std::mutex sharedSource_;
};
