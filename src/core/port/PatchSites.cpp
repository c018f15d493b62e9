#include "core/port/PatchSites.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/BlockReader.h"
#include "core/Errors.h"
#include "core/JobThread.h"
#include "core/compare/ChangeFinder.h"
#include "core/pe/PeLocator.h"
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

// A file's pieces read one ahead on a thread of its own, so that the two files compared are read at once.
// The reader's view holds until the call after the next: the piece read ahead never overwrites the one in
// use. An error reading ahead is raised by the call that asks for that piece.
class TReadAhead {
 public:
  explicit TReadAhead(TBlockReader& reader) : reader_(reader) { ReadNext(); }
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  // As TBlockReader::Next; the view holds until the next call.
  std::string_view Next() {
    thread_.Wait();
    const std::string_view piece = piece_;
    if (!piece.empty()) ReadNext();
    return piece;
  }

 private:
  void ReadNext() {
    thread_.Start([this] { piece_ = reader_.Next(); });
  }

  TBlockReader& reader_;
  std::string_view piece_;
  TJobThread thread_;  // last: its read ends before the rest goes
};

const uint8_t* BytesOf(std::string_view piece) noexcept {
  return reinterpret_cast<const uint8_t*>(piece.data());
}

}  // namespace

std::optional<TPatchSites> FindPatchSites(IFileSystem& fileSystem, const std::string& originalPath,
                                          const std::string& modifiedPath, std::size_t blockBytes,
                                          TComparisonProgress& progress) {
  TBlockReader original(fileSystem, originalPath, blockBytes, kPeHeadBytes);
  TBlockReader modified(fileSystem, modifiedPath, blockBytes, kPeHeadBytes);
  const auto next = [&](auto& reader) {
    const std::string_view piece = reader.Next();
    progress.bytesDone.fetch_add(piece.size(), std::memory_order_relaxed);
    return piece;
  };
  TPatchSites sites;
  sites.originalHead = original.Head();
  sites.modifiedHead = modified.Head();
  TSiteGatherer gatherer(sites);
  TChangeFinder finder(gatherer);
  TReadAhead modifiedAhead(modified);
  std::string_view older = next(original);
  std::string_view newer = next(modifiedAhead);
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
    if (older.empty()) older = next(original);
    if (newer.empty()) newer = next(modifiedAhead);
  }
  finder.Finish();
  gatherer.Close();
  sites.original = {originalPath, original.BytesDelivered(), std::nullopt};
  sites.modified = {modifiedPath, modified.BytesDelivered(), std::nullopt};
  return sites;
}
