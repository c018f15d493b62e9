// Compares a backup (the older bytes) with the target file (the newer bytes), streaming both in blocks,
// and describes every change: where it lies (in a PE image: section, RVA and VA) and what it changed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/CodePage.h"
#include "core/FileSystem.h"
#include "core/ThreadWaits.h"
#include "core/compare/ChangeRowIndex.h"

// The window lists at most this many changes; the clipboard and the exports hold every one.
inline constexpr std::size_t kListedChangesAtMost = 10000;
// Inserting into the notes stops after this many change lines, with one line saying how many were left out.
inline constexpr std::size_t kNotedChangesAtMost = 1000;
// Each file is read in blocks of this size: two blocks in memory, never a whole file.
inline constexpr std::size_t kComparisonBlockBytes = 1 << 20;

struct TComparedFile {
  std::string path;
  uint64_t size = 0;
  // Filled by HashFiles: the list of changes does not wait for a hash of every byte.
  std::optional<std::array<uint8_t, 32>> sha256;
};

// Shared with a comparison running on another thread: it reads `cancelled` between blocks and counts the
// bytes it has read of both files in `bytesDone`, out of `bytesTotal` (both sizes added).
struct TComparisonProgress {
  std::atomic<bool> cancelled{false};
  std::atomic<uint64_t> bytesDone{0};
  std::atomic<uint64_t> bytesTotal{0};
};

struct TComparisonReport {
  TComparedFile older;
  TComparedFile newer;
  uint64_t changeCount = 0;
  uint64_t changedBytes = 0;  // differing positions, plus the bytes past the shorter end
  // Lines shown above the changes: why a file was not read as PE, or that the section table changed.
  std::vector<std::string> remarks;
  // The first kListedChangesAtMost changes' texts, in the form the notes and the clipboard take: a change's
  // line and, for a change in code, its code line after CR LF.
  std::vector<std::string> listedLines;
  // Where every change's row is found again, for a list of them all.
  std::shared_ptr<const TChangeRowIndex> rowIndex;

  bool Identical() const noexcept { return changeCount == 0; }
};

// A file's label and path, then on the next line its size and SHA-256 ("计算中…" until hashed), indented to
// start under the path; no final line end.
std::string FileLinesOf(std::string_view label, const TComparedFile& file);

// The summary: each file's path on a line, its size and SHA-256 ("计算中…" until hashed) indented on the
// next, then "相同" or the number of changes and of bytes changed, then the remarks; lines joined by CR LF,
// no final line end.
std::string SummaryTextOf(const TComparisonReport& report);

// Every file error is raised as EFileOperationError with the system's cause, as the backup store raises
// them, and then no output file is left behind.
class TFileComparer {
 public:
  // The hashes' threads wait on a lock from `waits`; the code page splits the file name off a path (for the
  // patch files); tests pass tiny blocks and marks of the row index close together.
  TFileComparer(IFileSystem& fileSystem, IThreadWaits& waits, TCodePage codePage = TCodePage::Cp936(),
                std::size_t blockBytes = kComparisonBlockBytes, TRowMarkSpacing rowMarks = {}) noexcept
      : fileSystem_(fileSystem),
        waits_(waits),
        codePage_(codePage),
        blockBytes_(blockBytes),
        rowMarks_(rowMarks) {}

  // Finds and lists the changes; the hashes are left to HashFiles. Null when cancelled through `progress`.
  std::optional<TComparisonReport> Compare(const std::string& olderPath, const std::string& newerPath,
                                           TComparisonProgress& progress);

  // Reads both files of a report once more for their SHA-256; false when cancelled. A file whose size is
  // no longer the one compared raises an error, since its hash would not be of the bytes compared.
  bool HashFiles(TComparisonReport& report, TComparisonProgress& progress);

  // Streams every change's text, in order, to `line`, as listedLines holds it (no final line end); false
  // when cancelled.
  bool WriteChangeLines(const std::string& olderPath, const std::string& newerPath,
                        const std::function<void(std::string_view line)>& line,
                        TComparisonProgress& progress);

  // Writes the changes in the x64dbg patch format, one line per byte, to a new file that replaces `outPath`
  // only when complete. Bytes without an RVA (overlay, past the end, or no PE) cannot be patched there:
  // they are left out and counted in the result. Null when cancelled.
  std::optional<uint64_t> ExportX64dbgPatch(const std::string& olderPath, const std::string& newerPath,
                                            const std::string& outPath, TComparisonProgress& progress);
  // Writes the changes in the IDA DIF format, one line per byte, as above. Bytes only one file has (past the
  // shorter end) have no pair of values there: they are left out and counted. Null when cancelled.
  std::optional<uint64_t> ExportIdaDif(const std::string& olderPath, const std::string& newerPath,
                                       const std::string& outPath, TComparisonProgress& progress);

 private:
  IFileSystem& fileSystem_;
  IThreadWaits& waits_;
  TCodePage codePage_;
  std::size_t blockBytes_;
  TRowMarkSpacing rowMarks_;
};
