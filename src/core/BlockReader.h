// Reads one file of a comparison from start to end in pieces of at most a block, keeping its first bytes
// (the PE headers' place) apart; every file error is raised with the file's name and the system's cause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/FileSystem.h"

class TBlockReader {
 public:
  // Opens the file and reads its first `headBytes` (or all of it, when shorter).
  TBlockReader(IFileSystem& fileSystem, const std::string& path, std::size_t blockBytes,
               std::size_t headBytes);

  const std::string& Path() const noexcept { return path_; }
  // The size the file had when it was opened.
  uint64_t Size() const noexcept { return size_; }
  std::string_view Head() const noexcept { return head_; }
  // The next bytes in order, the head's first; empty at the end. The view holds until the call after the
  // next, so that one piece can be hashed while the next is read.
  std::string_view Next();
  uint64_t BytesDelivered() const noexcept { return delivered_; }
  // Its file, not its path, opened once more for reading at offsets on another thread; null where the
  // system would not.
  std::unique_ptr<IOpenFile> OpenAgain() const;

 private:
  // Fills `capacity` bytes at `into` from the file as far as it goes; returns the bytes read, fewer only
  // at the end.
  std::size_t Fill(char* into, std::size_t capacity);
  [[noreturn]] void Fail(uint32_t error) const;

  IFileSystem& fileSystem_;
  std::string path_;
  std::size_t blockBytes_;
  std::unique_ptr<IOpenFile> file_;
  uint64_t size_ = 0;
  std::string head_;
  std::size_t headDelivered_ = 0;
  // Filled in turn, each from a place at the file's offset within a page: the system's copy out of its
  // cache of the file can take several times as long into a buffer at another offset in its page.
  std::vector<char> blocks_[2];
  uint64_t read_ = 0;  // bytes read from the file so far
  int nextBlock_ = 0;
  bool ended_ = false;
  uint64_t delivered_ = 0;
};
