// A PNG picture built into the program, held as a premultiplied 32-bit bitmap and drawn with its alpha.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "png/PngDecoder.h"
#include "win32/Handle.h"

// The pixels as AlphaBlend wants them: blue, green, red, alpha, each colour multiplied by alpha / 255
// (rounded to nearest), rows from top to bottom.
std::vector<uint8_t> PremultipliedBgraOf(const TRgbaImage& image);

class TPicture {
 public:
  TPicture() = default;
  // Decodes the RCDATA resource with this id. Throws Exception when it is missing or damaged.
  static TPicture FromResource(int resourceId);
  static TPicture FromImage(const TRgbaImage& image);

  int Width() const noexcept { return width_; }
  int Height() const noexcept { return height_; }

  // Blends the picture over what the DC already shows, its top-left corner at (x, y).
  void Draw(HDC dc, int x, int y) const noexcept;

 private:
  TBitmap bitmap_;
  int width_ = 0;
  int height_ = 0;
};
