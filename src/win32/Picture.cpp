/*
 * Turns decoded PNG pixels into a 32-bit bitmap that GDI can blend. Pixels are resampled and
 * premultiplied first, then reordered from RGBA to BGRA and copied into a DIB section owned by the
 * picture. Loading from a resource and the version without a size both end in the same sized
 * constructor function, which rejects empty sizes.
 */
#include "win32/Picture.h"

#include <cstring>
#include <string>
#include <utility>

#include "core/Errors.h"
#include "png/Resample.h"

std::vector<uint8_t> PremultipliedBgraOf(const TRgbaImage& image) {
  return PremultipliedBgraOf(image, image.width, image.height);
}

std::vector<uint8_t> PremultipliedBgraOf(const TRgbaImage& image, uint32_t width, uint32_t height) {
  std::vector<uint8_t> bgra = ResampledPremultiplied(image, width, height).pixels;
  // Swaps red and blue in place: 10, 20, 30, 255 becomes 30, 20, 10, 255. Adding to i rather than
  // subtracting from size() keeps an empty buffer from wrapping around.
  for (size_t i = 0; i + 3 < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  return bgra;
}

TPicture TPicture::FromResource(int resourceId, int dpi) {
  const HMODULE module = GetModuleHandleA(nullptr);
  const HRSRC resource =
      FindResourceA(module, MAKEINTRESOURCEA(resourceId), MAKEINTRESOURCEA(10));  // RT_RCDATA
  // A failure at any step carries a null on to the single test below. The locked data belongs to
  // the module and is not freed here.
  const HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) throw Exception("Picture resource " + std::to_string(resourceId) + " not found");
  try {
    const TRgbaImage image = DecodePng(static_cast<const uint8_t*>(data), SizeofResource(module, resource));
    return FromImage(image, ScaledForDpi(static_cast<int>(image.width), dpi),
                     ScaledForDpi(static_cast<int>(image.height), dpi));
  } catch (const EPngError& error) {
    // Decoder errors become the program's Exception, with the resource id added.
    throw Exception("Picture resource " + std::to_string(resourceId) + ": " + error.what());
  }
}

TPicture TPicture::FromImage(const TRgbaImage& image) {
  return FromImage(image, static_cast<int>(image.width), static_cast<int>(image.height));
}

TPicture TPicture::FromImage(const TRgbaImage& image, int width, int height) {
  if (width <= 0 || height <= 0 || image.width == 0 || image.height == 0) {
    throw Exception("Cannot show an empty picture");
  }
  TPicture picture;
  picture.width_ = width;
  picture.height_ = height;

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = picture.width_;
  info.bmiHeader.biHeight = -picture.height_;  // top-down rows, as the decoder gives them
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  picture.bitmap_.Reset(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!picture.bitmap_ || !bits) throw Exception("Cannot create a bitmap for a picture");
  const std::vector<uint8_t> bgra =
      PremultipliedBgraOf(image, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  // One copy fills the bitmap, as rows of 32-bit pixels need no padding: 3 pixels take 12 bytes,
  // already a multiple of 4.
  std::memcpy(bits, bgra.data(), bgra.size());
  GdiFlush();
  return picture;
}

void TPicture::Draw(HDC dc, int x, int y) const noexcept {
  if (!bitmap_) return;
  TMemoryDc source(CreateCompatibleDC(dc));
  if (!source) return;
  // Declared after the memory DC, so it is destroyed before it.
  TSelectObject selected(source.Get(), bitmap_.Get());
  // The constant alpha of 255 leaves the alpha of each pixel as the sole weight; AC_SRC_ALPHA
  // expects premultiplied colours.
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // gdi32's own entry, which msimg32's AlphaBlend forwards to: one DLL fewer to load at every start.
  GdiAlphaBlend(dc, x, y, width_, height_, source.Get(), 0, 0, width_, height_, blend);
}
