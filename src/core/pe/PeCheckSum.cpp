#include "core/pe/PeCheckSum.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr uint64_t kFieldBytes = 4;

uint64_t Folded(uint64_t sum) noexcept {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum;
}

// The bytes' share of the word sum, the first byte at an odd file offset when `odd`. Since 2^16 leaves 1
// modulo 0xFFFF, 32-bit little-endian pieces sum to the same folded value as their two 16-bit words.
uint64_t WordSumOf(const uint8_t* bytes, std::size_t count, bool odd) noexcept {
  uint64_t sum = 0;
  std::size_t i = 0;
  if (odd && count > 0) sum += uint64_t{bytes[i++]} << 8;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= count; i += 8) {
      uint64_t eight;
      std::memcpy(&eight, bytes + i, sizeof eight);
      sum += (eight & 0xFFFFFFFF) + (eight >> 32);
    }
  }
  for (; i + 1 < count; i += 2) sum += bytes[i] | uint64_t{bytes[i + 1]} << 8;
  if (i < count) sum += bytes[i];
  return sum;
}

}  // namespace

void TPeCheckSum::Update(const uint8_t* bytes, std::size_t count) noexcept {
  std::size_t i = 0;
  while (i < count) {
    const uint64_t at = position_ + i;
    if (at >= fieldAt_ && at < fieldAt_ + kFieldBytes) {
      i += static_cast<std::size_t>(std::min<uint64_t>(fieldAt_ + kFieldBytes - at, count - i));
      continue;
    }
    std::size_t piece = count - i;
    if (at < fieldAt_) piece = static_cast<std::size_t>(std::min<uint64_t>(piece, fieldAt_ - at));
    sum_ = Folded(sum_ + WordSumOf(bytes + i, piece, at % 2 != 0));
    i += piece;
  }
  position_ += count;
}

uint32_t TPeCheckSum::Value() const noexcept { return static_cast<uint32_t>(Folded(sum_) + position_); }
