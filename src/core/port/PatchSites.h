// The patch sites of an attempt: the changes between the original and the modified file, those less than
// kSiteGapBytes apart gathered into one site. Both files are read once, in blocks side by side on the
// port's threads; their hashes are left to TPorter::HashFiles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/FileSystem.h"
#include "core/ThreadPool.h"
#include "core/compare/FileComparison.h"

// More sites than this is not one attempt at a patch but another build: it is refused, not searched.
inline constexpr std::size_t kPatchSitesAtMost = 10000;

struct TSiteSpan {
  uint64_t begin = 0;  // the first changed byte
  uint64_t end = 0;    // past the last
};

struct TPatchSites {
  TComparedFile original;  // not hashed
  TComparedFile modified;
  std::string originalHead;  // the first kPeHeadBytes of each
  std::string modifiedHead;
  std::vector<TSiteSpan> sites;  // of the bytes both files have
  uint64_t sitesFound = 0;       // counted on past kPatchSitesAtMost
};

// Null when cancelled; file errors are raised as EFileOperationError.
std::optional<TPatchSites> FindPatchSites(IFileSystem& fileSystem, const std::string& originalPath,
                                          const std::string& modifiedPath, std::size_t blockBytes,
                                          TComparisonProgress& progress, TThreadPool& threads);
