/*
 * Counts the single bytes and adjacent pairs of a sample and blends them with the shares of code
 * at large. The constructor does all the counting; the share methods only read the tables, and
 * ExactShare chains the other two along a pattern.
 */
#include "core/port/ByteStatistics.h"

#include <algorithm>

#include "core/port/CodeByteFrequency.h"

TByteStatistics::TByteStatistics(const uint8_t* data, std::size_t size) : pairs_(65536, 0) {
  double total = 0;
  for (const uint32_t frequency : kCodeByteFrequency) total += frequency;
  for (std::size_t value = 0; value < 256; ++value) codeShares_[value] = kCodeByteFrequency[value] / total;
  for (std::size_t i = 0; i < size; ++i) ++bytes_[data[i]];
  for (std::size_t i = 0; i + 1 < size; ++i) ++pairs_[unsigned{data[i]} | unsigned{data[i + 1]} << 8];
  bytePositions_ = static_cast<double>(size);
  pairPositions_ = static_cast<double>(size == 0 ? 0 : size - 1);
}

// A value missing from a 4096-byte sample, with a share of 0.01 in code, gets 40.96 / 8192 =
// 0.005.
double TByteStatistics::ByteShare(uint8_t value) const noexcept {
  return (bytes_[value] + kPriorPositions * codeShares_[value]) / (bytePositions_ + kPriorPositions);
}

// The prior for a pair is the product of its bytes' shares, as if they occurred independently.
double TByteStatistics::PairShare(uint8_t first, uint8_t second) const noexcept {
  return (pairs_[unsigned{first} | unsigned{second} << 8] +
          kPriorPositions * codeShares_[first] * codeShares_[second]) /
         (pairPositions_ + kPriorPositions);
}

// For exact A and B, a wildcard, then exact C, this is share(A) * share(AB) / share(A) * share(C).
// A range without exact bytes gives 1.
double TByteStatistics::ExactShare(const TPattern& pattern, std::size_t from,
                                   std::size_t count) const noexcept {
  double share = 1;
  const std::size_t end = std::min(pattern.Size(), from + count);
  for (std::size_t i = from; i < end; ++i) {
    if (pattern.exact[i] == 0) continue;
    const uint8_t value = pattern.bytes[i];
    if (i > from && pattern.exact[i - 1] != 0) {
      const uint8_t before = pattern.bytes[i - 1];
      // The two shares have different denominators, so the quotient can come out slightly above 1.
      share *= std::min(1.0, PairShare(before, value) / ByteShare(before));
    } else {
      share *= ByteShare(value);
    }
  }
  return share;
}
