// Resizing of the pictures: exact at their own size, smooth and fringe-free when enlarged.
#include "png/Resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace {

using TRgba = std::array<uint8_t, 4>;

TRgbaImage Filled(uint32_t width, uint32_t height, TRgba pixel) {
  TRgbaImage image{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = pixel[i % 4];
  return image;
}

TRgba PixelAt(const TRgbaImage& image, uint32_t x, uint32_t y) {
  const size_t at = (size_t{y} * image.width + x) * 4;
  return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

TEST(ResampleTest, AtTheSameSizeEachPixelIsPremultipliedRoundedToNearest) {
  const TRgbaImage image{3, 1, {255, 0, 128, 128, 1, 100, 254, 51, 7, 8, 9, 0}};
  const TRgbaImage result = ResampledPremultiplied(image, 3, 1);
  EXPECT_EQ(result.width, 3u);
  EXPECT_EQ(result.height, 1u);
  EXPECT_EQ(result.pixels, (std::vector<uint8_t>{128, 0, 64, 128, 0, 20, 51, 51, 0, 0, 0, 0}));
}

struct TSizeCase {
  uint32_t fromWidth, fromHeight, toWidth, toHeight;
};

class ResampleSizeTest : public testing::TestWithParam<TSizeCase> {};

// The pictures' own sizes at 120, 144 and 192 pixels per inch, and a shrink.
TEST_P(ResampleSizeTest, AUniformImageStaysUniformAtExactlyTheAskedSize) {
  const TSizeCase c = GetParam();
  const TRgbaImage result =
      ResampledPremultiplied(Filled(c.fromWidth, c.fromHeight, {200, 100, 50, 255}), c.toWidth, c.toHeight);
  ASSERT_EQ(result.width, c.toWidth);
  ASSERT_EQ(result.height, c.toHeight);
  ASSERT_EQ(result.pixels.size(), size_t{c.toWidth} * c.toHeight * 4);
  for (uint32_t y = 0; y < c.toHeight; ++y) {
    for (uint32_t x = 0; x < c.toWidth; ++x) ASSERT_EQ(PixelAt(result, x, y), (TRgba{200, 100, 50, 255}));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ResampleSizeTest,
                         testing::Values(TSizeCase{48, 47, 60, 59}, TSizeCase{48, 38, 72, 57},
                                         TSizeCase{168, 160, 336, 320}, TSizeCase{1, 1, 3, 2},
                                         TSizeCase{172, 174, 86, 87}));

// Opaque colour beside clear pixels whose stored colour is black, the case where filtering straight
// colours darkens the edge: every pixel of the enlargement, drawn over white, is at least as light as
// the colour, and its alpha falls off smoothly across the edge.
TEST(ResampleTest, AnEdgeBetweenColourAndClearGainsNoDarkFringe) {
  constexpr TRgba kColour{200, 40, 90, 255};
  TRgbaImage image = Filled(4, 2, {0, 0, 0, 0});
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 2; ++x)
      std::copy(kColour.begin(), kColour.end(),
                image.pixels.begin() + static_cast<std::ptrdiff_t>((y * 4 + x) * 4));
  }
  const TRgbaImage result = ResampledPremultiplied(image, 6, 3);

  std::vector<int> alphas;
  for (uint32_t x = 0; x < 6; ++x) {
    const TRgba pixel = PixelAt(result, x, 1);
    alphas.push_back(pixel[3]);
    for (size_t c = 0; c < 3; ++c) {
      ASSERT_LE(pixel[c], pixel[3]) << "premultiplied colour above its alpha at x=" << x;
      const int overWhite = pixel[c] + (255 - pixel[3]);
      EXPECT_GE(overWhite, kColour[c] - 1) << "darker than the colour at x=" << x << ", channel " << c;
    }
  }
  EXPECT_EQ(alphas.front(), 255);
  EXPECT_EQ(alphas.back(), 0);
  EXPECT_TRUE(std::is_sorted(alphas.rbegin(), alphas.rend()));
  EXPECT_TRUE(std::any_of(alphas.begin(), alphas.end(), [](int a) { return a > 0 && a < 255; }))
      << "the edge should be blended, not stepped";
}

TEST(ResampleTest, RefusesEmptySizesAndPixelsThatDoNotMatchTheSides) {
  EXPECT_THROW(ResampledPremultiplied(Filled(2, 2, {1, 2, 3, 4}), 0, 3), std::invalid_argument);
  EXPECT_THROW(ResampledPremultiplied(TRgbaImage{}, 3, 3), std::invalid_argument);
  EXPECT_THROW(ResampledPremultiplied(TRgbaImage{2, 2, std::vector<uint8_t>(12)}, 4, 4),
               std::invalid_argument);
}

}  // namespace
