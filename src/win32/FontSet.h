// The fonts of a window, made once each and kept for the window's life.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <utility>

#include "win32/Handle.h"

class TFontSet {
 public:
  // A font of this face and character height in pixels. Where the face is missing or cannot draw
  // Chinese, a face of the system that can is taken instead, so no text turns into empty boxes.
  HFONT Get(const std::string& face, int pixelHeight);

 private:
  std::map<std::pair<std::string, int>, TFont> fonts_;
};
