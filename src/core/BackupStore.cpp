#include "core/BackupStore.h"

#include "core/Errors.h"
#include "core/TextRules.h"

namespace {

const char kBackupFolderName[] = "破解备份档";
const char kBackupNamePrefix[] = "破解存档_";

// Each try of a taken number is one failed copy; past this many the folder is not worth searching.
constexpr int kMaxNumbersTried = 100000;

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

std::string BackupFolderOf(std::string_view targetPath, const TCodePage& codePage) {
  return FolderPartOf(targetPath, codePage) + "\\" + kBackupFolderName;
}

std::string BackupNameOf(int32_t number, std::string_view targetPath, const TCodePage& codePage) {
  return kBackupNamePrefix + std::to_string(number) + ExtensionOf(targetPath, codePage);
}

void TBackupStore::Fail(const std::string& what, uint32_t error) const {
  throw EFileOperationError(what + ". " + fileSystem_.DescribeError(error), error);
}

TBackupMade TBackupStore::MakeBackup(const std::string& targetPath, std::string_view counterText) {
  int32_t number = IncrementWrapping(StrToInt(counterText));

  const std::string folder = BackupFolderOf(targetPath, codePage_);
  const uint32_t folderError = fileSystem_.MakeFolder(folder);
  if (folderError != SystemError::kNone && folderError != SystemError::kAlreadyExists) {
    Fail("Cannot create folder " + Quoted(folder), folderError);
  }

  for (int tries = 0; tries < kMaxNumbersTried; ++tries, number = IncrementWrapping(number)) {
    std::string name = BackupNameOf(number, targetPath, codePage_);
    const std::string backupFile = folder + "\\" + name;
    const uint32_t error = fileSystem_.CopyToNewFile(targetPath, backupFile);
    if (error == SystemError::kFileExists || error == SystemError::kAlreadyExists) continue;
    if (error != SystemError::kNone) {
      Fail("Cannot copy file " + Quoted(targetPath) + " to " + Quoted(backupFile), error);
    }
    backupList_.Add(name);
    return {std::to_string(number), std::move(name)};
  }
  Fail("Cannot find a free backup number in " + Quoted(folder), SystemError::kFileExists);
}

std::string TBackupStore::SelectedBackupFile(const std::string& targetPath) const {
  return BackupFolderOf(targetPath, codePage_) + "\\" + backupList_.SelectedName();
}

void TBackupStore::RestoreBackup(const std::string& targetPath) {
  if (!backupList_.HasSelection()) return;
  const std::string backupFile = SelectedBackupFile(targetPath);
  const uint32_t error = fileSystem_.MoveReplacing(backupFile, targetPath);
  if (error != SystemError::kNone) {
    Fail("Cannot restore file " + Quoted(backupFile) + " to " + Quoted(targetPath), error);
  }
  backupList_.RemoveSelected();
}

void TBackupStore::DeleteBackup(const std::string& targetPath) {
  if (!backupList_.HasSelection()) return;
  const std::string backupFile = SelectedBackupFile(targetPath);
  const uint32_t error = fileSystem_.RemoveFile(backupFile);
  const bool alreadyGone = error == SystemError::kFileNotFound || error == SystemError::kPathNotFound;
  if (error != SystemError::kNone && !alreadyGone) Fail("Cannot delete file " + Quoted(backupFile), error);
  backupList_.RemoveSelected();
}

void TBackupStore::DeleteAllBackups(const std::string& targetPath) {
  backupList_.Clear();
  const std::vector<TRemoveFailure> failures = fileSystem_.RemoveTree(BackupFolderOf(targetPath, codePage_));
  if (failures.empty()) return;

  constexpr std::size_t kNamedAtMost = 5;
  std::string message = "Cannot remove " + Quoted(failures.front().path) + ". " +
                        fileSystem_.DescribeError(failures.front().error);
  for (std::size_t i = 1; i < failures.size() && i < kNamedAtMost; ++i) {
    message +=
        "\r\nCannot remove " + Quoted(failures[i].path) + ". " + fileSystem_.DescribeError(failures[i].error);
  }
  if (failures.size() > kNamedAtMost) {
    message += "\r\n(" + std::to_string(failures.size() - kNamedAtMost) + " more items could not be removed)";
  }
  throw EFileOperationError(message, failures.front().error);
}
