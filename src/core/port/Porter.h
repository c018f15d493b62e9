// Carries an attempt onto a new version of the file: the changes between the original (the backup before
// the attempt) and the modified file (after it) are gathered into patch sites, each site is described by
// a pattern of the original's bytes around it (wildcards where code moves or is rebuilt), the patterns are
// looked for in the new version, and what the modified file holds is placed there, branch and call targets
// found again and re-aimed. See docs/porting.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/CodePage.h"
#include "core/Errors.h"
#include "core/FileSystem.h"
#include "core/ThreadWaits.h"
#include "core/compare/FileComparison.h"
#include "core/patch/PatchPlan.h"
#include "core/port/Pattern.h"

// Changes less than this many bytes apart form one patch site.
inline constexpr uint64_t kSiteGapBytes = 16;
// A site's pattern reaches at most this far on each side of it.
inline constexpr std::size_t kPatternContextBytesAtMost = 64;

enum class TSiteStatus {
  SamePlace,       // "位置相同": found once, at the original's offset
  Moved,           // "已移动 +0x200": found once elsewhere
  AlreadyApplied,  // "已应用": the modified file's bytes are found instead
  SeveralMatches,  // "多处匹配（N 处）"
  NotFound,        // "未找到"
  NotUnique,       // "特征不唯一": no pattern of at most kPatternContextBytesAtMost a side is unique
  TargetNotFound,  // "跳转目标未找到": a branch, call or address outside the site could not be re-aimed
  DoubtfulPlace    // "位置存疑": found once, but what lies around the match is not the site's own code
};

// How a site's place was told from others that its pattern's wildcards make equal.
enum class TSingledOutBy {
  None,
  Distance,  // "（按原距离区分）": distances or addresses of the original made exact again
  Target     // "（按跳转目标区分）": a call, branch or address leading to its target's new place
};

// A place where a site with several matches may be put by hand: what the new version holds there and what
// applying would write, each address or distance computed for that place.
struct TSitePlace {
  uint64_t offset = 0;  // the site's first byte in the new version
  // SamePlace or Moved where it can be taken; TargetNotFound, or AlreadyApplied where nothing would change.
  TSiteStatus status = TSiteStatus::NotFound;
  std::optional<uint32_t> newRva;
  std::vector<uint8_t> found;
  std::vector<uint8_t> written;
  bool retargeted = false;
  std::string line;                     // the site's line once put here, "（手动选择）" in its status
  std::optional<std::string> codeLine;  // what applying makes of the new version's code there
  // The new version's bytes around the site's: kPlaceContextBytes before it, as many after, where there.
  uint64_t aroundOffset = 0;
  std::vector<uint8_t> around;

  bool CanBeTaken() const noexcept {
    return status == TSiteStatus::SamePlace || status == TSiteStatus::Moved;
  }
};

inline constexpr std::size_t kPlaceContextBytes = 8;

struct TPortedSite {
  // The site's first byte, in the original and the modified file: its first changed byte, or the start of
  // a distance or address that it changes only in part.
  uint64_t originalOffset = 0;
  std::optional<uint32_t> originalRva;  // where the original's image maps it
  std::vector<uint8_t> older;           // the original's bytes of the whole site
  std::vector<uint8_t> newer;           // the modified file's bytes there
  TPattern pattern;                     // the original's bytes around the site, as last grown
  uint64_t patternOffset = 0;           // the original's offset of the pattern's first byte
  TSiteStatus status = TSiteStatus::NotFound;
  uint64_t matchCount = 0;  // of the pattern in the new version
  // New version offsets of the site's first byte: the match taken, or for SeveralMatches every
  // match kept, the one closest to where the sites found once put it first.
  std::vector<uint64_t> candidates;
  std::optional<uint32_t> newRva;  // where the new version's image maps candidates.front(), found once
  // "（跳转目标已重新计算）": a distance or address written takes another value than the modified file's.
  bool retargeted = false;
  TSingledOutBy singledOutBy = TSingledOutBy::None;
  std::vector<uint8_t> found;    // the new version's bytes at candidates.front(), as many as `older`
  std::vector<uint8_t> written;  // what applying writes there: the changed bytes, distances re-aimed
  std::string line;  // "  文件偏移 0x… → 0x…  .text  RVA 0x… → 0x…:  74 → EB  已移动 +0x200"
  std::optional<std::string> codeLine;      // "      je 0x10001207 → jmp 0x10001207"
  std::vector<std::string> candidateLines;  // SeveralMatches: one line per candidate
  std::string region;                       // the original's section name of the site, where a PE image
  // SeveralMatches: each kept candidate as a place to take by hand, in the candidates' order. The port never
  // takes one itself; the user's choice (TakePlace) makes the site applicable there, chosenByHand.
  std::vector<TSitePlace> places;
  bool chosenByHand = false;

