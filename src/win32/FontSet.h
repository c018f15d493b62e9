// The fonts of a window, made once each and kept for the window's life.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <utility>

#include "win32/Handle.h"

class TFontSet {
 public:
  // A font of this face and character height in pixels. Where the system lacks the face and the one it
  // puts in its place cannot draw Chinese, a face that can is taken instead, so no text turns into
  // empty boxes.
  HFONT Get(const std::string& face, int pixelHeight);
  // A font of this character height whose letters and digits all have one width, for columns of hex, and
  // that draws Chinese where the system has such a face.
  HFONT GetFixedPitch(int pixelHeight);

 private:
  std::map<std::pair<std::string, int>, TFont> fonts_;
  std::map<int, TFont> fixedPitchFonts_;
};
