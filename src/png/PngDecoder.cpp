// PNG decoding: chunk walk with CRC checks, zlib inflate of the IDAT stream, unfiltering, RGBA output.
#include "png/PngDecoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFFu;  // the format's own limit
constexpr size_t kChunkOverhead = 12;              // length, type and CRC

[[noreturn]] void ThrowDamaged(const std::string& what) { throw EPngError("PNG image is damaged: " + what); }

[[noreturn]] void ThrowUnsupported(const std::string& what) {
  throw EPngError("PNG image is not supported: " + what);
}

uint32_t ReadBigEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]};
}

struct TChunk {
  std::string type;
  const uint8_t* data = nullptr;
  uint32_t length = 0;
};

// Walks the chunks after the signature, checking that each lies within the data and that its CRC matches.
class TChunkReader {
 public:
  TChunkReader(const uint8_t* data, size_t size) : data_(data), size_(size), position_(sizeof kSignature) {}

  bool AtEnd() const { return position_ == size_; }

  TChunk Next() {
    const size_t remaining = size_ - position_;
    if (remaining < kChunkOverhead) ThrowDamaged("truncated chunk header");
    const uint8_t* start = data_ + position_;
    TChunk chunk;
    chunk.length = ReadBigEndian32(start);
    chunk.type.assign(reinterpret_cast<const char*>(start + 4), 4);
    if (!IsChunkType(chunk.type)) ThrowDamaged("invalid chunk type");
    if (chunk.length > kMaxChunkLength) ThrowDamaged("chunk length too large in " + chunk.type);
    if (chunk.length > remaining - kChunkOverhead) ThrowDamaged("truncated " + chunk.type + " chunk");
    chunk.data = start + 8;
    const uint32_t storedCrc = ReadBigEndian32(chunk.data + chunk.length);
    const uLong actualCrc = crc32(crc32(0L, Z_NULL, 0), start + 4, static_cast<uInt>(chunk.length + 4));
    if (actualCrc != storedCrc) ThrowDamaged("bad CRC in " + chunk.type);
    position_ += kChunkOverhead + chunk.length;
    return chunk;
  }

 private:
  static bool IsChunkType(const std::string& type) {
    return std::all_of(type.begin(), type.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
  }

  const uint8_t* data_;
  size_t size_;
  size_t position_;
};

struct THeader {
  uint32_t width = 0, height = 0;
  uint32_t bytesPerPixel = 0;  // 3 for RGB, 4 for RGBA
};

// Valid bit depths per colour type, as the format defines them.
bool IsValidDepth(uint8_t colourType, uint8_t bitDepth) {
  switch (colourType) {
    case 0:
      return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
    case 3:
      return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
    case 2:
    case 4:
    case 6:
      return bitDepth == 8 || bitDepth == 16;
    default:
      return false;
  }
}

THeader ParseHeader(const TChunk& chunk) {
  if (chunk.type != "IHDR") ThrowDamaged("IHDR is not the first chunk");
  if (chunk.length != 13) ThrowDamaged("IHDR has the wrong length");
  const uint32_t width = ReadBigEndian32(chunk.data);
  const uint32_t height = ReadBigEndian32(chunk.data + 4);
  const uint8_t bitDepth = chunk.data[8];
  const uint8_t colourType = chunk.data[9];
  const uint8_t compression = chunk.data[10];
  const uint8_t filterMethod = chunk.data[11];
  const uint8_t interlace = chunk.data[12];

  if (width == 0 || height == 0) ThrowDamaged("zero width or height in IHDR");
  if (!IsValidDepth(colourType, bitDepth)) ThrowDamaged("invalid colour type or bit depth in IHDR");
  if (compression != 0) ThrowDamaged("unknown compression method in IHDR");
  if (filterMethod != 0) ThrowDamaged("unknown filter method in IHDR");
  if (interlace > 1) ThrowDamaged("unknown interlace method in IHDR");

  if (width > kMaxPngSide || height > kMaxPngSide || uint64_t{width} * height > kMaxPngPixels) {
    ThrowUnsupported("image of " + std::to_string(width) + "x" + std::to_string(height) +
                     " pixels is too large");
  }
  if (colourType == 0) ThrowUnsupported("greyscale images");
  if (colourType == 3) ThrowUnsupported("palette images");
  if (colourType == 4) ThrowUnsupported("greyscale images with alpha");
  if (bitDepth != 8) ThrowUnsupported(std::to_string(bitDepth) + "-bit samples");
  if (interlace != 0) ThrowUnsupported("interlaced images");
  return THeader{width, height, colourType == 6 ? 4u : 3u};
}

// Owns a zlib inflate stream for the lifetime of one decode.
class TInflateStream {
 public:
  TInflateStream() {
    if (inflateInit(&stream_) != Z_OK) throw EPngError("PNG image cannot be decoded: zlib failed to start");
  }
  ~TInflateStream() { inflateEnd(&stream_); }
  TInflateStream(const TInflateStream&) = delete;
  TInflateStream& operator=(const TInflateStream&) = delete;

  z_stream* operator->() { return &stream_; }
  z_stream* Get() { return &stream_; }

