// The file system on the ANSI file functions of Windows, checked where Wine reports a failure as success.
#pragma once

#include "core/FileSystem.h"

class TWin32FileSystem : public IFileSystem {
 public:
  uint32_t MakeFolder(const std::string& path) override;
  uint32_t CopyToNewFile(const std::string& from, const std::string& to) override;
  uint32_t MoveReplacing(const std::string& from, const std::string& to) override;
  uint32_t RemoveFile(const std::string& path) override;
  std::vector<TRemoveFailure> RemoveTree(const std::string& path) override;
  bool IsExistingFile(const std::string& path) override;
  TOpenResult OpenForReading(const std::string& path) override;
  TOpenResult OpenForAppending(const std::string& path) override;
  TOpenResult CreateForWriting(const std::string& path) override;
  std::string DescribeError(uint32_t errorCode) override;
  // Asks the Restart Manager; Wine 8's answers every call with success and an empty list.
  std::vector<THoldingProcess> HoldersOf(const std::string& path) override;
};
