#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/patch/OverlayByteSource.h"

namespace {

class TMemorySource : public IByteSource {
 public:
  explicit TMemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::size_t BytesAt(uint64_t offset, uint8_t* bytes, std::size_t count) override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t got = std::min<std::size_t>(count, bytes_.size() - static_cast<std::size_t>(offset));
    std::memcpy(bytes, bytes_.data() + offset, got);
    return got;
  }

 private:
  std::string bytes_;
};

std::string Read(IByteSource& source, uint64_t offset, std::size_t count) {
  std::string bytes(count, '?');
  bytes.resize(source.BytesAt(offset, reinterpret_cast<uint8_t*>(bytes.data()), count));
  return bytes;
}

TEST(OverlayByteSource, TheRunsBytesShowWhereverAReadMeetsThem) {
  TMemorySource file("abcdefghij");
  const std::vector<uint8_t> run = {'X', 'Y', 'Z'};
  TOverlayByteSource overlay(file, 4, run);
  EXPECT_EQ(Read(overlay, 0, 10), "abcdXYZhij");
  EXPECT_EQ(Read(overlay, 5, 2), "YZ");
  EXPECT_EQ(Read(overlay, 0, 5), "abcdX");
  EXPECT_EQ(Read(overlay, 6, 20), "Zhij");
  EXPECT_EQ(Read(overlay, 7, 3), "hij");
  EXPECT_EQ(Read(overlay, 0, 4), "abcd");
  EXPECT_EQ(Read(overlay, 10, 4), "");

  TOverlayByteSource atTheEnd(file, 8, run);
  EXPECT_EQ(Read(atTheEnd, 6, 10), "ghXY") << "bytes laid past the end are not read";
}

}  // namespace
