// Reading a file from start to end in blocks, hashed on the way: shared by the comparison's hashes, the
// apply's plan and the port. (Reading at an offset is ReadFullyAt, core/ByteSource.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "core/BlockReader.h"
#include "core/FileSystem.h"
#include "core/Sha256.h"
#include "core/ThreadWaits.h"
#include "core/compare/FileComparison.h"

// SHA-256 of pieces handed over one at a time: a large piece is hashed on a thread of its own while the
// caller reads the next one, so that hashing a file costs little more than reading it where the hash is
// the slower of the two. A piece must stay unchanged until the next Update or Final. The two threads hand
// pieces over on a lock from `waits`.
class TBackgroundSha256 {
 public:
  explicit TBackgroundSha256(IThreadWaits& waits) : lock_(waits.NewLock(1)) {}
  ~TBackgroundSha256();
  TBackgroundSha256(const TBackgroundSha256&) = delete;
  TBackgroundSha256& operator=(const TBackgroundSha256&) = delete;

  void Update(std::string_view piece);
  TSha256Digest Final();

 private:
  void WaitForPiece();
  void HashPieces();

  static constexpr std::size_t kChanged = 0;  // a piece handed over, hashed, or the end

  TSha256 hash_;
  std::thread thread_;
  std::unique_ptr<IWaitLock> lock_;
  std::string_view piece_;
  bool pending_ = false;
  bool ending_ = false;
};

// A file read from start to end in blocks, its first `headBytes` kept apart, every piece hashed and
// counted in progress.bytesDone. File errors are raised with the file's name and the system's cause.
class THashingReader {
 public:
  THashingReader(IFileSystem& fileSystem, IThreadWaits& waits, const std::string& path,
                 std::size_t blockBytes, std::size_t headBytes, TComparisonProgress& progress);

  const std::string& Path() const noexcept { return reader_.Path(); }
  uint64_t Size() const noexcept { return reader_.Size(); }
  std::string_view Head() const noexcept { return reader_.Head(); }
  // The next bytes in order, the head's first; empty at the end. The view holds until the next call.
  std::string_view Next();
  // Reads on to the end; false when cancelled between blocks.
  bool ReadToEnd();
  // At the end: the file with its size and hash. A file of another size than `expectedSize` (by default
  // the one it had when it was opened) raises "File "<path>" changed while it was <doing>".
  TComparedFile File() { return File(Size(), "read"); }
  TComparedFile File(uint64_t expectedSize, std::string_view doing);

 private:
  TBlockReader reader_;
  TBackgroundSha256 hash_;
  TComparisonProgress& progress_;
};

// The SHA-256 of each file, all read at once a block of each in turn, so that each file's hash runs on a
// thread of its own beside the others'; the reading stays on the calling thread. Each file must still
// have its size, or "File "<path>" changed while it was <doing>" is raised. False when cancelled; the
// hashes are set only when every file has been read.
bool HashSideBySide(IFileSystem& fileSystem, IThreadWaits& waits, std::span<TComparedFile* const> files,
                    std::size_t blockBytes, std::string_view doing, TComparisonProgress& progress);
