/*
 * Reads from the file, then lays the held bytes over the part of the result they overlap.
 */
#include "core/patch/OverlayByteSource.h"

#include <algorithm>
#include <cstring>

std::size_t TOverlayByteSource::BytesAt(uint64_t offset, uint8_t* bytes, std::size_t count) {
  const std::size_t got = file_.BytesAt(offset, bytes, count);
  const uint64_t from = std::max(offset, offset_);
  // Clipped to the bytes got, so the overlay never lengthens a read.
  const uint64_t to = std::min(offset + got, offset_ + bytes_.size());
  if (from < to) {
    std::memcpy(bytes + (from - offset), bytes_.data() + (from - offset_),
                static_cast<std::size_t>(to - from));
  }
  return got;
}
