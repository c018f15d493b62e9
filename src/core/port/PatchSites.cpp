#include "core/port/PatchSites.h"

#include <algorithm>
#include <string_view>

#include "core/ChangeFinder.h"
#include "core/Errors.h"
#include "core/FileReader.h"
#include "core/PeLocator.h"
#include "core/port/Porter.h"

namespace {

class TSiteGatherer : public IChangeSink {
 public:
  explicit TSiteGatherer(TPatchSites& sites) noexcept : sites_(sites) {}

  void ChangeFound(const TChange& change) override {
    if (change.kind != TChangeKind::Changed) return;
    const uint64_t end = change.offset + change.length;
    if (open_ && change.offset - open_->end < kSiteGapBytes) {
      open_->end = end;
      return;
    }
    Close();
    open_ = TSiteSpan{change.offset, end};
  }

  void Close() {
    if (!open_) return;
    if (sites_.sites.size() < kPatchSitesAtMost) sites_.sites.push_back(*open_);
    ++sites_.sitesFound;
    open_.reset();
  }

 private:
  TPatchSites& sites_;
  std::optional<TSiteSpan> open_;
};

const uint8_t* BytesOf(std::string_view piece) noexcept {
  return reinterpret_cast<const uint8_t*>(piece.data());
}

}  // namespace

std::optional<TPatchSites> FindPatchSites(IFileSystem& fileSystem, const std::string& originalPath,
                                          const std::string& modifiedPath, std::size_t blockBytes,
                                          TComparisonProgress& progress) {
  // Each file hashed on a thread of its own as it is read, the two side by side.
  THashingReader original(fileSystem, originalPath, blockBytes, kPeHeadBytes, progress);
  THashingReader modified(fileSystem, modifiedPath, blockBytes, kPeHeadBytes, progress);
  TPatchSites sites;
  sites.originalHead = original.Head();
  sites.modifiedHead = modified.Head();
  TSiteGatherer gatherer(sites);
  TChangeFinder finder(gatherer);
  std::string_view older = original.Next();
  std::string_view newer = modified.Next();
  while (!older.empty() || !newer.empty()) {
    if (progress.cancelled.load(std::memory_order_relaxed)) return std::nullopt;
    if (!older.empty() && !newer.empty()) {
      const std::size_t count = std::min(older.size(), newer.size());
      finder.Compare(BytesOf(older), BytesOf(newer), count);
      older.remove_prefix(count);
      newer.remove_prefix(count);
    } else {
      // Bytes past the shorter file's end have no place in the other one: they are not ported.
      older = {};
      newer = {};
    }
    if (older.empty()) older = original.Next();
    if (newer.empty()) newer = modified.Next();
  }
  finder.Finish();
  gatherer.Close();
  sites.original = original.File();
  sites.modified = modified.File();
  return sites;
}
