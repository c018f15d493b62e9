// Tests of the PNG decoder on images built here by a tiny encoder, on damaged files, and on the program's
// pictures.
#include "png/PngDecoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// Encodes small PNG files, decodes them with DecodePng and checks either the pixels or the reason
// for refusal. Pattern supplies known pixels, FilterRows turns them into filtered rows, and
// MakePng compresses those and wraps them in chunks with correct CRCs. The damage cases alter one
// stage of that path, so what they break depends on whether the change comes before or after the
// CRC is computed. Where ASSETS_DIR is defined, real pictures are decoded as well.
constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

void AppendBigEndian32(TBytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The length field counts the data alone, while the CRC covers the type and the data. The type
// must be exactly four characters, because the CRC's length is taken as data.size() + 4.
void AppendChunk(TBytes& png, const std::string& type, const TBytes& data) {
  AppendBigEndian32(png, static_cast<uint32_t>(data.size()));
  // Kept as an offset, since the inserts below may reallocate the vector and would leave a pointer
  // dangling.
  const size_t typeStart = png.size();
  png.insert(png.end(), type.begin(), type.end());
  png.insert(png.end(), data.begin(), data.end());
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), png.data() + typeStart, static_cast<uInt>(data.size() + 4));
  AppendBigEndian32(png, static_cast<uint32_t>(crc));
}

TBytes Compress(const TBytes& raw) {
  // compressBound gives the worst case; compress2 then replaces `size` with the length it really
  // used, and the buffer is trimmed to that.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  TBytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

// The defaults describe a valid 5x4 image with 8-bit RGBA samples (colour type 6), so a test sets
// only the field it is about.
struct THeaderFields {
  uint32_t width = 5, height = 4;
  uint8_t bitDepth = 8, colourType = 6, compression = 0, filterMethod = 0, interlace = 0;
};

// Gives the 13 bytes of IHDR: two four-byte sizes and five single-byte fields, in the order the
// format fixes.
TBytes IhdrData(const THeaderFields& h) {
  TBytes data;
  AppendBigEndian32(data, h.width);
  AppendBigEndian32(data, h.height);
  data.insert(data.end(), {h.bitDepth, h.colourType, h.compression, h.filterMethod, h.interlace});
  return data;
}

// A whole file from the header fields and the filtered rows, with the compressed data split into
// `idatChunks` chunks and optional chunks placed before the image data.
TBytes MakePng(const THeaderFields& header, const TBytes& filteredRows, int idatChunks = 1,
               const std::function<void(TBytes&)>& beforeIdat = {}) {
  // The header is not checked against the rows, which lets the damage cases pair a header with
  // rows that do not fit it.
  TBytes png(std::begin(kSignature), std::end(kSignature));
  AppendChunk(png, "IHDR", IhdrData(header));
  if (beforeIdat) beforeIdat(png);
  const TBytes compressed = Compress(filteredRows);
  // Adding 1 keeps the part above zero and the number of chunks within `idatChunks`, which must be
  // positive: 100 bytes in 3 chunks give parts of 34, 34 and 32.
  const size_t part = compressed.size() / static_cast<size_t>(idatChunks) + 1;
  for (size_t start = 0; start < compressed.size(); start += part) {
    const size_t end = std::min(compressed.size(), start + part);
    AppendChunk(png, "IDAT",
                TBytes(compressed.begin() + static_cast<ptrdiff_t>(start),
                       compressed.begin() + static_cast<ptrdiff_t>(end)));
  }
  AppendChunk(png, "IEND", {});
  return png;
}

// Known pixels with steps large enough that every filter wraps around 255 somewhere.
TRgbaImage Pattern(uint32_t width, uint32_t height, bool withAlpha) {
  // Pixels take four bytes each even without alpha, with 255 in the fourth, because the decoder is
  // expected to return RGB images that way. The casts wrap modulo 256: alpha at x = 6, y = 5 is
  // 255 - 240 - 45 = -30, stored as 226.
  TRgbaImage image{width, height, {}};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      image.pixels.push_back(static_cast<uint8_t>(x * 71 + y * 13));
      image.pixels.push_back(static_cast<uint8_t>(x * 29 + y * 97 + 200));
      image.pixels.push_back(static_cast<uint8_t>((x ^ y) * 53 + 7));
      image.pixels.push_back(withAlpha ? static_cast<uint8_t>(255 - x * 40 - y * 9) : 255);
    }
  }
  return image;
}

