/*
 * Hashes files while they are read. Each block goes to a hasher that gives large pieces to a
 * worker thread and hashes small ones on the calling thread. One piece at most is in flight: the
 * caller waits for it before touching the hash state again, so the two threads use that state in
 * turn. The side-by-side routine takes a block of each file in turn and collects the digests at
 * the end.
 */
#include "core/compare/FileReader.h"

#include "core/Errors.h"

#include <memory>
#include <mutex>
#include <vector>

namespace {

// Smaller pieces are hashed at once: handing them over would cost more than it saves.
constexpr std::size_t kBackgroundPieceBytes = 64 * 1024;

}  // namespace

TBackgroundSha256::~TBackgroundSha256() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<IWaitLock> locked(*lock_);
    ending_ = true;
  }
  lock_->WakeAll(kChanged);
  thread_.join();
}

void TBackgroundSha256::WaitForPiece() {
  if (!thread_.joinable()) return;
  const std::lock_guard<IWaitLock> locked(*lock_);
  while (pending_) lock_->Wait(kChanged);
}

void TBackgroundSha256::HashPieces() {
  std::unique_lock<IWaitLock> locked(*lock_);
  for (;;) {
    while (!pending_ && !ending_) lock_->Wait(kChanged);
    // Ending counts only once nothing is pending, so a piece handed over before the destructor ran
    // is still hashed.
    if (!pending_) return;
    const std::string_view piece = piece_;
    // Hashing runs unlocked so the caller can go on reading; piece_ and hash_ are left alone
    // meanwhile because the caller waits for pending_ to fall first.
    locked.unlock();
    hash_.Update(piece.data(), piece.size());
    locked.lock();
    pending_ = false;
    lock_->WakeAll(kChanged);
  }
}

void TBackgroundSha256::Update(std::string_view piece) {
  WaitForPiece();
  if (piece.size() < kBackgroundPieceBytes) {
    hash_.Update(piece.data(), piece.size());
    return;
  }
  // The thread starts with the first large piece; a hasher fed only small ones has none, hence the
  // joinable() tests elsewhere.
  if (!thread_.joinable()) thread_ = std::thread([this] { HashPieces(); });
  {
    const std::lock_guard<IWaitLock> locked(*lock_);
    piece_ = piece;
    pending_ = true;
  }
  lock_->WakeAll(kChanged);
}

TSha256Digest TBackgroundSha256::Final() {
  WaitForPiece();
  return hash_.Final();
}

THashingReader::THashingReader(IFileSystem& fileSystem, IThreadWaits& waits, const std::string& path,
                               std::size_t blockBytes, std::size_t headBytes, TComparisonProgress& progress)
    : reader_(fileSystem, path, blockBytes, headBytes), hash_(waits), progress_(progress) {}

std::string_view THashingReader::Next() {
  // The previous block may still be on the worker during this read, as only the Update below waits
  // for it.
  const std::string_view piece = reader_.Next();
  hash_.Update(piece);
  progress_.bytesDone.fetch_add(piece.size(), std::memory_order_relaxed);
  return piece;
}

bool THashingReader::ReadToEnd() {
  for (std::string_view piece = Next(); !piece.empty(); piece = Next()) {
    if (progress_.cancelled.load(std::memory_order_relaxed)) return false;
  }
  return true;
}

TComparedFile THashingReader::File(uint64_t expectedSize, std::string_view doing) {
  // Compares the bytes delivered, not the size at opening, so a reader stopped early raises too.
  if (reader_.BytesDelivered() != expectedSize) {
    throw EFileOperationError("File \"" + reader_.Path() + "\" changed while it was " + std::string(doing),
                              SystemError::kNone);
  }
  return {reader_.Path(), reader_.Size(), hash_.Final()};
}

bool HashSideBySide(IFileSystem& fileSystem, IThreadWaits& waits, std::span<TComparedFile* const> files,
                    std::size_t blockBytes, std::string_view doing, TComparisonProgress& progress) {
  progress.bytesDone = 0;
  progress.bytesTotal = 0;
  for (const TComparedFile* file : files) progress.bytesTotal += file->size;
  std::vector<std::unique_ptr<THashingReader>> readers;
  for (const TComparedFile* file : files)
    readers.push_back(
        std::make_unique<THashingReader>(fileSystem, waits, file->path, blockBytes, 0, progress));
  for (bool reading = true; reading;) {
    if (progress.cancelled.load(std::memory_order_relaxed)) return false;
    reading = false;
    // The |= does not short-circuit, so every reader advances each round. With files of 3 blocks
    // and 1 block, the fourth round finds both empty and ends the loop.
    for (const std::unique_ptr<THashingReader>& reader : readers) reading |= !reader->Next().empty();
  }
  std::vector<TSha256Digest> hashes;
  // File can throw, so the digests are gathered first and no file's sha256 is set when one fails.
  for (std::size_t i = 0; i < files.size(); ++i)
    hashes.push_back(*readers[i]->File(files[i]->size, doing).sha256);
  for (std::size_t i = 0; i < files.size(); ++i) files[i]->sha256 = hashes[i];
  return true;
}
