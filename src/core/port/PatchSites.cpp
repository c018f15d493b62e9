#include "core/port/PatchSites.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "core/BlockReader.h"
#include "core/Errors.h"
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
  explicit TReadAhead(TBlockReader& reader) : reader_(reader), thread_([this] { ReadPieces(); }) {}
  ~TReadAhead() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  // As TBlockReader::Next; the view holds until the next call.
  std::string_view Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return ready_; });
    ready_ = false;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    const std::string_view piece = piece_;
    wanted_ = !piece.empty();
    changed_.notify_all();
    return piece;
  }

 private:
  void ReadPieces() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return wanted_ || ending_; });
      if (ending_) return;
      wanted_ = false;
      lock.unlock();
      std::string_view piece;
      std::exception_ptr failure;
      try {
        piece = reader_.Next();
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      piece_ = piece;
      failure_ = failure;
      ready_ = true;
      changed_.notify_all();
    }
  }

  TBlockReader& reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string_view piece_;
  std::exception_ptr failure_;
  bool wanted_ = true;
  bool ready_ = false;
  bool ending_ = false;
  std::thread thread_;  // last: it starts reading once the rest is set up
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
