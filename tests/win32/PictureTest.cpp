// The pictures' way to the screen: straight RGBA to premultiplied BGRA, then blended over the background.
#include "win32/Picture.h"

#include <gtest/gtest.h>

#include <array>

namespace {

struct TPremultiplyCase {
  std::array<uint8_t, 4> rgba;
  std::array<uint8_t, 4> bgra;
};

class PremultiplyTest : public testing::TestWithParam<TPremultiplyCase> {};

TEST_P(PremultiplyTest, SwapsRedAndBlueAndScalesTheColoursByAlpha) {
  const TPremultiplyCase& c = GetParam();
  const TRgbaImage image{1, 1, {c.rgba.begin(), c.rgba.end()}};
  const std::vector<uint8_t> bgra = PremultipliedBgraOf(image);
  EXPECT_EQ(bgra, std::vector<uint8_t>(c.bgra.begin(), c.bgra.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Pixels, PremultiplyTest,
    testing::Values(TPremultiplyCase{{10, 20, 30, 255}, {30, 20, 10, 255}},  // opaque: only the order changes
                    TPremultiplyCase{{255, 255, 255, 0}, {0, 0, 0, 0}},      // clear: no colour left
                    TPremultiplyCase{{255, 0, 128, 128}, {64, 0, 128, 128}},  // half: rounded to nearest
                    TPremultiplyCase{{1, 100, 254, 51}, {51, 20, 0, 51}}));   // small values round down/up

// Draws a 2x1 picture over a grey DC and reads the pixels back.
std::array<COLORREF, 2> DrawnOverGrey(const TRgbaImage& image) {
  TMemoryDc dc(CreateCompatibleDC(nullptr));
  BITMAPINFO info{};
  info.bmiHeader = {sizeof info.bmiHeader, 2, -1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  TBitmap target(CreateDIBSection(dc.Get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  TSelectObject selected(dc.Get(), target.Get());
  const RECT all{0, 0, 2, 1};
  TBrush grey(CreateSolidBrush(RGB(100, 100, 100)));
  FillRect(dc.Get(), &all, grey.Get());

  TPicture::FromImage(image).Draw(dc.Get(), 0, 0);
  GdiFlush();
  return {GetPixel(dc.Get(), 0, 0), GetPixel(dc.Get(), 1, 0)};
}

TEST(PictureTest, ClearPixelsLeaveTheBackgroundAndHalfClearOnesBlendWithoutDarkening) {
  const TRgbaImage image{2, 1, {255, 255, 255, 0, 255, 255, 255, 128}};
  const std::array<COLORREF, 2> drawn = DrawnOverGrey(image);

  EXPECT_EQ(drawn[0], RGB(100, 100, 100));
  // White at half cover over grey 100: about 178 each, not the darker value of an unpremultiplied blend.
  for (const int channel : {GetRValue(drawn[1]), GetGValue(drawn[1]), GetBValue(drawn[1])}) {
    EXPECT_NEAR(channel, 178, 2);
  }
}

}  // namespace
