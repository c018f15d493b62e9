#include "png/Resample.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// The two source positions a target position falls between and the weight of the second. Pixel
// centres are matched, so the picture neither shifts nor loses its outer half pixel.
struct TTap {
  uint32_t first, second;
  double weight;
};

std::vector<TTap> TapsFor(uint32_t sourceSize, uint32_t targetSize) {
  std::vector<TTap> taps(targetSize);
  const double ratio = static_cast<double>(sourceSize) / targetSize;
  const double last = static_cast<double>(sourceSize - 1);
  for (uint32_t i = 0; i < targetSize; ++i) {
    const double position = std::clamp((i + 0.5) * ratio - 0.5, 0.0, last);
    const double floor = std::floor(position);
    const auto first = static_cast<uint32_t>(floor);
    taps[i] = TTap{first, std::min(first + 1, sourceSize - 1), position - floor};
  }
  return taps;
}

}  // namespace

TRgbaImage ResampledPremultiplied(const TRgbaImage& image, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || image.width == 0 || image.height == 0) {
    throw std::invalid_argument("cannot resample an empty picture");
  }
  if (image.pixels.size() != size_t{image.width} * image.height * 4) {
    throw std::invalid_argument("picture pixels do not match its size");
  }

  // At its own size every target pixel is its source pixel: the filter below would weigh it by exactly 1,
  // so the premultiplication alone gives the same bytes, without the filter's passes over doubles. In
  // integers: colour * alpha / 255 is never a half, so (2 * colour * alpha + 255) / 510 rounds it to
  // nearest just as lround does.
  if (width == image.width && height == image.height) {
    TRgbaImage result = image;
    for (size_t i = 0; i < result.pixels.size(); i += 4) {
      const unsigned alpha = result.pixels[i + 3];
      for (size_t c = 0; c < 3; ++c) {
        result.pixels[i + c] = static_cast<uint8_t>((2 * result.pixels[i + c] * alpha + 255) / 510);
      }
    }
    return result;
  }

  // Premultiplied, kept unrounded until the end; alpha on the same 0..255 scale.
  std::vector<double> premultiplied(image.pixels.size());
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    const double alpha = image.pixels[i + 3];
    for (size_t c = 0; c < 3; ++c) premultiplied[i + c] = image.pixels[i + c] * alpha / 255.0;
    premultiplied[i + 3] = alpha;
  }

  const std::vector<TTap> columns = TapsFor(image.width, width);
  const std::vector<TTap> rows = TapsFor(image.height, height);
  const auto at = [&](uint32_t x, uint32_t y, size_t channel) {
    return premultiplied[(size_t{y} * image.width + x) * 4 + channel];
  };

  TRgbaImage result{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  uint8_t* out = result.pixels.data();
  for (const TTap& row : rows) {
    for (const TTap& column : columns) {
      for (size_t channel = 0; channel < 4; ++channel) {
        const double top = at(column.first, row.first, channel) * (1 - column.weight) +
                           at(column.second, row.first, channel) * column.weight;
        const double bottom = at(column.first, row.second, channel) * (1 - column.weight) +
                              at(column.second, row.second, channel) * column.weight;
        const double value = top * (1 - row.weight) + bottom * row.weight;
        // A weighted mean of pixels whose colours do not exceed their alphas keeps that order, and so
        // does rounding both to nearest.
        *out++ = static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
      }
    }
  }
  return result;
}
