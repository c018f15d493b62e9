// The faces the window's fonts get: the window's own bitmap face where the system has it, and a face
// that draws Chinese where the system lacks the one asked for.
#include <gtest/gtest.h>

#include <string>

#include "win32/FontSet.h"

namespace {

struct TFaceInfo {
  std::string face;
  bool vector = false;
  bool hasChineseGlyph = false;
};

TFaceInfo FaceInfoOf(HFONT font) {
  TFaceInfo info;
  const HDC dc = GetDC(nullptr);
  const HGDIOBJ old = SelectObject(dc, font);
  char face[LF_FACESIZE] = {};
  GetTextFaceA(dc, LF_FACESIZE, face);
  info.face = face;
  TEXTMETRICA metrics{};
  GetTextMetricsA(dc, &metrics);
  info.vector = (metrics.tmPitchAndFamily & TMPF_VECTOR) != 0;
  WORD glyph = 0xFFFF;
  const wchar_t sample = L'\x7834';  // 破
  info.hasChineseGlyph =
      GetGlyphIndicesW(dc, &sample, 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS) == 1 && glyph != 0xFFFF;
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return info;
}

// The notes box has the window's font. Its Chinese comes from the system's font linking, as on Windows,
// so the bitmap face is kept although it has no Chinese glyph of its own.
TEST(FontSetTest, KeepsTheWindowsBitmapFaceWhereTheSystemHasIt) {
  TFontSet fonts;
  const TFaceInfo info = FaceInfoOf(fonts.Get("MS Sans Serif", 11));
  EXPECT_EQ(info.face, "MS Sans Serif") << "is Wine's font package linked into the prefix?";
  EXPECT_FALSE(info.vector) << "MS Sans Serif is a bitmap face";
}

TEST(FontSetTest, TakesAFaceThatDrawsChineseWhereTheSystemLacksTheOneAskedFor) {
  TFontSet fonts;
  const TFaceInfo info = FaceInfoOf(fonts.Get("No Such Face Anywhere", 16));
  EXPECT_NE(info.face, "No Such Face Anywhere");
  EXPECT_TRUE(info.hasChineseGlyph) << info.face;
}

}  // namespace
