/*
 * Turns runs of changed bytes into patch text, one line per byte. A writer's constructor puts out
 * the heading; each run then goes through a shared helper that formats lines in batches directly
 * in the output's buffer. Bytes the format cannot express only raise a count, which the caller
 * reads after the pass. Committing the output is left to the caller.
 */
#include "core/compare/PatchFormats.h"

#include <algorithm>

#include "core/TextRules.h"

namespace {

const char kDigits[] = "0123456789ABCDEF";

// Formats straight into the output's buffer: a fully different pair of large files has a line for each of
// hundreds of millions of bytes.
char* PutHex(char* at, uint64_t value, int digits) {
  // Fills from the last digit backwards, padding with zeros: 0x1A2B in 8 digits gives 00001A2B.
  // Digits beyond the width are dropped.
  for (int i = digits - 1; i >= 0; --i) {
    at[i] = kDigits[value & 15];
    value >>= 4;
  }
  return at + digits;
}

char* PutByte(char* at, uint8_t value) {
  at[0] = kDigits[value >> 4];
  at[1] = kDigits[value & 15];
  return at + 2;
}

// Address, colon, old byte, arrow, new byte, CR LF: 25 bytes. A DIF line with 16 digits is also
// 25; a longer form must raise this, or a batch could overrun its space.
constexpr std::size_t kLongestLine = 16 + 1 + 2 + 2 + 2 + 2;

// Appends `count` lines, each written by `put(at, index)` returning its end, sizing the output's buffer once
// a batch rather than once a line.
template <typename TPutLine>
void AppendLines(TReplacingFile& out, std::size_t count, TPutLine put) {
  constexpr std::size_t kBatch = 4096;
  for (std::size_t done = 0; done < count;) {
    const std::size_t batch = std::min(kBatch, count - done);
    std::string& buffer = out.Buffer();
    const std::size_t used = buffer.size();
    // Makes room for the longest lines, then cuts back to what was written: 4096 lines of 17 bytes
    // reserve 102400 and keep 69632. The write pointer is taken after this resize, which may move
    // the storage.
    buffer.resize(used + batch * kLongestLine);
    char* at = buffer.data() + used;
    for (std::size_t i = done; i < done + batch; ++i) at = put(at, i);
    buffer.resize(static_cast<std::size_t>(at - buffer.data()));
    out.Written();
    done += batch;
  }
}

}  // namespace

std::string X64dbgModuleNameOf(std::string_view path, const TCodePage& codePage) {
  const std::string name = FileNamePartOf(path, codePage);
  return codePage.Utf8Of(name).value_or(name);
}

TX64dbgPatchWriter::TX64dbgPatchWriter(TReplacingFile& out, const TPeLocator* locator,
                                       const std::string& moduleName)
    : out_(out), locator_(locator) {
  out_.Write(">" + moduleName + "\r\n");
}

void TX64dbgPatchWriter::ChangedBytes(uint64_t offset, const uint8_t* older, const uint8_t* newer,
                                      std::size_t count) {
  if (!locator_ || !older || !newer) {
    leftOut_ += count;
    return;
  }
  const int rvaDigits = locator_->IsPe32Plus() ? 16 : 8;
  std::size_t i = 0;
  while (i < count) {
    // One lookup serves the bytes up to spanEnd, so a run of 10 whose span ends after 4 is handled
    // as 4 and then 6. Within a span the RVA rises with the offset.
    const TPeLocation location = locator_->Locate(offset + i);
    const auto span =
        static_cast<std::size_t>(std::min<uint64_t>(count - i, location.spanEnd - (offset + i)));
    if (!location.hasRva) {
      leftOut_ += span;
    } else {
      AppendLines(out_, span, [&](char* at, std::size_t k) {
        at = PutHex(at, uint64_t{location.rva} + k, rvaDigits);
        *at++ = ':';
        at = PutByte(at, older[i + k]);
        *at++ = '-';
        *at++ = '>';
        at = PutByte(at, newer[i + k]);
        *at++ = '\r';
        *at++ = '\n';
        return at;
      });
    }
    i += span;
  }
}

// The width follows the last offset, one less than the size: a file of exactly 4 GiB ends at
// FFFFFFFF and keeps 8 digits, while one more byte takes 16.
TIdaDifWriter::TIdaDifWriter(TReplacingFile& out, const std::string& fileName, uint64_t largerFileSize)
    : out_(out), offsetDigits_(largerFileSize > uint64_t{UINT32_MAX} + 1 ? 16 : 8) {
  out_.Write("This difference file was created by IDA\r\n\r\n" + fileName + "\r\n");
}

void TIdaDifWriter::ChangedBytes(uint64_t offset, const uint8_t* older, const uint8_t* newer,
                                 std::size_t count) {
  if (!older || !newer) {
    leftOut_ += count;
    return;
  }
  AppendLines(out_, count, [&](char* at, std::size_t i) {
    at = PutHex(at, offset + i, offsetDigits_);
    *at++ = ':';
    *at++ = ' ';
    at = PutByte(at, older[i]);
    *at++ = ' ';
    at = PutByte(at, newer[i]);
    *at++ = '\r';
    *at++ = '\n';
    return at;
  });
}
