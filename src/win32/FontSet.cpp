#include "win32/FontSet.h"

namespace {

// Faces that draw simplified Chinese on Chinese Windows, tried in this order.
constexpr const char* kChineseFaces[] = {"微软雅黑", "Microsoft YaHei", "宋体", "SimSun", "SimHei"};

// Fixed-pitch faces that draw simplified Chinese on Chinese Windows, tried in this order.
constexpr const char* kFixedPitchChineseFaces[] = {"新宋体", "NSimSun", "宋体", "SimSun"};

TFont CreateFace(const std::string& face, int pixelHeight, BYTE pitchAndFamily = DEFAULT_PITCH | FF_DONTCARE,
                 BYTE charSet = DEFAULT_CHARSET) noexcept {
  return TFont(CreateFontA(-pixelHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charSet, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, pitchAndFamily, face.c_str()));
}

// Whether "i" and "W" are equally wide in the font, which is what columns of hex need.
bool IsFixedPitch(HFONT font) noexcept {
  const HDC dc = GetDC(nullptr);
  const HGDIOBJ old = SelectObject(dc, font);
  SIZE narrow{};
  SIZE wide{};
  const bool measured =
      GetTextExtentPoint32A(dc, "iiii", 4, &narrow) && GetTextExtentPoint32A(dc, "WWWW", 4, &wide);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return measured && narrow.cx == wide.cx;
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

HFONT TFontSet::GetFixedPitch(int pixelHeight) {
  if (auto found = fixedPitchFonts_.find(pixelHeight); found != fixedPitchFonts_.end())
    return found->second.Get();

  constexpr BYTE kFixedPitch = FIXED_PITCH | FF_MODERN;
  TFont font;
  for (const char* face : kFixedPitchChineseFaces) {
    TFont candidate = CreateFace(face, pixelHeight, kFixedPitch);
    if (candidate && IsFixedPitch(candidate.Get()) && DrawsChinese(candidate.Get(), face)) {
      font = std::move(candidate);
      break;
    }
  }
  // Without such a face, the system's own choice of a fixed-pitch face for Chinese text, then of any.
  for (const BYTE charSet : {BYTE{GB2312_CHARSET}, BYTE{DEFAULT_CHARSET}}) {
    if (font) break;
    TFont candidate = CreateFace("", pixelHeight, kFixedPitch, charSet);
    if (candidate && IsFixedPitch(candidate.Get())) font = std::move(candidate);
  }
  if (!font) font = CreateFace("Courier New", pixelHeight, kFixedPitch);
  const HFONT handle = font.Get();
  fixedPitchFonts_.emplace(pixelHeight, std::move(font));
  return handle;
}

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
