/*
 * Builds the whole PNG in memory, then writes it in one call. The rows, each led by a filter byte,
 * are deflated as one zlib stream and framed with the header and end mark as chunks. Compression
 * comes before the file is opened, so its failure leaves an existing file untouched.
 */
#include "PngWriter.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <memory>

namespace e2e {
namespace {

void AppendBigEndian(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The length counts the data alone, while the CRC covers the type and the data.
void AppendChunk(std::string& out, const char (&type)[5], const std::string& data) {
  AppendBigEndian(out, static_cast<uint32_t>(data.size()));
  const std::string typed = std::string(type, 4) + data;
  out += typed;
  const auto* bytes = reinterpret_cast<const Bytef*>(typed.data());
  AppendBigEndian(out, static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(typed.size()))));
}

}  // namespace

bool WritePng(const std::string& path, int width, int height, const std::vector<unsigned char>& rgb) {
  // Rows are packed without padding, so rgb must hold at least width * 3 * height bytes.
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  std::string filtered;
  for (int y = 0; y < height; ++y) {
    filtered.push_back('\0');  // filter type None
    filtered.append(reinterpret_cast<const char*>(rgb.data()) + static_cast<size_t>(y) * rowBytes, rowBytes);
  }
  // Worst-case size going in; compress2 replaces it with the actual size, to which the buffer is
  // then cut.
  uLongf packedSize = compressBound(static_cast<uLong>(filtered.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                reinterpret_cast<const Bytef*>(filtered.data()), static_cast<uLong>(filtered.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    return false;
  }
  packed.resize(packedSize);

  std::string header;
  AppendBigEndian(header, static_cast<uint32_t>(width));
  AppendBigEndian(header, static_cast<uint32_t>(height));
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter set, no interlace

  std::string png = "\x89PNG\r\n\x1a\n";
  AppendChunk(png, "IHDR", header);
  AppendChunk(png, "IDAT", packed);
  AppendChunk(png, "IEND", "");

  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  return file && std::fwrite(png.data(), 1, png.size(), file.get()) == png.size();
}

}  // namespace e2e
