// An output file written under a temporary name in its folder and moved onto its own name only when
// complete: a failed or abandoned write leaves no partial file and the earlier file keeps its bytes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/FileSystem.h"

class TReplacingFile {
 public:
  // Bytes are written out in pieces of about this size.
  static constexpr std::size_t kChunkBytes = 1 << 20;

  TReplacingFile(IFileSystem& fileSystem, const std::string& path);
  TReplacingFile(const TReplacingFile&) = delete;
  TReplacingFile& operator=(const TReplacingFile&) = delete;
  // Without Commit, removes the temporary file.
  ~TReplacingFile();

  // Buffered; a failed write is raised here or at the latest by Commit.
  void Write(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= kChunkBytes) Flush();
  }
  // The buffer that Write appends to, for a caller that formats in place; call Written after appending.
  std::string& Buffer() noexcept { return buffer_; }
  void Written() {
    if (buffer_.size() >= kChunkBytes) Flush();
  }
  // Writes the rest, closes the file and moves it onto the path.
  void Commit();

  const std::string& TemporaryPath() const noexcept { return temporaryPath_; }

 private:
  void Flush();
  [[noreturn]] void Fail(uint32_t error);

  IFileSystem& fileSystem_;
  std::string path_;
  std::string temporaryPath_;
  std::unique_ptr<IOpenFile> file_;
  std::string buffer_;
  bool committed_ = false;
};
