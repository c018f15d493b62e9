#include "win32/Picture.h"

#include <cstring>
#include <string>

#include "core/Errors.h"

std::vector<uint8_t> PremultipliedBgraOf(const TRgbaImage& image) {
  std::vector<uint8_t> bgra(image.pixels.size());
  for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    const unsigned alpha = image.pixels[i + 3];
    const auto premultiply = [alpha](uint8_t colour) {
      return static_cast<uint8_t>((colour * alpha + 127) / 255);
    };
    bgra[i] = premultiply(image.pixels[i + 2]);
    bgra[i + 1] = premultiply(image.pixels[i + 1]);
    bgra[i + 2] = premultiply(image.pixels[i]);
    bgra[i + 3] = static_cast<uint8_t>(alpha);
  }
  return bgra;
}

TPicture TPicture::FromResource(int resourceId) {
  const HMODULE module = GetModuleHandleA(nullptr);
  const HRSRC resource =
      FindResourceA(module, MAKEINTRESOURCEA(resourceId), MAKEINTRESOURCEA(10));  // RT_RCDATA
  const HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) throw Exception("Picture resource " + std::to_string(resourceId) + " not found");
  try {
    return FromImage(DecodePng(static_cast<const uint8_t*>(data), SizeofResource(module, resource)));
  } catch (const EPngError& error) {
    throw Exception("Picture resource " + std::to_string(resourceId) + ": " + error.what());
  }
}

TPicture TPicture::FromImage(const TRgbaImage& image) {
  TPicture picture;
  picture.width_ = static_cast<int>(image.width);
  picture.height_ = static_cast<int>(image.height);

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
  const std::vector<uint8_t> bgra = PremultipliedBgraOf(image);
  std::memcpy(bits, bgra.data(), bgra.size());
  GdiFlush();
  return picture;
}

void TPicture::Draw(HDC dc, int x, int y) const noexcept {
  if (!bitmap_) return;
  TMemoryDc source(CreateCompatibleDC(dc));
  if (!source) return;
  TSelectObject selected(source.Get(), bitmap_.Get());
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  AlphaBlend(dc, x, y, width_, height_, source.Get(), 0, 0, width_, height_, blend);
}
