#include "core/compare/ChangeFinder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr uint64_t kLowBits = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

uint64_t WordAt(const uint8_t* bytes) noexcept {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The index of the first byte of a non-zero word that is not zero: the lowest in memory.
std::size_t FirstNonZeroByte(uint64_t word) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(word)) / 8;
  } else {
    return static_cast<std::size_t>(std::countl_zero(word)) / 8;
  }
}

// A difference this near is found by the words alone. A longer equal span goes a chunk at a time by a test
// that says only whether a chunk differs, and the words then find where.
constexpr std::size_t kNearBytes = 64;
constexpr std::size_t kEqualChunkBytes = 16 * 1024;
constexpr std::size_t kStrideBytes = 64;

// The first index in [i, end) where the bytes differ, or `end`; four words a step.
std::size_t FirstDifferenceByWords(const uint8_t* older, const uint8_t* newer, std::size_t i,
                                   std::size_t end) {
  while (i + 32 <= end) {
    const uint64_t x0 = WordAt(older + i) ^ WordAt(newer + i);
    const uint64_t x1 = WordAt(older + i + 8) ^ WordAt(newer + i + 8);
    const uint64_t x2 = WordAt(older + i + 16) ^ WordAt(newer + i + 16);
    const uint64_t x3 = WordAt(older + i + 24) ^ WordAt(newer + i + 24);
    if ((x0 | x1 | x2 | x3) != 0) {
      if (x0) return i + FirstNonZeroByte(x0);
      if (x1) return i + 8 + FirstNonZeroByte(x1);
      if (x2) return i + 16 + FirstNonZeroByte(x2);
      return i + 24 + FirstNonZeroByte(x3);
    }
    i += 32;
  }
  while (i < end && older[i] == newer[i]) ++i;
  return i;
}

// Whether the bytes differ anywhere in the first `count`: a stride of words at a time, one branch each.
// Not memcmp, which some C libraries the program runs on take a byte at a time.
bool Differ(const uint8_t* older, const uint8_t* newer, std::size_t count) noexcept {
  std::size_t i = 0;
  for (; i + kStrideBytes <= count; i += kStrideBytes) {
    uint64_t difference = 0;
    for (std::size_t k = 0; k < kStrideBytes; k += 8)
      difference |= WordAt(older + i + k) ^ WordAt(newer + i + k);
    if (difference != 0) return true;
  }
  return FirstDifferenceByWords(older, newer, i, count) < count;
}

// The first index from `i` where the bytes differ, or `count`.
std::size_t FirstDifference(const uint8_t* older, const uint8_t* newer, std::size_t i, std::size_t count) {
  const std::size_t nearEnd = std::min(count, i + kNearBytes);
  i = FirstDifferenceByWords(older, newer, i, nearEnd);
  if (i < nearEnd) return i;
  while (i < count) {
    const std::size_t chunk = std::min(kEqualChunkBytes, count - i);
    if (Differ(older + i, newer + i, chunk)) return FirstDifferenceByWords(older, newer, i, i + chunk);
    i += chunk;
  }
  return count;
}

// The first index from `i` where the bytes are equal, or `count`: a zero byte of the words' difference.
std::size_t FirstEqual(const uint8_t* older, const uint8_t* newer, std::size_t i, std::size_t count) {
  while (i + 8 <= count) {
    const uint64_t x = WordAt(older + i) ^ WordAt(newer + i);
    // The lowest marked byte is exactly the lowest zero byte; marks above it may be false.
    const uint64_t zeroBytes = (x - kLowBits) & ~x & kHighBits;
    if constexpr (std::endian::native == std::endian::little) {
      if (zeroBytes != 0) return i + FirstNonZeroByte(zeroBytes);
    } else {
      if (zeroBytes != 0) break;
    }
    i += 8;
  }
  while (i < count && older[i] != newer[i]) ++i;
  return i;
}

}  // namespace

bool BytesDiffer(const uint8_t* older, const uint8_t* newer, std::size_t count) noexcept {
  return FirstDifference(older, newer, 0, count) < count;
}

void TChangeFinder::Extend(const uint8_t* older, const uint8_t* newer, std::size_t count) {
  const std::size_t shown = run_.ShownCount();
  if (shown < kShownBytesAtMost) {
    const std::size_t taken = std::min(count, kShownBytesAtMost - shown);
    if (older) std::memcpy(run_.older.data() + shown, older, taken);
    if (newer) std::memcpy(run_.newer.data() + shown, newer, taken);
  }
  sink_.ChangedBytes(run_.offset + run_.length, older, newer, count);
  run_.length += count;
}

void TChangeFinder::EndRun() {
  if (!inRun_) return;
  inRun_ = false;
  sink_.ChangeFound(run_);
}

void TChangeFinder::Compare(const uint8_t* older, const uint8_t* newer, std::size_t count) {
  std::size_t i = 0;
  while (i < count) {
    if (!inRun_) {
      i = FirstDifference(older, newer, i, count);
      if (i == count) break;
      run_ = TChange{};
      run_.offset = offset_ + i;
      inRun_ = true;
    }
    const std::size_t end = FirstEqual(older, newer, i, count);
    Extend(older + i, newer + i, end - i);
    if (end < count) EndRun();
    i = end;
  }
  offset_ += count;
}

void TChangeFinder::Same(std::size_t count) {
  if (count == 0) return;
  EndRun();
  offset_ += count;
}

void TChangeFinder::OnlyOne(const uint8_t* bytes, std::size_t count, TChangeKind kind) {
  if (count == 0) return;
  if (inRun_ && run_.kind != kind) EndRun();
  if (!inRun_) {
    run_ = TChange{};
    run_.offset = offset_;
    run_.kind = kind;
    inRun_ = true;
  }
  Extend(kind == TChangeKind::CutOff ? bytes : nullptr, kind == TChangeKind::Added ? bytes : nullptr, count);
  offset_ += count;
}

void TChangeFinder::Finish() { EndRun(); }
