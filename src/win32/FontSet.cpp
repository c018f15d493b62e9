#include "win32/FontSet.h"

namespace {

// Faces that draw simplified Chinese on Chinese Windows, tried in this order.
constexpr const char* kChineseFaces[] = {"微软雅黑", "Microsoft YaHei", "宋体", "SimSun", "SimHei"};

TFont CreateFace(const std::string& face, int pixelHeight) noexcept {
  return TFont(CreateFontA(-pixelHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           DEFAULT_PITCH | FF_DONTCARE, face.c_str()));
}

// Whether text in the font shows Chinese: the system has the face itself (it draws the characters the
// face lacks, such as those missing from the bitmap "MS Sans Serif", through its font linking), or the
// face it put in its place has a glyph for a common Chinese character (破).
bool DrawsChinese(HFONT font, const std::string& face) noexcept {
  const HDC dc = GetDC(nullptr);
  const HGDIOBJ old = SelectObject(dc, font);
  char matchedFace[LF_FACESIZE] = {};
  const bool sameFace =
      GetTextFaceA(dc, LF_FACESIZE, matchedFace) > 0 && lstrcmpiA(matchedFace, face.c_str()) == 0;
  WORD glyph = 0xFFFF;
  const wchar_t sample = L'\x7834';
  const bool found =
      sameFace ||
      (GetGlyphIndicesW(dc, &sample, 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS) == 1 && glyph != 0xFFFF);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return found;
}

}  // namespace

HFONT TFontSet::Get(const std::string& face, int pixelHeight) {
  auto key = std::make_pair(face, pixelHeight);
  if (auto found = fonts_.find(key); found != fonts_.end()) return found->second.Get();

  TFont font = CreateFace(face, pixelHeight);
  if (!font || !DrawsChinese(font.Get(), face)) {
    for (const char* fallback : kChineseFaces) {
      TFont candidate = CreateFace(fallback, pixelHeight);
      if (candidate && DrawsChinese(candidate.Get(), fallback)) {
        font = std::move(candidate);
        break;
      }
    }
  }
  const HFONT handle = font.Get();
  fonts_.emplace(std::move(key), std::move(font));
  return handle;
}
