// What a patch file would do to the target: each run of consecutive patched bytes placed in the target
// (section, RVA, VA, file offset) with its status, before anything is written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/compare/FileComparison.h"
#include "core/patch/PatchFile.h"
#include "core/pe/PeLocator.h"

enum class TRunStatus {
  Applicable,      // "可应用": the target holds the old bytes
  AlreadyApplied,  // "已应用": it holds the new bytes
  Mismatch,        // "原值不符（文件中为 75 8B …）": neither
  NoSuchAddress    // "文件中没有此地址": an RVA without file bytes, or an offset past the end
};

// The apply list's columns, in order; the status column carries the row's checkbox.
enum class TRunColumn { Status, Offset, Region, Rva, Va, Older, Newer, Found, Code };
inline constexpr std::size_t kRunColumnCount = 9;

struct TPatchRun {
  uint64_t fileOffset = 0;  // where the run's first byte lies in the target; meaningless for NoSuchAddress
  uint64_t address = 0;     // the patch file's address of the first byte (RVA or file offset)
  std::vector<uint8_t> older;
  std::vector<uint8_t> newer;
  std::vector<uint8_t> found;  // the target's bytes there, as many as it has
  TRunStatus status = TRunStatus::Applicable;
  bool overlapsRelocation = false;  // the loader rewrites some of these bytes away from the preferred base
  std::string line;                 // the comparison's line form, two blanks, the status
  std::optional<std::string> codeLine;
  std::array<std::string, kRunColumnCount> columns;  // the line's parts, for a list
};

struct TPatchPlan {
  TComparedFile target;  // path, size and SHA-256
  std::string patchPath;
  TPatchFormat format = TPatchFormat::X64dbg;
  std::vector<TPatchRun> runs;
  bool signedImage = false;          // the optional header has a certificate table
  bool checkSumToRecompute = false;  // its CheckSum is not zero
  std::vector<std::string> remarks;  // lines shown under the summary

  std::size_t CountOf(TRunStatus status) const noexcept;
};

// The run's line: the comparison's line form, two blanks and the status, "（与重定位项重叠）" after it where
// it overlaps a relocation. A run without place in the file shows the patch file's address instead: "  RVA
// 0x00009000:  74 → EB  文件中没有此地址" (a DIF file's offset as "  文件偏移 0x…").
std::string RunLineOf(const TPatchRun& run, TPatchFormat format, const TPeLocator* image);

// The texts of the run's columns, from the data of its line: the status with "（与重定位项重叠）" after it
// where the line has it; the place (a run without place in the file shows the patch file's address as its
// RVA, or a DIF file's as its offset); both sides' shown bytes, the newer with "(共 N 字节)" where the line
// has it; the target's bytes where they differ from both; the code line without its indent.
std::array<std::string, kRunColumnCount> RunColumnsOf(const TPatchRun& run, TPatchFormat format,
                                                      const TPeLocator* image);
// The plan with only the runs chosen (`chosen` has a flag for each run), for an apply of those alone.
TPatchPlan ChosenRunsOf(const TPatchPlan& plan, const std::vector<bool>& chosen);

// The summary (the target's lines as the comparison's summary has a file's, the patch file, the counts) and
// one line per run (its code line below it), lines joined by CR LF.
std::string PlanTextOf(const TPatchPlan& plan);
// The note line after a successful apply: "已应用补丁 <patch file name>：M 处，K 字节", with CR LF.
std::string AppliedNoteLineFor(const std::string& patchFileName, std::size_t runs, uint64_t bytes);