  // Found once, and nothing stops it being written: SamePlace or Moved, re-aimed or not.
  bool Applicable() const noexcept {
    return status == TSiteStatus::SamePlace || status == TSiteStatus::Moved;
  }
};

struct TPortReport {
  TComparedFile original;
  TComparedFile modified;
  TComparedFile newVersion;
  std::vector<TPortedSite> sites;
  std::vector<std::string> remarks;  // lines under the summary: files not read as PE, a damaged table
  bool newIsPe = false;
  bool newIsPe32Plus = false;
  bool newSigned = false;  // the new version has a certificate table
  bool newCheckSumToRecompute = false;

  std::size_t CountOf(TSiteStatus status) const noexcept;
  std::size_t ApplicableCount() const noexcept;
  // The sites an apply leaves out: neither applicable nor applied.
  std::size_t LeftOutCount() const noexcept {
    return sites.size() - ApplicableCount() - CountOf(TSiteStatus::AlreadyApplied);
  }
};

// Inputs that cannot be ported: identical original and modified files ("没有改动可以移植"), different
// machines, a new version that is not a PE image while the others are.
class EPortRefused : public Exception {
 public:
  using Exception::Exception;
};

// How a site's place is taken. The benchmark keeps the first method beside the current one, so that
// what each change of the method gains or loses is measured on the same pairs.
enum class TPortMethod {
  AsFirstBuilt,  // a pattern unique in the original, found once in the new version
  SingledOut     // the place confirmed beyond the pattern, and places the wildcards make equal told apart
};

class TPorter {
 public:
  // The port's threads wait on a lock from `waits`; the code page splits file names off paths; tests pass tiny
  // blocks.
  TPorter(IFileSystem& fileSystem, IThreadWaits& waits, TCodePage codePage,
          std::size_t blockBytes = kComparisonBlockBytes,
          TPortMethod method = TPortMethod::SingledOut) noexcept
      : fileSystem_(fileSystem),
        waits_(waits),
        codePage_(codePage),
        blockBytes_(blockBytes),
        method_(method) {}

  // Finds the sites, their patterns and their places in the new version; the hashes are left to
  // HashFiles, so that the sites can be shown first. Null when cancelled; file errors are raised as
  // EFileOperationError, refusals as EPortRefused.
  std::optional<TPortReport> Port(const std::string& originalPath, const std::string& modifiedPath,
                                  const std::string& newVersionPath, TComparisonProgress& progress);

  // Reads the report's three files once more for their SHA-256; false when cancelled. A file whose size is
  // no longer the one ported raises an error, since its hash would not be of the bytes searched.
  bool HashFiles(TPortReport& report, TComparisonProgress& progress);

 private:
  IFileSystem& fileSystem_;
  IThreadWaits& waits_;
  TCodePage codePage_;
  std::size_t blockBytes_;
  TPortMethod method_;
};

// The status as the line ends in it: "已移动 +0x200", "多处匹配（3 处）", with "（跳转目标已重新计算）".
std::string SiteStatusTextOf(const TPortedSite& site);

// "未找到 1 处，多处匹配 2 处": the counts of the statuses that leave sites out, those of none left out.
std::string LeftOutTextOf(const TPortReport& report);

// The summary (the three files' paths, sizes and SHA-256, the count of each status, the remarks), then
// each site's line, its code line and its candidate lines; lines joined by CR LF, no final line end.
std::string PortTextOf(const TPortReport& report);

// One line per site: its pattern in findpattern syntax, its original RVA (file offset outside a PE image)
// and its status; lines joined by CR LF, with a final one.
std::string PatternsTextOf(const TPortReport& report);

// The applicable sites as the apply engine takes them: runs at the new version's offsets, each run's old
// bytes the new version's own.
TPatchPlan PatchPlanOf(const TPortReport& report);

// "已移植 <原版> → <修改版> 的 M 处补丁到 <新版本>", with CR LF.
std::string PortedNoteLineFor(const std::string& originalName, const std::string& modifiedName,
                              const std::string& newVersionName, std::size_t sites);

// Writes the applicable sites as an x64dbg patch of the new version (its file name as the module, its
// RVAs, its own old bytes) to a new file that replaces `outPath` only when complete; returns the bytes
// written. A new version that is no PE image has no RVAs: EPortRefused. File errors as EFileOperationError.
uint64_t ExportPortedX64dbgPatch(IFileSystem& fileSystem, const TPortReport& report,
                                 const std::string& outPath, TCodePage codePage);
