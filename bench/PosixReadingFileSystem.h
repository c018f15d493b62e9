// Reading files through POSIX calls behind the core's file interface, so that the native benchmarks time
// the core's own passes over real files. Only opening for reading is offered; everything else fails.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/FileSystem.h"

// Backs the core's file interface with POSIX descriptors. The file system turns a path into a
// descriptor and hands it to a file object, which owns it from then on and releases it on Close or
// destruction. Data then comes out in sequence through ReadSome or from a given offset through
// ReadAt. Failures return as SystemError codes, and the calls that are not offered answer
// kAccessDenied without touching the disk.
class TPosixReadFile : public IOpenFile {
 public:
  explicit TPosixReadFile(int descriptor) noexcept : descriptor_(descriptor) {}
  ~TPosixReadFile() override { Close(); }
  // A copy would hold the same descriptor number, and the second close could then hit an unrelated
  // file that had since been given that number.
  TPosixReadFile(const TPosixReadFile&) = delete;
  TPosixReadFile& operator=(const TPosixReadFile&) = delete;

  uint32_t ReadAll(std::string&) override { return SystemError::kAccessDenied; }
  uint32_t Write(std::string_view) override { return SystemError::kAccessDenied; }
  uint32_t WriteAt(uint64_t, std::string_view) override { return SystemError::kAccessDenied; }
  uint32_t Close() override {
    // The check and the reset to -1 make a repeated Close harmless, including the destructor's
    // after an explicit one.
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    return SystemError::kNone;
  }
  uint32_t ReadSome(char* buffer, std::size_t capacity, std::size_t& got) override {
    const ssize_t read = ::read(descriptor_, buffer, capacity);
    // End of file gives got = 0 with kNone, while a failed read gives got = 0 with an error, so
    // only the return code tells them apart.
    got = read > 0 ? static_cast<std::size_t>(read) : 0;
    return read < 0 ? SystemError::kAccessDenied : SystemError::kNone;
  }
  uint32_t ReadAt(uint64_t offset, char* buffer, std::size_t capacity, std::size_t& got) override {
    // pread leaves the descriptor's file position alone, so ReadAt calls can be mixed with a
    // ReadSome sequence.
    const ssize_t read = ::pread(descriptor_, buffer, capacity, static_cast<off_t>(offset));
    got = read > 0 ? static_cast<std::size_t>(read) : 0;
    return read < 0 ? SystemError::kAccessDenied : SystemError::kNone;
  }
  TOpenResult OpenAgainForReading() override {
    const int again = ::dup(descriptor_);
    if (again < 0) return {nullptr, SystemError::kAccessDenied};
    return {std::make_unique<TPosixReadFile>(again), SystemError::kNone};
  }
  uint32_t SizeOf(uint64_t& size) override {
    struct stat status {};
    // On failure the caller's size is left as it was.
    if (::fstat(descriptor_, &status) != 0) return SystemError::kAccessDenied;
    size = static_cast<uint64_t>(status.st_size);
    return SystemError::kNone;
  }

 private:
  // Owned by this object; -1 once closed.
  int descriptor_;
};

class TPosixReadingFileSystem : public IFileSystem {
 public:
  uint32_t MakeFolder(const std::string&) override { return SystemError::kAccessDenied; }
  uint32_t CopyToNewFile(const std::string&, const std::string&) override {
    return SystemError::kAccessDenied;
  }
  uint32_t MoveReplacing(const std::string&, const std::string&) override {
    return SystemError::kAccessDenied;
  }
  uint32_t RemoveFile(const std::string&) override { return SystemError::kAccessDenied; }
  std::vector<TRemoveFailure> RemoveTree(const std::string& path) override {
    return {{path, SystemError::kAccessDenied}};
  }
  uint32_t ReadOnlyOf(const std::string&, bool&) override { return SystemError::kAccessDenied; }
  uint32_t SetReadOnly(const std::string&, bool) override { return SystemError::kAccessDenied; }
  bool IsExistingFile(const std::string& path) override {
    struct stat status {};
    // S_ISREG looks at the status only after stat has filled it. A folder gives false, and a link
    // to a regular file gives true because stat follows links.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
  }
  TOpenResult OpenForReading(const std::string& path) override {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
      // errno must be read before another call can overwrite it. Only ENOENT is told apart;
      // running out of descriptors, for example, also becomes kAccessDenied.
      return {nullptr, errno == ENOENT ? SystemError::kFileNotFound : SystemError::kAccessDenied};
    }
    return {std::make_unique<TPosixReadFile>(descriptor), SystemError::kNone};
  }
  TOpenResult OpenForAppending(const std::string&) override { return {nullptr, SystemError::kAccessDenied}; }
  TOpenResult CreateForWriting(const std::string&) override { return {nullptr, SystemError::kAccessDenied}; }
  std::string DescribeError(uint32_t errorCode) override { return "error " + std::to_string(errorCode); }
  std::vector<THoldingProcess> HoldersOf(const std::string&) override { return {}; }
};