 private:
  z_stream stream_{};
};

// Inflates the joined IDAT data into exactly `expectedSize` bytes; a stream that ends early or holds more is
// damage.
std::vector<uint8_t> InflateImageData(const std::vector<uint8_t>& compressed, size_t expectedSize) {
  if (compressed.size() > std::numeric_limits<uInt>::max()) ThrowDamaged("too much compressed image data");
  std::vector<uint8_t> output(expectedSize);
  TInflateStream stream;
  stream->next_in = const_cast<Bytef*>(compressed.data());
  stream->avail_in = static_cast<uInt>(compressed.size());
  stream->next_out = output.data();
  stream->avail_out = static_cast<uInt>(output.size());

  int result = inflate(stream.Get(), Z_FINISH);
  if ((result == Z_OK || result == Z_BUF_ERROR) && stream->avail_out == 0) {
    // The buffer is full: the stream must end now without yielding another byte.
    uint8_t extra = 0;
    stream->next_out = &extra;
    stream->avail_out = 1;
    result = inflate(stream.Get(), Z_FINISH);
    if (stream->avail_out == 0) ThrowDamaged("inflated image data is longer than the image");
  }
  if (result == Z_DATA_ERROR || result == Z_NEED_DICT) ThrowDamaged("corrupt compressed image data");
  if (result != Z_STREAM_END) ThrowDamaged("compressed image data is incomplete");
  if (stream->avail_out != 0) ThrowDamaged("inflated image data is shorter than the image");
  return output;
}

uint8_t Paeth(uint8_t left, uint8_t up, uint8_t upLeft) {
  const int estimate = int{left} + int{up} - int{upLeft};
  const int toLeft = std::abs(estimate - int{left});
  const int toUp = std::abs(estimate - int{up});
  const int toUpLeft = std::abs(estimate - int{upLeft});
  if (toLeft <= toUp && toLeft <= toUpLeft) return left;
  return toUp <= toUpLeft ? up : upLeft;
}

// Reverses the per-row filters in place; rows are a filter byte followed by `stride` bytes.
void Unfilter(std::vector<uint8_t>& rows, const THeader& header) {
  const size_t stride = size_t{header.width} * header.bytesPerPixel;
  const size_t bpp = header.bytesPerPixel;
  const std::vector<uint8_t> zeroRow(stride, 0);
  const uint8_t* previous = zeroRow.data();
  for (uint32_t y = 0; y < header.height; ++y) {
    uint8_t* rowStart = rows.data() + y * (stride + 1);
    const uint8_t filter = rowStart[0];
    uint8_t* row = rowStart + 1;
    switch (filter) {
      case 0:
        break;
      case 1:
        for (size_t i = bpp; i < stride; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
        break;
      case 2:
        for (size_t i = 0; i < stride; ++i) row[i] = static_cast<uint8_t>(row[i] + previous[i]);
        break;
      case 3:
        for (size_t i = 0; i < stride; ++i) {
          const unsigned left = i >= bpp ? row[i - bpp] : 0u;
          row[i] = static_cast<uint8_t>(row[i] + ((left + previous[i]) >> 1));
        }
        break;
      case 4:
        for (size_t i = 0; i < stride; ++i) {
          const uint8_t left = i >= bpp ? row[i - bpp] : 0;
          const uint8_t upLeft = i >= bpp ? previous[i - bpp] : 0;
          row[i] = static_cast<uint8_t>(row[i] + Paeth(left, previous[i], upLeft));
        }
        break;
      default:
        ThrowDamaged("bad filter type " + std::to_string(filter) + " in row " + std::to_string(y));
    }
    previous = row;
  }
}

TRgbaImage ToRgba(const std::vector<uint8_t>& rows, const THeader& header) {
  TRgbaImage image;
  image.width = header.width;
  image.height = header.height;
  image.pixels.resize(size_t{header.width} * header.height * 4);
  const size_t stride = size_t{header.width} * header.bytesPerPixel;
  uint8_t* out = image.pixels.data();
  for (uint32_t y = 0; y < header.height; ++y) {
    const uint8_t* in = rows.data() + y * (stride + 1) + 1;
    if (header.bytesPerPixel == 4) {
      std::memcpy(out, in, stride);
      out += stride;
      continue;
    }
    for (uint32_t x = 0; x < header.width; ++x, in += 3, out += 4) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      out[3] = 255;
    }
  }
  return image;
}

}  // namespace

TRgbaImage DecodePng(const uint8_t* data, size_t size) {
  if (data == nullptr || size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0) {
    ThrowDamaged("bad signature");
  }
  TChunkReader reader(data, size);
  const THeader header = ParseHeader(reader.Next());

  std::vector<uint8_t> compressed;
  bool idatSeen = false, idatEnded = false, iendSeen = false;
  while (!iendSeen) {
    if (reader.AtEnd()) ThrowDamaged("missing IEND chunk");
    const TChunk chunk = reader.Next();
    if (chunk.type == "IDAT") {
      if (idatEnded) ThrowDamaged("IDAT chunks are not consecutive");
      idatSeen = true;
      compressed.insert(compressed.end(), chunk.data, chunk.data + chunk.length);
    } else {
      if (idatSeen) idatEnded = true;
      if (chunk.type == "IEND") {
        iendSeen = true;
      } else if (chunk.type == "IHDR") {
        ThrowDamaged("second IHDR chunk");
      } else if (chunk.type[0] >= 'A' && chunk.type[0] <= 'Z' && chunk.type != "PLTE") {
        // A critical chunk changes how the image reads, so one we do not know cannot be skipped.
        ThrowUnsupported("critical chunk " + chunk.type);
      }
    }
  }
  if (!idatSeen) ThrowDamaged("no IDAT chunk");

  const size_t stride = size_t{header.width} * header.bytesPerPixel;
  std::vector<uint8_t> rows = InflateImageData(compressed, header.height * (stride + 1));
  Unfilter(rows, header);
  return ToRgba(rows, header);
}
