// Puts a patch file onto the target: places each run and finds its status (the plan), then writes the
// applicable runs into a copy beside the target that replaces it in one step, and reads them back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/CodePage.h"
#include "core/FileSystem.h"
#include "core/ThreadWaits.h"
#include "core/compare/FileComparison.h"
#include "core/patch/PatchFile.h"
#include "core/patch/PatchPlan.h"

struct TAppliedPatch {
  std::size_t runs = 0;  // runs written
  uint64_t bytes = 0;    // bytes written
};

class TPatchApplier {
 public:
  // The hash's thread waits on a lock from `waits`; the code page splits the target's name off its path;
  // tests pass tiny blocks.
  TPatchApplier(IFileSystem& fileSystem, IThreadWaits& waits, TCodePage codePage,
                std::size_t blockBytes = kComparisonBlockBytes) noexcept
      : fileSystem_(fileSystem), waits_(waits), codePage_(codePage), blockBytes_(blockBytes) {}

  // Places `module`'s bytes (one module of `patch`) in the target and reads what the target holds there,
  // with its size and SHA-256; null when cancelled. File errors are raised as EFileOperationError.
  std::optional<TPatchPlan> Plan(const TPatchFile& patch, const TPatchModule& module,
                                 const std::string& targetPath, TComparisonProgress& progress);

  // Writes the plan's applicable runs: (1) the target copied to a new temporary file beside it, (2) the
  // runs written into the copy, where it still holds their old bytes, and the PE CheckSum recomputed where
  // it was not zero, (3) the copy moved onto the target in one step, (4) every written byte read back and
  // compared. Null when cancelled before the move. Every failure is raised as EFileOperationError with
  // the system's cause; the target then keeps its bytes and no temporary file is left.
  std::optional<TAppliedPatch> Apply(const TPatchPlan& plan, TComparisonProgress& progress);

 private:
  IFileSystem& fileSystem_;
  IThreadWaits& waits_;
  TCodePage codePage_;
  std::size_t blockBytes_;
};
