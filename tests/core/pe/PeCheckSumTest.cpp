#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pe/PeCheckSum.h"

namespace {

std::vector<uint8_t> BytesOf(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (const int value : values) bytes.push_back(static_cast<uint8_t>(value));
  return bytes;
}

uint32_t CheckSumOf(const std::vector<uint8_t>& bytes, uint64_t fieldAt) {
  TPeCheckSum checkSum(fieldAt);
  checkSum.Update(bytes.data(), bytes.size());
  return checkSum.Value();
}

// Word by word as the definition reads, the carry folded back at every step.
uint32_t ReferenceCheckSumOf(std::vector<uint8_t> bytes, uint64_t fieldAt) {
  const auto length = static_cast<uint32_t>(bytes.size());
  for (uint64_t i = fieldAt; i < fieldAt + 4 && i < bytes.size(); ++i) bytes[static_cast<std::size_t>(i)] = 0;
  if (bytes.size() % 2) bytes.push_back(0);
  uint32_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    sum += static_cast<uint32_t>(bytes[i] | bytes[i + 1] << 8);
    if (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return sum + length;
}

TEST(PeCheckSum, KnownValuesWorkedByHand) {
  struct TCase {
    std::vector<uint8_t> bytes;
    uint64_t fieldAt;
    uint32_t checkSum;
  } const cases[] = {
      // 0x0201 + 0x0403 + (field) 0 + 0 + 0x00FF (odd last byte padded) = 0x0703, + length 9.
      {BytesOf({0x01, 0x02, 0x03, 0x04, 0xAA, 0xBB, 0xCC, 0xDD, 0xFF}), 4, 0x070C},
      // 0xFFFF + 0x0002 = 0x10001, the carry folded back: 0x0002, + length 8.
      {BytesOf({0xFF, 0xFF, 0x02, 0x00, 0x11, 0x22, 0x33, 0x44}), 4, 0x000A},
      // A field at an odd offset zeroes bytes 1 to 4: 0x0010 + 0 + 0x6000 + 0x0070, + length 7.
      {BytesOf({0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70}), 1, 0x6087},
      // 3 × 0xFFFF = 0x2FFFD, folded 0xFFFF, + length 6 carries into the upper half.
      {BytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 100, 0x10005},
      // The field cut by the file's end.
      {BytesOf({0x34, 0x12, 0x99}), 2, 0x1237},
      {{}, 0, 0},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(CheckSumOf(c.bytes, c.fieldAt), c.checkSum) << c.bytes.size() << " bytes";
    EXPECT_EQ(ReferenceCheckSumOf(c.bytes, c.fieldAt), c.checkSum) << c.bytes.size() << " bytes";
  }
}

TEST(PeCheckSum, TheFieldsOwnBytesDoNotCount) {
  std::vector<uint8_t> bytes = BytesOf({0x4D, 0x5A, 0x90, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00});
  const uint32_t value = CheckSumOf(bytes, 4);
  for (std::size_t i = 4; i < 8; ++i) bytes[i] = 0xEE;
  EXPECT_EQ(CheckSumOf(bytes, 4), value);
  bytes[8] = 0xEE;
  EXPECT_NE(CheckSumOf(bytes, 4), value);
}

TEST(PeCheckSum, PiecesOfAnySizeGiveTheWholeFilesValue) {
  std::vector<uint8_t> bytes(1001);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(i * 151 + (i >> 3) * 7 + 0xC3);
  const uint64_t fieldAt = 0xD8;
  const uint32_t whole = ReferenceCheckSumOf(bytes, fieldAt);
  ASSERT_EQ(CheckSumOf(bytes, fieldAt), whole);
  for (const std::size_t step : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 17u, 64u, 333u}) {
    TPeCheckSum checkSum(fieldAt);
    for (std::size_t at = 0; at < bytes.size(); at += step)
      checkSum.Update(bytes.data() + at, std::min(step, bytes.size() - at));
    EXPECT_EQ(checkSum.Value(), whole) << "pieces of " << step;
  }
}

}  // namespace
