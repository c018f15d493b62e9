// The text of one change, as the comparison window lists it and the notes and the clipboard take it:
//   "  文件偏移 0x00000400  .text  RVA 0x00001000  VA 0x10001000:  74 → EB"
// - Hexadecimal in upper case. The file offset has 8 digits (more past 4 GB), the RVA 8, the VA 8 in a PE32
//   image and 16 in a PE32+ image.
// - At most kShownBytesAtMost bytes of each side, then "…"; a run longer than that ends in "(共 N 字节)".
// - Bytes only one file has show "(无)" for the other side and always end in "(共 N 字节)":
//   "  文件偏移 0x00012000:  (无) → 00 01 02 … (共 512 字节)" (added), "… → (无) (共 N 字节)" (cut off).
// - Not a PE image (or not read as one): no section, RVA or VA: "  文件偏移 0x00000400:  74 → EB".
// - In a PE image, by the change's first byte: its section's name, or "header" before the sections' file
//   data, or "overlay" after (or between) them. RVA and VA follow where the loader maps the byte: in a
//   section's first VirtualSize bytes and in the headers (SizeOfHeaders, up to the lowest section RVA; the
//   RVA is the offset). Other
//   bytes (overlay, a section's file padding past its VirtualSize) show the place without RVA and VA:
//   "  文件偏移 0x00012000  overlay:  00 → 01".
// - A section without a name shows as "(无名)"; bytes of a name other than printable ASCII as "?".
#pragma once

#include <string>

#include "core/compare/ChangeFinder.h"
#include "core/pe/PeLocator.h"

// Appends the line, without line end; `locator` is null when the files are compared as plain bytes.
void AppendChangeLine(std::string& line, const TChange& change, const TPeLocator* locator);
std::string ChangeLineOf(const TChange& change, const TPeLocator* locator);
// The line's part after the place: "74 → EB", with "…" and "(共 N 字节)" as above.
void AppendChangedBytes(std::string& line, const TChange& change);
// At most kShownBytesAtMost of the `length` bytes, blank-separated, then " …" when there are more.
void AppendShownBytes(std::string& text, const uint8_t* bytes, uint64_t length);
// The name of the place: its section's, "(无名)" for a section without one, "header" or "overlay".
void AppendRegionName(std::string& line, const TPeLocation& location);
// Upper-case hexadecimal, padded with zeros to `digitsAtLeast` digits.
void AppendHex(std::string& text, uint64_t value, int digitsAtLeast);
