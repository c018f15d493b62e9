#include "core/port/ByteStatistics.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

std::string BytesOf(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

TPattern ExactPattern(const std::string& bytes) {
  TPattern pattern;
  pattern.bytes.assign(bytes.begin(), bytes.end());
  pattern.exact.assign(bytes.size(), 1);
  return pattern;
}

// A compiler's padding is made of bytes that code at large holds seldom: a file full of it makes it the
// common sequence there, and a pair the file never holds together the rare one, even of common bytes.
TEST(ByteStatistics, TheFileSampledDecidesWhatIsRareTogether) {
  const std::string padding = BytesOf({0x8D, 0xB4, 0x26, 0x00, 0x00, 0x00, 0x00});
  std::string sample;
  for (int i = 0; i < 20000; ++i) sample += padding + BytesOf({0x8B, 0x45, 0x08, 0xC3});
  const auto* data = reinterpret_cast<const uint8_t*>(sample.data());
  const TPattern pattern = ExactPattern(padding + BytesOf({0x8B, 0x45, 0x45, 0x8B}));
  const TByteStatistics sampled(data, sample.size());
  const TByteStatistics unsampled(data, 0);

  // Code at large: the padding's three bytes together look rarer than the common bytes that follow.
  EXPECT_LT(unsampled.ExactShare(pattern, 0, 3), unsampled.ExactShare(pattern, 7, 3));
  // This file: the padding is everywhere, "45 45" never.
  EXPECT_GT(sampled.ExactShare(pattern, 0, 3), 100 * sampled.ExactShare(pattern, 7, 3));
  EXPECT_NEAR(sampled.ExactShare(pattern, 0, 3), 1.0 / 11, 0.01);
  // A wildcard leaves its byte out, and with it the pair it begins.
  TPattern wildcarded = pattern;
  wildcarded.exact[8] = 0;
  EXPECT_NEAR(sampled.ExactShare(wildcarded, 7, 3), sampled.ByteShare(0x8B) * sampled.ByteShare(0x45), 1e-12);
}

}  // namespace
