// A PNG picture built into the program, held as a premultiplied 32-bit bitmap and drawn with its alpha.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "png/PngDecoder.h"
#include "win32/Dpi.h"
#include "win32/Handle.h"

// The pixels as AlphaBlend wants them: blue, green, red, alpha, each colour multiplied by alpha / 255
// (rounded to nearest), rows from top to bottom.
std::vector<uint8_t> PremultipliedBgraOf(const TRgbaImage& image);
// The same at another size, filtered smoothly on the premultiplied values.
std::vector<uint8_t> PremultipliedBgraOf(const TRgbaImage& image, uint32_t width, uint32_t height);

class TPicture {
 public:
  TPicture() = default;
  // Decodes the RCDATA resource with this id, drawn at 96 pixels per inch and scaled to dpi. Throws
  // Exception when it is missing or damaged.
  static TPicture FromResource(int resourceId, int dpi = kLayoutDpi);
  static TPicture FromImage(const TRgbaImage& image);
  // The image resampled to width x height.
  static TPicture FromImage(const TRgbaImage& image, int width, int height);

  int Width() const noexcept { return width_; }
  int Height() const noexcept { return height_; }

  // Blends the picture over what the DC already shows, its top-left corner at (x, y).
  void Draw(HDC dc, int x, int y) const noexcept;

 private:
  TBitmap bitmap_;
  int width_ = 0;
  int height_ = 0;
};
