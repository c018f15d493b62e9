// Resizing of the pictures for screens of more pixels per inch than the layout's.
#pragma once

#include <cstdint>

#include "png/PngDecoder.h"

// The straight-alpha image at width x height, with each colour multiplied by its alpha / 255 (rounded to
// nearest), as alpha blending wants it. Filtered bilinearly on the premultiplied values, so a clear pixel
// adds no colour to its opaque neighbours and an edge gains no dark fringe. At the image's own size it is
// the image premultiplied, pixel for pixel. Throws std::invalid_argument for an empty target size or an
// image whose pixel count does not match its sides.
TRgbaImage ResampledPremultiplied(const TRgbaImage& image, uint32_t width, uint32_t height);
