#include "core/ByteSource.h"

#include <algorithm>
#include <cstring>

#include "core/Errors.h"

uint32_t ReadFullyAt(IOpenFile& file, uint64_t offset, char* bytes, std::size_t count, std::size_t& got) {
  got = 0;
  while (got < count) {
    std::size_t read = 0;
    if (const uint32_t error = file.ReadAt(offset + got, bytes + got, count - got, read)) return error;
    if (read == 0) break;
    got += read;
  }
  return SystemError::kNone;
}

TFileByteSource::TFileByteSource(IFileSystem& fileSystem, const std::string& path)
    : fileSystem_(fileSystem), path_(path) {}

TFileByteSource::TFileByteSource(IFileSystem& fileSystem, const std::string& path,
                                 std::unique_ptr<IOpenFile> opened)
    : fileSystem_(fileSystem), path_(path), file_(std::move(opened)) {}

void TFileByteSource::Fail(uint32_t error) const {
  throw EFileOperationError("Cannot read file \"" + path_ + "\". " + fileSystem_.DescribeError(error), error);
}

void TFileByteSource::Open() {
  TOpenResult opened = fileSystem_.OpenForReading(path_);
  if (!opened.file) Fail(opened.error);
  file_ = std::move(opened.file);
}

std::size_t TFileByteSource::BytesAt(uint64_t offset, uint8_t* bytes, std::size_t count) {
  // Opened at the first read: a comparison without changes in code never opens the file again.
  if (!file_) Open();
  std::size_t got = 0;
  if (const uint32_t error = ReadFullyAt(*file_, offset, reinterpret_cast<char*>(bytes), count, got))
    Fail(error);
  return got;
}

std::unique_ptr<IByteSource> TFileByteSource::AnotherReader() {
  if (!file_) Open();
  TOpenResult again = file_->OpenAgainForReading();
  if (!again.file) return nullptr;
  return std::make_unique<TFileByteSource>(fileSystem_, path_, std::move(again.file));
}

std::size_t TMemoryByteSource::BytesAt(uint64_t offset, uint8_t* bytes, std::size_t count) {
  if (offset >= bytes_->size()) return 0;
  const std::size_t got = std::min(count, bytes_->size() - static_cast<std::size_t>(offset));
  std::memcpy(bytes, bytes_->data() + offset, got);
  return got;
}

std::unique_ptr<IByteSource> TMemoryByteSource::AnotherReader() {
  return std::unique_ptr<IByteSource>(new TMemoryByteSource(bytes_));
}
