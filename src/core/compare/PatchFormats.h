// The two patch files a comparison exports, one line per changed byte (see docs/patch-formats.md):
// - x64dbg's ".1337": ">" and the module's file name in UTF-8 (as x64dbg has it), then "RVA:old->new" per
//   byte, the RVA in 8 hex digits for a PE32 image and 16 for PE32+ (as x32dbg and x64dbg write them),
//   bytes as 2 digits.
// - IDA's DIF: "This difference file was created by IDA", an empty line, the file's name, then
//   "offset: old new" per byte, the file offset in 8 hex digits (16 in a file larger than 4 GB).
// Upper-case hexadecimal and CR LF line ends in both.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/CodePage.h"
#include "core/ReplacingFile.h"
#include "core/compare/ChangeFinder.h"
#include "core/pe/PeLocator.h"

// The module line's name for the file at `path`: its file name in UTF-8, as x64dbg writes and reads module
// names; the code page's bytes where the code page gives no UTF-8 form.
std::string X64dbgModuleNameOf(std::string_view path, const TCodePage& codePage);

// Bytes without an RVA (no PE image, overlay, a section's padding past its VirtualSize) and bytes only one
// file has cannot be patched in the debugger: they are left out and counted.
class TX64dbgPatchWriter : public IChangeSink {
 public:
  // `locator` is the image the RVAs are of, null when there is none.
  TX64dbgPatchWriter(TReplacingFile& out, const TPeLocator* locator, const std::string& moduleName);

  void ChangedBytes(uint64_t offset, const uint8_t* older, const uint8_t* newer, std::size_t count) override;
  void ChangeFound(const TChange&) override {}

  uint64_t LeftOut() const noexcept { return leftOut_; }

 private:
  TReplacingFile& out_;
  const TPeLocator* locator_;
  uint64_t leftOut_ = 0;
};

// Bytes only one file has (past the shorter end) have no pair of values there: they are left out and counted.
class TIdaDifWriter : public IChangeSink {
 public:
  TIdaDifWriter(TReplacingFile& out, const std::string& fileName, uint64_t largerFileSize);

  void ChangedBytes(uint64_t offset, const uint8_t* older, const uint8_t* newer, std::size_t count) override;
  void ChangeFound(const TChange&) override {}

  uint64_t LeftOut() const noexcept { return leftOut_; }

 private:
  TReplacingFile& out_;
  int offsetDigits_;
  uint64_t leftOut_ = 0;
};
