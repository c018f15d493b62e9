// Numbered backups of one target file in the folder "破解备份档" beside it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/CodePage.h"
#include "core/FileSystem.h"
#include "core/backup/BackupList.h"

// The folder part of the target path followed by "\破解备份档".
std::string BackupFolderOf(std::string_view targetPath, const TCodePage& codePage);
// "破解存档_" + the number in decimal + the target's extension.
std::string BackupNameOf(int32_t number, std::string_view targetPath, const TCodePage& codePage);

struct TBackupMade {
  std::string counterText;  // the number used, for the counter box
  std::string backupName;
};

// Makes, restores and deletes the backups and keeps BackupList. Every failure of the file system is
// raised as an error, and then the list and the counter stay as they were.
class TBackupStore {
 public:
  TBackupStore(IFileSystem& fileSystem, TCodePage codePage) noexcept
      : fileSystem_(fileSystem), codePage_(codePage) {}

  TBackupList& BackupList() noexcept { return backupList_; }
  const TBackupList& BackupList() const noexcept { return backupList_; }

  // Takes the counter plus one, or the next number after it whose backup file does not exist yet,
  // so that no earlier backup is ever overwritten.
  TBackupMade MakeBackup(const std::string& targetPath, std::string_view counterText);
  // Moves the selected backup onto the target in one step; without a selection nothing happens.
  void RestoreBackup(const std::string& targetPath);
  // Puts a copy of the selected backup onto the target in one step, so that the backup keeps its file and
  // its entry; without a selection nothing happens. The copy is made beside the target first.
  void RestoreKeepingBackup(const std::string& targetPath);
  // Deletes the selected backup's file; one that is already gone just leaves the list.
  void DeleteBackup(const std::string& targetPath);
  // Empties the list, then removes the whole backup folder.
  void DeleteAllBackups(const std::string& targetPath);

  // The full path of the selected backup's file; empty without a selection.
  std::string SelectedBackupPath(const std::string& targetPath) const;

 private:
  // "<what>. <the system's cause>", and when another program holds one of `heldPaths`, a line naming it.
  std::string MessageFor(const std::string& what, uint32_t error,
                         const std::vector<std::string>& heldPaths = {}) const;
  [[noreturn]] void Fail(const std::string& what, uint32_t error,
                         const std::vector<std::string>& heldPaths = {}) const;

  IFileSystem& fileSystem_;
  TCodePage codePage_;
  TBackupList backupList_;
};
