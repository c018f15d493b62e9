/*
 * Builds the text of a change by appending pieces to a string the caller owns, so the same helpers
 * can serve a full line or separate columns. A line runs from the file offset through the place,
 * when a locator is given, to both sides' bytes. Nothing is cleared first: what the string held
 * before stays in front.
 */
#include "core/compare/ChangeLine.h"

namespace {

const char kDigits[] = "0123456789ABCDEF";

}  // namespace

void AppendHex(std::string& text, uint64_t value, int digitsAtLeast) {
  char digits[16];
  int count = 0;
  // Digits come out lowest first and are appended in reverse. Running the body before the test
  // gives zero one digit, and 16 places hold any 64-bit value. With 0x4A and digitsAtLeast 4,
  // count is 2, two zeros are padded and the result is 004A.
  do {
    digits[count++] = kDigits[value & 15];
    value >>= 4;
  } while (value != 0);
  for (int i = count; i < digitsAtLeast; ++i) text += '0';
  while (count > 0) text += digits[--count];
}

void AppendShownBytes(std::string& text, const uint8_t* bytes, uint64_t length) {
  // `length` is the whole run's and may exceed what the caller's array holds, so only the shown
  // count may bound the loop.
  const std::size_t shown = length < kShownBytesAtMost ? static_cast<std::size_t>(length) : kShownBytesAtMost;
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  if (length > shown) text += " …";
}

void AppendRegionName(std::string& line, const TPeLocation& location) {
  switch (location.region) {
    case TPeRegion::Section:
      line += location.section->name.empty() ? "(无名)" : location.section->name;
      break;
    case TPeRegion::Header:
      line += "header";
      break;
    case TPeRegion::Overlay:
      line += "overlay";
      break;
  }
}

namespace {

void AppendPlace(std::string& line, const TPeLocator& locator, uint64_t offset) {
  const TPeLocation location = locator.Locate(offset);
  line += "  ";
  AppendRegionName(line, location);
  if (!location.hasRva) return;
  line += "  RVA 0x";
  AppendHex(line, location.rva, 8);
  line += "  VA 0x";
  AppendHex(line, location.va, locator.IsPe32Plus() ? 16 : 8);
}

}  // namespace

void AppendChangeLine(std::string& line, const TChange& change, const TPeLocator* locator) {
  line += "  文件偏移 0x";
  AppendHex(line, change.offset, 8);
  if (locator) AppendPlace(line, *locator, change.offset);
  line += ":  ";
  AppendChangedBytes(line, change);
}

void AppendChangedBytes(std::string& line, const TChange& change) {
  if (change.kind == TChangeKind::Added) {
    line += "(无)";
  } else {
    AppendShownBytes(line, change.older.data(), change.length);
  }
  line += " → ";
  if (change.kind == TChangeKind::CutOff) {
    line += "(无)";
  } else {
    AppendShownBytes(line, change.newer.data(), change.length);
  }
  if (change.kind != TChangeKind::Changed || change.length > kShownBytesAtMost) {
    line += " (共 " + std::to_string(change.length) + " 字节)";
  }
}

std::string ChangeLineOf(const TChange& change, const TPeLocator* locator) {
  std::string line;
  AppendChangeLine(line, change, locator);
  return line;
}
