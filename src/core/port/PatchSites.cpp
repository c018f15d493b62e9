/*
 * Finds where two files differ and gathers nearby differences into sites. The heads are compared
 * first, then the rest in pairs of blocks from TBlockPairs; the change finder reports changes to
 * TSiteGatherer, which fills the result. Once either file has ended, the loop goes on only to
 * count the other's bytes.
 */
#include "core/port/PatchSites.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "core/BlockReader.h"
#include "core/ByteSource.h"
#include "core/Errors.h"
#include "core/compare/ChangeFinder.h"
#include "core/pe/PeLocator.h"
#include "core/port/BlockPairs.h"
#include "core/port/Porter.h"

namespace {

class TSiteGatherer : public IChangeSink {
 public:
  explicit TSiteGatherer(TPatchSites& sites) noexcept : sites_(sites) {}

  // Relies on changes coming in ascending order, as the unsigned distance from the open site's end
  // would otherwise wrap. A change joins the site when fewer than kSiteGapBytes lie between them,
  // and those equal bytes become part of it; at exactly that distance a new site starts.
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

  // Called for each new site and once more at the end, since the last site has no change after it
  // to close it. Calling it with no site open does nothing.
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

// A reader of the file the block reader opened, not of the one its path may name by now; its path only where
// the system will not open the file again.
TFileByteSource SourceOf(IFileSystem& fileSystem, const TBlockReader& reader) {
  if (std::unique_ptr<IOpenFile> again = reader.OpenAgain())
    return TFileByteSource(fileSystem, reader.Path(), std::move(again));
  return TFileByteSource(fileSystem, reader.Path());
}

}  // namespace

std::optional<TPatchSites> FindPatchSites(IFileSystem& fileSystem, const std::string& originalPath,
                                          const std::string& modifiedPath, std::size_t blockBytes,
                                          TComparisonProgress& progress, TThreadPool& threads) {
  TBlockReader original(fileSystem, originalPath, blockBytes, kPeHeadBytes);
  TBlockReader modified(fileSystem, modifiedPath, blockBytes, kPeHeadBytes);
  TPatchSites sites;
  sites.originalHead = original.Head();
  sites.modifiedHead = modified.Head();
  TSiteGatherer gatherer(sites);
  TChangeFinder finder(gatherer);
  uint64_t originalBytes = sites.originalHead.size();
  uint64_t modifiedBytes = sites.modifiedHead.size();
  progress.bytesDone.fetch_add(originalBytes + modifiedBytes, std::memory_order_relaxed);
  finder.Compare(BytesOf(sites.originalHead), BytesOf(sites.modifiedHead),
                 std::min(sites.originalHead.size(), sites.modifiedHead.size()));
  // Bytes past the shorter file's end have no place in the other one: they are not ported, only counted.
  bool bothGoOn = originalBytes == kPeHeadBytes && modifiedBytes == kPeHeadBytes;
  TFileByteSource originalSource = SourceOf(fileSystem, original);
  TFileByteSource modifiedSource = SourceOf(fileSystem, modified);
  // Declared after the sources, so it goes first: on a cancelled or failed run its destructor
  // waits for the reads that still use them.
  TBlockPairs pairs(originalSource, modifiedSource, kPeHeadBytes, blockBytes, threads);
  for (;;) {
    if (progress.cancelled.load(std::memory_order_relaxed)) return std::nullopt;
    const TBlockPairs::TPair pair = pairs.Next();
    if (pair.older.empty() && pair.newer.empty()) break;
    originalBytes += pair.older.size();
    modifiedBytes += pair.newer.size();
    progress.bytesDone.fetch_add(pair.older.size() + pair.newer.size(), std::memory_order_relaxed);
    if (!bothGoOn) continue;
    if (pair.same) {
      // The pool's threads have compared these bytes already; the finder is only told how many to
      // pass over.
      finder.Same(pair.older.size());
    } else {
      finder.Compare(BytesOf(pair.older), BytesOf(pair.newer),
                     std::min(pair.older.size(), pair.newer.size()));
    }
    // Updated after the comparison, so the bytes both files hold in the pair where one ends are
    // still compared.
    bothGoOn = !pairs.EitherEnded();
  }
  // Finish comes before Close, so that a change it may still report gets into a site.
  finder.Finish();
  gatherer.Close();
  sites.original = {originalPath, originalBytes, std::nullopt};
  sites.modified = {modifiedPath, modifiedBytes, std::nullopt};
  return sites;
}
