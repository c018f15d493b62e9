// A patch file read into the bytes it patches: x64dbg's ".1337" (by RVA, per module) or IDA's DIF (by
// file offset). The formats and how each is read are in docs/patch-formats.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/CodePage.h"
#include "core/Errors.h"
#include "core/FileSystem.h"

enum class TPatchFormat { X64dbg, IdaDif };

// A file of a million lines holds a million of them: 16 bytes each.
struct TPatchedByte {
  uint64_t address = 0;  // an RVA (x64dbg) or a file offset (DIF)
  uint8_t oldValue = 0;
  uint8_t newValue = 0;
  uint32_t line = 0;  // the patch file's line that gives it (the first, when given twice); 0 when not read
};
static_assert(sizeof(TPatchedByte) == 16);

// x64dbg: the lines under one ">module" line, gathered from wherever the file names it; DIF: the one module
// its file name line names.
struct TPatchModule {
  std::string name;
  std::vector<TPatchedByte> bytes;  // in address order, each address once
};

struct TPatchFile {
  std::string path;
  TPatchFormat format = TPatchFormat::X64dbg;
  std::vector<TPatchModule> modules;  // in the order the file first names them

  // The module whose name equals the file name, compared as Windows compares file names (case-insensitive),
  // the name taken in the code page's bytes and in UTF-8; null when there is none.
  const TPatchModule* ModuleNamed(std::string_view fileName, const TCodePage& codePage) const;
};

// A patch file that cannot be read, or is not a patch file; the message says why, for the user.
class EPatchFileError : public Exception {
 public:
  using Exception::Exception;
};

// Patch files larger than this are refused rather than read.
inline constexpr uint64_t kPatchFileBytesAtMost = 256ull * 1024 * 1024;
// The pieces a patch file is read in; only one of them (and the line it cuts) is held at a time.
inline constexpr std::size_t kPatchFileBlockBytes = 64 * 1024;
// No line either format writes comes near this (a module line holds one file name); a longer one is refused
// without being read to its end.
inline constexpr std::size_t kPatchLineBytesAtMost = 4096;

// Reads the patch file at `path`, streaming it in blocks. The format is told by its content. Raises
// EPatchFileError for anything that is no well-formed patch file, EFileOperationError for a file error.
TPatchFile ReadPatchFile(IFileSystem& fileSystem, const std::string& path, const TCodePage& codePage,
                         std::size_t blockBytes = kPatchFileBlockBytes);
