// How often bytes occur together in the file searched, counted in a sample of it: a pattern's anchor is
// chosen where its bytes are rare together in this file, which the share of each byte alone in code at
// large does not tell (a compiler's padding, "8D B4 26 00 00 00 00", is made of bytes each seldom seen).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/port/Pattern.h"

class TByteStatistics {
 public:
  // Counted over `size` bytes at `data`; the shares of code at large (kCodeByteFrequency) weigh as much as
  // kPriorPositions positions of it, so that a small sample leans on them and a value the sample lacks is
  // rare, not absent.
  TByteStatistics(const uint8_t* data, std::size_t size);

  double ByteShare(uint8_t value) const noexcept;
  double PairShare(uint8_t first, uint8_t second) const noexcept;
  // The share of positions where the exact bytes among the pattern's [from, from + count) all are, each
  // exact byte after another taken as the pair's share given the byte before.
  double ExactShare(const TPattern& pattern, std::size_t from, std::size_t count) const noexcept;

  static constexpr double kPriorPositions = 4096;

 private:
  std::array<double, 256> codeShares_{};
  std::array<uint32_t, 256> bytes_{};
  std::vector<uint32_t> pairs_;  // by first | second << 8
  double bytePositions_ = 0;
  double pairPositions_ = 0;
};