// Picks whichever of left (a), above (b) and upper left (c) is closest to a + b - c. Ties go to a,
// then b, as PNG requires: for 10, 25, 20 the estimate is 15, a and c are both 5 away, and the
// result is 10. The arithmetic is in int because the estimate can leave 0 to 255.
uint8_t PaethPredictor(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The encoder's side of the filters: row y uses filters[y % filters.size()].
TBytes FilterRows(const TRgbaImage& image, bool withAlpha, const std::vector<uint8_t>& filters) {
  const size_t bpp = withAlpha ? 4 : 3, stride = image.width * bpp;
  // The unfiltered rows are gathered first, as every filter predicts from original bytes and not
  // from filtered ones.
  std::vector<TBytes> rows;
  for (uint32_t y = 0; y < image.height; ++y) {
    TBytes row;
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* pixel = &image.pixels[(y * image.width + x) * 4];
      // Copying only `bpp` of the four bytes drops the alpha for RGB output.
      row.insert(row.end(), pixel, pixel + bpp);
    }
    rows.push_back(row);
  }
  TBytes out;
  // Stands in for the row above the first one, which the format treats as all zeros.
  const TBytes zero(stride, 0);
  for (uint32_t y = 0; y < image.height; ++y) {
    const TBytes& row = rows[y];
    const TBytes& up = y > 0 ? rows[y - 1] : zero;
    const uint8_t filter = filters[y % filters.size()];
    out.push_back(filter);
    for (size_t i = 0; i < stride; ++i) {
      // The left neighbour is the same channel one pixel back, hence the step of `bpp` bytes;
      // neighbours outside the image count as 0.
      const int a = i >= bpp ? row[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
      // Indexed by filter type, so the filter must be 0 to 4. The average is taken on ints: 200
      // and 100 give 150, with no wrap of the sum.
      const int predictions[] = {0, a, b, (a + b) / 2, PaethPredictor(a, b, c)};
      // The difference is kept modulo 256: a byte of 10 predicted as 20 is stored as 246, and
      // adding 20 again brings back 10.
      out.push_back(static_cast<uint8_t>(row[i] - predictions[filter]));
    }
  }
  return out;
}

struct TFilterCase {
  std::vector<uint8_t> filters;
  bool withAlpha;
  std::string name;
};

class PngFilterTest : public ::testing::TestWithParam<TFilterCase> {};

TEST_P(PngFilterTest, DecodesKnownPixels) {
  const TFilterCase& c = GetParam();
  // Six rows are one more than the five filter types, so the mixed case uses each of them and then
  // starts over with Paeth in the last row.
  const TRgbaImage expected = Pattern(7, 6, c.withAlpha);
  THeaderFields header{7, 6};
  header.colourType = c.withAlpha ? 6 : 2;
  const TBytes png = MakePng(header, FilterRows(expected, c.withAlpha, c.filters));

  const TRgbaImage image = DecodePng(png.data(), png.size());
  EXPECT_EQ(image.width, 7u);
  EXPECT_EQ(image.height, 6u);
  EXPECT_EQ(image.pixels, expected.pixels);
}

std::vector<TFilterCase> FilterCases() {
  const char* names[] = {"None", "Sub", "Up", "Average", "Paeth"};
  std::vector<TFilterCase> cases;
  for (bool withAlpha : {true, false}) {
    const std::string kind = withAlpha ? "Rgba" : "Rgb";
    for (uint8_t f = 0; f < 5; ++f) cases.push_back({{f}, withAlpha, kind + names[f]});
    // The reversed order puts Paeth on the first row, where there is no row above to predict from.
    cases.push_back({{4, 3, 2, 1, 0}, withAlpha, kind + "MixedPerRow"});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(AllFilters, PngFilterTest, ::testing::ValuesIn(FilterCases()),
                         [](const auto& testCase) { return testCase.param.name; });

// At the default size each row is a filter byte and 20 sample bytes, so the result is 4 * 21 = 84
// bytes.
TBytes ValidRows(const THeaderFields& header = {}) {
  return FilterRows(Pattern(header.width, header.height, true), true, {0, 1, 2, 3, 4});
}

TEST(PngDecoderTest, JoinsSplitImageDataAndSkipsAncillaryChunks) {
  // The lower-case first letter of tEXt and gAMA marks them as ancillary, which allows a decoder
  // to pass over them.
  const TBytes png = MakePng({}, ValidRows(), 3, [](TBytes& out) {
    AppendChunk(out, "tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
    AppendChunk(out, "gAMA", {0, 0, 0xB1, 0x8F});
  });
  EXPECT_EQ(DecodePng(png.data(), png.size()).pixels, Pattern(5, 4, true).pixels);
}

// A valid file's layout: signature (8), IHDR chunk (25), the IDAT chunk, then IEND (12).
TBytes ValidPng() { return MakePng({}, ValidRows()); }
// The 25 bytes of IHDR are a length (4), a type (4), 13 bytes of data and a CRC (4); an empty IEND
// takes the remaining 12 without data.
constexpr size_t kIdatStart = 8 + 25;

TBytes Truncated(size_t size) {
  TBytes png = ValidPng();
  png.resize(size);
  return png;
}

// The change is made before the chunk is written, so its CRC is right and the decoder has to
// object to the field itself. The rows remain those of a 5x4 RGBA image whatever the header says.
TBytes WithHeader(const std::function<void(THeaderFields&)>& change) {
  THeaderFields header;
  change(header);
  return MakePng(header, ValidRows());
}

// Here the finished file is changed and the CRC left as it was, so a flip inside a chunk's data
// shows up as a CRC mismatch.
TBytes WithFlippedByte(size_t offset, uint8_t mask = 0x10) {
  TBytes png = ValidPng();
  png[offset] ^= mask;
  return png;
}

// `make` is a function so that each file is built when its test runs. `expectedMessage` needs to
// be only a part of the error's text.
struct TDamagedCase {
  std::string name;
  std::function<TBytes()> make;
  std::string expectedMessage;
};

class PngDamagedTest : public ::testing::TestWithParam<TDamagedCase> {};

TEST_P(PngDamagedTest, ThrowsWithReason) {
  const TBytes png = GetParam().make();
  try {
    DecodePng(png.data(), png.size());
    FAIL() << "decoded a damaged image";
  } catch (const EPngError& error) {
    // Matching the text proves that the intended check fired, not merely that some check refused
    // the file.
    EXPECT_NE(std::string(error.what()).find(GetParam().expectedMessage), std::string::npos) << error.what();
  }
}

// Offsets follow the layout given above ValidPng: 8 + 8 + 3 is the low byte of the width, and a
// flip of 0x80 at kIdatStart sets the top bit of the chunk's length, beyond the format's limit of
// 2^31 - 1. The height cases keep the 84 bytes of rows, while 5 rows need 105 bytes and 3 rows
// need 63.
const TDamagedCase kDamagedCases[] = {
    {"Empty", [] { return TBytes{}; }, "damaged: bad signature"},
    {"TruncatedInSignature", [] { return Truncated(5); }, "damaged: bad signature"},
    {"TruncatedAfterSignature", [] { return Truncated(8); }, "truncated chunk header"},
    {"TruncatedInIhdr", [] { return Truncated(28); }, "truncated IHDR chunk"},
    {"TruncatedInIdat", [] { return Truncated(kIdatStart + 20); }, "truncated IDAT chunk"},
    {"TruncatedBeforeIend", [] { return Truncated(ValidPng().size() - 12); }, "missing IEND chunk"},
    {"TruncatedInIend", [] { return Truncated(ValidPng().size() - 3); }, "truncated chunk header"},
    {"BadSignature", [] { return WithFlippedByte(1); }, "damaged: bad signature"},
    {"BadCrcInIhdr", [] { return WithFlippedByte(8 + 8 + 3); }, "bad CRC in IHDR"},
    {"BadCrcInIdat", [] { return WithFlippedByte(kIdatStart + 8 + 5); }, "bad CRC in IDAT"},
    {"BadCrcInIend", [] { return WithFlippedByte(ValidPng().size() - 1); }, "bad CRC in IEND"},
    {"HugeChunkLength", [] { return WithFlippedByte(kIdatStart, 0x80); }, "chunk length too large in IDAT"},
    {"ZeroWidth", [] { return WithHeader([](auto& h) { h.width = 0; }); }, "zero width or height"},
    {"ZeroHeight", [] { return WithHeader([](auto& h) { h.height = 0; }); }, "zero width or height"},
    {"WidthOverLimit", [] { return WithHeader([](auto& h) { h.width = kMaxPngSide + 1; }); }, "too large"},
    {"MaxWidth", [] { return WithHeader([](auto& h) { h.width = 0xFFFFFFFFu; }); }, "too large"},
    {"TooManyPixels", [] { return WithHeader([](auto& h) { h.width = h.height = kMaxPngSide; }); },
     "16384x16384 pixels is too large"},
    {"InflatedTooShort", [] { return WithHeader([](auto& h) { h.height = 5; }); }, "shorter than the image"},
    {"InflatedTooLong", [] { return WithHeader([](auto& h) { h.height = 3; }); }, "longer than the image"},
    {"BadFilterByte",
     [] {
       TBytes rows = ValidRows();
       // Rows take 1 + 5 * 4 = 21 bytes, so offset 42 is the filter byte of row 2; 5 is the first
       // value past the defined types.
       rows[2 * (1 + 5 * 4)] = 5;
       return MakePng({}, rows);
     },
     "bad filter type 5 in row 2"},
    {"CorruptDeflateStream",
     [] {
       // 78 9C is a valid zlib header, but the low three bits of FF announce a block of the
       // reserved type 3, so inflating fails at once. The real data follows in the next IDAT.
       return MakePng({}, ValidRows(), 1, [](TBytes& out) { AppendChunk(out, "IDAT", {0x78, 0x9C, 0xFF}); });
     },
     "corrupt compressed image data"},
    {"IncompleteDeflateStream",
     [] {
       TBytes png(std::begin(kSignature), std::end(kSignature));
       AppendChunk(png, "IHDR", IhdrData({}));
       TBytes compressed = Compress(ValidRows());
       // Halved before the chunk is written, so length and CRC agree and only decompression can
       // tell that the stream stops early.
       compressed.resize(compressed.size() / 2);
       AppendChunk(png, "IDAT", compressed);
       AppendChunk(png, "IEND", {});
       return png;
     },
     "compressed image data is incomplete"},
    {"IhdrNotFirst",
     [] {
       TBytes png(std::begin(kSignature), std::end(kSignature));
       AppendChunk(png, "gAMA", {0, 0, 0xB1, 0x8F});
       AppendChunk(png, "IHDR", IhdrData({}));
       return png;
     },
     "IHDR is not the first chunk"},
    {"IhdrTooShort",
     [] {
       TBytes png(std::begin(kSignature), std::end(kSignature));
       TBytes ihdr = IhdrData({});
       // Leaves 12 bytes under a matching length field and CRC, so nothing but the fixed size of
       // IHDR is violated.
       ihdr.pop_back();
       AppendChunk(png, "IHDR", ihdr);
       return png;
     },
     "IHDR has the wrong length"},
    {"SecondIhdr",
     [] { return MakePng({}, ValidRows(), 1, [](TBytes& out) { AppendChunk(out, "IHDR", IhdrData({})); }); },
     "second IHDR chunk"},
    {"NoImageData",
     [] {
       TBytes png(std::begin(kSignature), std::end(kSignature));
       AppendChunk(png, "IHDR", IhdrData({}));
       AppendChunk(png, "IEND", {});
       return png;
     },
     "no IDAT chunk"},
    {"ImageDataNotConsecutive",
     [] {
       // Removes the 12-byte IEND so that a tEXt chunk and a second IDAT can follow the first,
       // already complete IDAT.
       TBytes png = Truncated(ValidPng().size() - 12);
       AppendChunk(png, "tEXt", {'a', 0, 'b'});
       AppendChunk(png, "IDAT", {0});
       AppendChunk(png, "IEND", {});
       return png;
     },
     "IDAT chunks are not consecutive"},
    {"UnknownCriticalChunk",
     [] { return MakePng({}, ValidRows(), 1, [](TBytes& out) {
            // The upper-case first letter makes the chunk critical: a decoder that does not know
            // it must refuse the image rather than skip it.
            AppendChunk(out, "ZZZZ", {1, 2});
          }); },
     "not supported: critical chunk ZZZZ"},
    {"InvalidChunkType",
     [] { return MakePng({}, ValidRows(), 1, [](TBytes& out) { AppendChunk(out, "a1b2", {}); }); },
     "invalid chunk type"},
    {"Palette", [] { return WithHeader([](auto& h) { h.colourType = 3; }); },
     "not supported: palette images"},
    {"Greyscale", [] { return WithHeader([](auto& h) { h.colourType = 0; }); },
     "not supported: greyscale images"},
    {"GreyscaleAlpha", [] { return WithHeader([](auto& h) { h.colourType = 4; }); },
     "not supported: greyscale images with alpha"},
    {"SixteenBit", [] { return WithHeader([](auto& h) { h.bitDepth = 16; }); },
     "not supported: 16-bit samples"},
    {"Interlaced", [] { return WithHeader([](auto& h) { h.interlace = 1; }); },
     "not supported: interlaced images"},
    {"InvalidColourType", [] { return WithHeader([](auto& h) { h.colourType = 5; }); },
     "invalid colour type or bit depth"},
    {"InvalidBitDepth", [] { return WithHeader([](auto& h) { h.bitDepth = 4; }); },
     "invalid colour type or bit depth"},
    {"UnknownCompression", [] { return WithHeader([](auto& h) { h.compression = 1; }); },
     "unknown compression"},
    {"UnknownFilterMethod", [] { return WithHeader([](auto& h) { h.filterMethod = 1; }); },
     "unknown filter method"},
    {"UnknownInterlace", [] { return WithHeader([](auto& h) { h.interlace = 2; }); },
     "unknown interlace method"},
};

INSTANTIATE_TEST_SUITE_P(Table, PngDamagedTest, ::testing::ValuesIn(kDamagedCases),
                         [](const auto& testCase) { return testCase.param.name; });

// Under the sanitizers these prove that no damage reads out of bounds: every cut and every changed
// byte of the compressed data (with its CRC made right again) either decodes or throws EPngError.
TEST(PngDecoderTest, EveryTruncationThrows) {
  const TBytes png = ValidPng();
  for (size_t size = 0; size < png.size(); ++size) {
    const TBytes cut(png.begin(), png.begin() + static_cast<ptrdiff_t>(size));
    // An empty cut is passed as a null pointer with size 0, so the decoder must check the size
    // before it reads anything.
    EXPECT_THROW(DecodePng(cut.empty() ? nullptr : cut.data(), cut.size()), EPngError) << "size " << size;
  }
}

TEST(PngDecoderTest, EveryDamagedCompressedByteIsCaughtOrHarmless) {
  const TBytes compressed = Compress(ValidRows());
  for (size_t i = 0; i < compressed.size(); ++i) {
    for (int mask : {0x01, 0x80, 0xFF}) {
      TBytes damaged = compressed;
      // The byte changes before AppendChunk computes the CRC, so the damage gets past that check
      // and reaches the decompression and the filters.
      damaged[i] = static_cast<uint8_t>(damaged[i] ^ mask);
      TBytes png(std::begin(kSignature), std::end(kSignature));
      AppendChunk(png, "IHDR", IhdrData({}));
      AppendChunk(png, "IDAT", damaged);
      AppendChunk(png, "IEND", {});
      try {
        const TRgbaImage image = DecodePng(png.data(), png.size());
        // A damaged stream that still decodes must give a full 5x4 image of 80 bytes; the pixel
        // values are not compared.
        EXPECT_EQ(image.pixels.size(), 5u * 4u * 4u);
      } catch (const EPngError&) {
      }
    }
  }
}

#ifdef ASSETS_DIR
struct TAssetCase {
  const char* file;
  uint32_t width, height;
};

class PngAssetTest : public ::testing::TestWithParam<TAssetCase> {};

TBytes ReadAsset(const std::string& name) {
#ifdef _WIN32
  // On Windows ASSETS_DIR is taken as a path on drive Z:, which Wine by default maps to the root
  // of the host's file system.
  const std::string path = std::string("Z:") + ASSETS_DIR + "/" + name;
#else
  const std::string path = std::string(ASSETS_DIR) + "/" + name;
#endif
  // Binary mode matters on Windows, where text mode would translate line endings, and the PNG
  // signature itself contains them.
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file.is_open()) << path;
  return TBytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Each picture decodes at its size over a transparent background: corners clear, some pixels opaque.
TEST_P(PngAssetTest, DecodesAtItsSizeWithTransparentBackground) {
  const TBytes png = ReadAsset(GetParam().file);
  const TRgbaImage image = DecodePng(png.data(), png.size());
  EXPECT_EQ(image.width, GetParam().width);
  EXPECT_EQ(image.height, GetParam().height);
  // Has to stop the test on failure, because the lookups below index `pixels` by the width and
  // height. Widening to size_t keeps the product from overflowing 32 bits.
  ASSERT_EQ(image.pixels.size(), size_t{image.width} * image.height * 4);
  const auto alphaAt = [&](uint32_t x, uint32_t y) {
    return image.pixels[(size_t{y} * image.width + x) * 4 + 3];
  };
  EXPECT_EQ(alphaAt(0, 0), 0);
  EXPECT_EQ(alphaAt(image.width - 1, image.height - 1), 0);
  size_t opaque = 0;
  for (size_t i = 3; i < image.pixels.size(); i += 4) opaque += image.pixels[i] == 255;
  // Dividing by 4 gives the pixel count and by 10 a tenth of it: a 48x47 picture has 2256 pixels,
  // so at least 226 must be opaque.
  EXPECT_GT(opaque, image.pixels.size() / 4 / 10);
}

const TAssetCase kAssets[] = {
    {"image1_backup.png", 48, 47}, {"image2_tick.png", 168, 160},  {"image3_cross.png", 172, 174},
    {"image4_delete.png", 48, 48}, {"image5_restore.png", 48, 48}, {"image6_delete_all.png", 48, 38},
};

INSTANTIATE_TEST_SUITE_P(Pictures, PngAssetTest, ::testing::ValuesIn(kAssets), [](const auto& testCase) {
  std::string name = testCase.param.file;
  // Cuts the name at the dot, which GoogleTest does not accept in a test name: "image2_tick.png"
  // becomes "image2_tick".
  return name.substr(0, name.find('.'));
});
#endif

}  // namespace
