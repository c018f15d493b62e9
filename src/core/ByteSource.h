// Bytes of a file read at any offset: what the disassembler needs around a change, which a stream of
// blocks has already passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/FileSystem.h"

// Reads up to `count` bytes at `offset` into `bytes`, as many as the file has there; `got` says how many.
// Returns 0 or the system error code of the read that failed. Every read at an offset goes through it.
uint32_t ReadFullyAt(IOpenFile& file, uint64_t offset, char* bytes, std::size_t count, std::size_t& got);

class IByteSource {
 public:
  virtual ~IByteSource() = default;
  // Copies up to `count` bytes at `offset` into `bytes` and returns how many the file has there: fewer at
  // its end, none past it. A file error is raised as EFileOperationError with the file's name.
  virtual std::size_t BytesAt(uint64_t offset, uint8_t* bytes, std::size_t count) = 0;
  // A source of the same bytes for another thread to read beside this one; null where there is none, and
  // the source is then read by one thread at a time.
  virtual std::unique_ptr<IByteSource> AnotherReader() { return nullptr; }
};

// A file opened for reading, read where asked.
class TFileByteSource : public IByteSource {
 public:
  TFileByteSource(IFileSystem& fileSystem, const std::string& path);
  // Reads the file opened already, not the one its path may name by now; `path` names it in errors.
  TFileByteSource(IFileSystem& fileSystem, const std::string& path, std::unique_ptr<IOpenFile> opened);

  std::size_t BytesAt(uint64_t offset, uint8_t* bytes, std::size_t count) override;
  // The file opened once more (opened first where it is not yet); null where the system would not.
  std::unique_ptr<IByteSource> AnotherReader() override;
  // Lets others write the file again; the next read opens it anew.
  void Close() noexcept { file_.reset(); }

 private:
  [[noreturn]] void Fail(uint32_t error) const;
  void Open();

  IFileSystem& fileSystem_;
  std::string path_;
  std::unique_ptr<IOpenFile> file_;
};

// Bytes already in memory, read where asked.
class TMemoryByteSource : public IByteSource {
 public:
  explicit TMemoryByteSource(std::string_view bytes) : bytes_(std::make_shared<const std::string>(bytes)) {}

  std::size_t BytesAt(uint64_t offset, uint8_t* bytes, std::size_t count) override;
  // Shares the bytes.
  std::unique_ptr<IByteSource> AnotherReader() override;

 private:
  explicit TMemoryByteSource(std::shared_ptr<const std::string> bytes) noexcept : bytes_(std::move(bytes)) {}

  std::shared_ptr<const std::string> bytes_;
};
