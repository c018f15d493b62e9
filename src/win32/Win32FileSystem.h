// The file system on the ANSI file functions of Windows, checked where Wine reports a failure as success.
#pragma once

#include <optional>

#include "core/FileSystem.h"

// The size of a file, or null when its attributes cannot be read.
std::optional<uint64_t> FileSizeOf(const std::string& path) noexcept;

// The path made absolute, with single separators, as GetFullPathNameA gives it; the path as it is where
// that fails.
std::string FullPathOf(const std::string& path);

// The system's description of an error code, without line break or final period.
std::string SystemErrorDescription(uint32_t errorCode);

class TWin32FileSystem : public IFileSystem {
 public:
  uint32_t MakeFolder(const std::string& path) override;
  uint32_t CopyToNewFile(const std::string& from, const std::string& to) override;
  uint32_t MoveReplacing(const std::string& from, const std::string& to) override;
  uint32_t RemoveFile(const std::string& path) override;
  std::vector<TRemoveFailure> RemoveTree(const std::string& path) override;
  uint32_t ReadOnlyOf(const std::string& path, bool& readOnly) override;
  uint32_t SetReadOnly(const std::string& path, bool readOnly) override;
  bool IsExistingFile(const std::string& path) override;
  TOpenResult OpenForReading(const std::string& path) override;
  TOpenResult OpenForAppending(const std::string& path) override;
  TOpenResult CreateForWriting(const std::string& path) override;
  std::string DescribeError(uint32_t errorCode) override;
  // Asks the Restart Manager; Wine 8's answers every call with success and an empty list.
  std::vector<THoldingProcess> HoldersOf(const std::string& path) override;
};
