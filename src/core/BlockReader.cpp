#include "core/BlockReader.h"

#include <algorithm>

#include "core/Errors.h"

TBlockReader::TBlockReader(IFileSystem& fileSystem, const std::string& path, std::size_t blockBytes,
                           std::size_t headBytes)
    : fileSystem_(fileSystem), path_(path), blockBytes_(std::max<std::size_t>(blockBytes, 1)) {
  TOpenResult opened = fileSystem_.OpenForReading(path_);
  if (!opened.file) Fail(opened.error);
  file_ = std::move(opened.file);
  if (const uint32_t error = file_->SizeOf(size_)) Fail(error);
  Fill(head_, headBytes);
}

void TBlockReader::Fail(uint32_t error) const {
  throw EFileOperationError("Cannot read file \"" + path_ + "\". " + fileSystem_.DescribeError(error), error);
}

std::size_t TBlockReader::Fill(std::string& buffer, std::size_t capacity) {
  buffer.resize(capacity);
  std::size_t filled = 0;
  while (filled < capacity && !ended_) {
    std::size_t got = 0;
    if (const uint32_t error = file_->ReadSome(buffer.data() + filled, capacity - filled, got)) Fail(error);
    if (got == 0) ended_ = true;
    filled += got;
  }
  buffer.resize(filled);
  return filled;
}

std::string_view TBlockReader::Next() {
  std::string_view piece;
  if (headDelivered_ < head_.size()) {
    piece = std::string_view(head_).substr(headDelivered_, blockBytes_);
    headDelivered_ += piece.size();
  } else if (!ended_) {
    // Filled first: the fill may move the buffer, and argument order is the compiler's choice.
    std::string& block = blocks_[nextBlock_];
    nextBlock_ ^= 1;
    const std::size_t filled = Fill(block, blockBytes_);
    piece = std::string_view(block.data(), filled);
  }
  delivered_ += piece.size();
  return piece;
}
