// The PNG decoder on arbitrary bytes: it fails only with EPngError, and every image it returns matches a
// straightforward reference decode (zlib's one-call uncompress and the filters as the format defines them).
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "png/PngDecoder.h"

namespace {

// Each byte is widened to uint32_t before its shift; as a promoted int, a first byte of 0x80 or
// more would be shifted into the sign bit.
uint32_t BigEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]};
}

// Picks the neighbour closest to a + b - c, and the order of the tests settles ties: a before b
// before c. With a = 10, b = 20, c = 15 the estimate is 15, the distances are 5, 5 and 0, and c is
// returned.
int PaethPredictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

// Decodes an image that the decoder accepted; the chunk structure and CRCs are trusted, the rest is redone.
std::optional<TRgbaImage> ReferenceDecode(const uint8_t* data, std::size_t size) {
  // The IHDR data follow the 8-byte signature and the chunk's 4-byte length and 4-byte type. The
  // caller has already required the 33 bytes this needs.
  const uint8_t* ihdr = data + 16;
  TRgbaImage image;
  image.width = BigEndian32(ihdr);
  image.height = BigEndian32(ihdr + 4);
  const std::size_t channels = ihdr[9] == 6 ? 4 : 3;

  std::vector<uint8_t> compressed;
  // A chunk takes 12 bytes besides its data: length, type and CRC. The IDAT pieces are joined
  // because together they form one zlib stream.
  for (std::size_t at = 8; at + 12 <= size;) {
    const uint32_t length = BigEndian32(data + at);
    const std::string type(reinterpret_cast<const char*>(data + at + 4), 4);
    if (type == "IEND") break;
    if (type == "IDAT") compressed.insert(compressed.end(), data + at + 8, data + at + 8 + length);
    at += 12 + std::size_t{length};
  }
  const std::size_t stride = image.width * channels;
  // Each row has a filter byte before its samples. The one spare byte exposes a stream that is too
  // long: a 2 by 2 RGB image needs 2 * 7 = 14 bytes, gets room for 15, and must fill exactly 14.
  std::vector<uint8_t> raw(image.height * (stride + 1) + 1);
  uLongf rawSize = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &rawSize, compressed.data(), static_cast<uLong>(compressed.size())) != Z_OK ||
      rawSize != raw.size() - 1) {
    return std::nullopt;
  }

  std::vector<uint8_t> samples(image.height * stride);
  for (std::size_t y = 0; y < image.height; ++y) {
    const uint8_t filter = raw[y * (stride + 1)];
    for (std::size_t x = 0; x < stride; ++x) {
      // The neighbours are bytes already reconstructed, so rows and bytes must be handled in
      // ascending order. The left one lies a whole pixel back, not one byte, and those outside the
      // image count as 0.
      const int a = x >= channels ? samples[y * stride + x - channels] : 0;
      const int b = y > 0 ? samples[(y - 1) * stride + x] : 0;
      const int c = x >= channels && y > 0 ? samples[(y - 1) * stride + x - channels] : 0;
      int predicted = 0;
      switch (filter) {
        case 0:
          predicted = 0;
          break;
        case 1:
          predicted = a;
          break;
        case 2:
          predicted = b;
          break;
        case 3:
          // The sum is taken in int, so 200 + 100 gives 150 and does not wrap at 256 before the
          // division.
          predicted = (a + b) / 2;
          break;
        case 4:
          predicted = PaethPredictor(a, b, c);
          break;
        default:
          return std::nullopt;
      }
      // The cast reduces the sum modulo 256, as the filters require: 250 + 10 becomes 4.
      samples[y * stride + x] = static_cast<uint8_t>(raw[y * (stride + 1) + 1 + x] + predicted);
    }
  }
  for (std::size_t pixel = 0; pixel < std::size_t{image.width} * image.height; ++pixel) {
    for (std::size_t channel = 0; channel < 4; ++channel) {
      // Pixels without an alpha channel become opaque.
      image.pixels.push_back(channel < channels ? samples[pixel * channels + channel] : 255);
    }
  }
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input = AsText(data, size);
  TRgbaImage image;
  try {
    image = DecodePng(data, size);
  } catch (const EPngError& error) {
    // Only EPngError is caught, so any other exception leaves the function and ends the run as a
    // finding.
    Require(std::string_view(error.what()).starts_with("PNG image is "), "a decoding error says what failed",
            input);
    return 0;
  }
  Require(image.width > 0 && image.height > 0 && image.width <= kMaxPngSide && image.height <= kMaxPngSide &&
              uint64_t{image.width} * image.height <= kMaxPngPixels,
          "a decoded image lies within the size limits", input);
  Require(image.pixels.size() == std::size_t{image.width} * image.height * 4,
          "a decoded image holds four bytes per pixel", input);
  // The size test comes first and guards the header reads here; 33 is the signature plus the whole
  // IHDR chunk, 8 + 12 + 13.
  Require(size >= 33 && BigEndian32(data + 16) == image.width && BigEndian32(data + 20) == image.height,
          "a decoded image has the size its header gives", input);

  const std::optional<TRgbaImage> reference = ReferenceDecode(data, size);
  Require(reference.has_value(), "an image the decoder accepts decodes by the reference too", input);
  Require(reference->pixels == image.pixels, "the decoded pixels match the reference decode", input);

  std::vector<uint8_t> extended(data, data + size);
  // The added bytes look like the length and type of an empty chunk, so a decoder that reads on
  // after IEND would meet them.
  extended.insert(extended.end(), {0, 0, 0, 0, 'j', 'u', 'n', 'k'});
  Require(DecodePng(extended.data(), extended.size()).pixels == image.pixels,
          "bytes after the end of the image change nothing", input);
  return 0;
}
