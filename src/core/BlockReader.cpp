#include "core/BlockReader.h"

#include <algorithm>
#include <cstdint>

#include "core/Errors.h"
#include "core/PagePlace.h"

TBlockReader::TBlockReader(IFileSystem& fileSystem, const std::string& path, std::size_t blockBytes,
                           std::size_t headBytes)
    : fileSystem_(fileSystem), path_(path), blockBytes_(std::max<std::size_t>(blockBytes, 1)) {
  TOpenResult opened = fileSystem_.OpenForReading(path_);
  if (!opened.file) Fail(opened.error);
  file_ = std::move(opened.file);
  if (const uint32_t error = file_->SizeOf(size_)) Fail(error);
  head_.resize(headBytes);
  head_.resize(Fill(head_.data(), headBytes));
}

void TBlockReader::Fail(uint32_t error) const {
  throw EFileOperationError("Cannot read file \"" + path_ + "\". " + fileSystem_.DescribeError(error), error);
}

std::unique_ptr<IOpenFile> TBlockReader::OpenAgain() const { return file_->OpenAgainForReading().file; }

std::size_t TBlockReader::Fill(char* into, std::size_t capacity) {
  std::size_t filled = 0;
  while (filled < capacity && !ended_) {
    std::size_t got = 0;
    if (const uint32_t error = file_->ReadSome(into + filled, capacity - filled, got)) Fail(error);
    if (got == 0) ended_ = true;
    filled += got;
  }
  read_ += filled;
  return filled;
}

std::string_view TBlockReader::Next() {
  std::string_view piece;
  if (headDelivered_ < head_.size()) {
    piece = std::string_view(head_).substr(headDelivered_, blockBytes_);
    headDelivered_ += piece.size();
  } else if (!ended_) {
    std::vector<char>& block = blocks_[nextBlock_];
    nextBlock_ ^= 1;
    if (block.empty()) block.resize(blockBytes_ + 2 * kPageBytes);
    char* const into = AtFileOffsetInPage(block.data(), read_);
    const std::size_t filled = Fill(into, blockBytes_);
    piece = std::string_view(into, filled);
  }
  delivered_ += piece.size();
  return piece;
}
