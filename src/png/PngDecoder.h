// Decoder for the PNG pictures of the main window: 8-bit RGB and RGBA, not interlaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

// Straight (not premultiplied) RGBA, 4 bytes per pixel, rows from top to bottom.
struct TRgbaImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

// A PNG image that is damaged or in a format the decoder does not handle; the message says which.
class EPngError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest image side and pixel count accepted, so that a damaged header cannot exhaust memory.
inline constexpr uint32_t kMaxPngSide = 16384;
inline constexpr uint64_t kMaxPngPixels = uint64_t{1} << 24;

// Decodes a whole PNG file held in memory; throws EPngError for anything but a valid supported image.
// Ancillary chunks are skipped, and so are any bytes after IEND.
TRgbaImage DecodePng(const uint8_t* data, size_t size);
