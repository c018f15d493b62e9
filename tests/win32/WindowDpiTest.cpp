// The scaling of the 96-dpi layout to the screen's pixels per inch.
#include <gtest/gtest.h>

#include "win32/Dpi.h"

namespace {

struct TScaleCase {
  int value96, dpi, scaled;
};

class ScaledForDpiTest : public testing::TestWithParam<TScaleCase> {};

// Checks each case against the table and against MulDiv, which rounds halves away from zero: -3 at
// 144 dpi is -4.5 and becomes -5, just as 16.5 becomes 17.
TEST_P(ScaledForDpiTest, ScalesByDpiOver96RoundingToNearest) {
  const TScaleCase c = GetParam();
  EXPECT_EQ(ScaledForDpi(c.value96, c.dpi), c.scaled);
  EXPECT_EQ(ScaledForDpi(c.value96, c.dpi), MulDiv(c.value96, c.dpi, 96)) << "as the system rounds it";
}

INSTANTIATE_TEST_SUITE_P(Lengths, ScaledForDpiTest,
                         testing::Values(TScaleCase{642, 96, 642}, TScaleCase{21, 96, 21},
                                         TScaleCase{0, 144, 0}, TScaleCase{642, 144, 963},
                                         TScaleCase{461, 144, 692},                         // 691.5 rounds up
                                         TScaleCase{11, 144, 17}, TScaleCase{21, 144, 32},  // 16.5, 31.5
                                         TScaleCase{48, 120, 60}, TScaleCase{47, 120, 59},  // 58.75
                                         TScaleCase{642, 192, 1284}, TScaleCase{461, 192, 922},
                                         TScaleCase{-3, 144, -5}));

// The list box ends at 129, where the image begins. Scaled as an edge, 129 gives 193.5 and so 194
// for both, leaving no gap or overlap. Scaling position and width separately could round the two
// sides differently. At 96 dpi the rectangle must come back unchanged.
TEST(ScaledForDpiTest, ScalesTheEdgesOfARectSoTouchingControlsStayTouching) {
  constexpr RECT kListBox{0, 28, 129, 416};
  constexpr RECT kImage{129, 28, 177, 75};
  const RECT listBox = ScaledForDpi(kListBox, 144);
  const RECT image = ScaledForDpi(kImage, 144);
  EXPECT_EQ(listBox.left, 0);
  EXPECT_EQ(listBox.top, 42);
  EXPECT_EQ(listBox.bottom, 624);
  EXPECT_EQ(listBox.right, image.left);
  const RECT same = ScaledForDpi(kImage, 96);
  EXPECT_TRUE(EqualRect(&same, &kImage));
}

TEST(SystemDpiTest, ReportsTheScreensPixelsPerInch) {
  // The null window stands for the whole screen; its device context is released before the
  // comparison, whatever the result.
  const HDC screen = GetDC(nullptr);
  const int expected = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(SystemDpi(), expected);
}

}  // namespace
