/*
 * Routes each thread's reads to its own reader, or to the shared source under a mutex.
 */
#include "core/ThreadReaders.h"

TThreadReaders::TThreadReaders(IByteSource& source, std::size_t threads) : source_(source) {
  for (std::size_t i = 0; i < threads; ++i) own_.push_back(source.AnotherReader());
}

std::size_t TThreadReaders::BytesAt(std::size_t thread, uint64_t offset, uint8_t* bytes, std::size_t count) {
  // No lock here: each index must be used by one thread at a time.
  if (IByteSource* const own = own_[thread].get()) return own->BytesAt(offset, bytes, count);
  const std::lock_guard<std::mutex> lock(sharedSource_);
  return source_.BytesAt(offset, bytes, count);
}
