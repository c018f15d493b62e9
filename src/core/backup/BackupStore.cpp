/*
 * Copies a target file into numbered backups in a folder beside it, and restores or deletes the
 * backup selected in the list. The file system answers with error codes, and those not accepted
 * here become an EFileOperationError. The list holds bare file names, so a path is rebuilt from
 * the folder of the target passed in: callers must pass a target in the folder where the backup
 * was made. Work on a single backup changes the list only after the file system has succeeded,
 * while DeleteAllBackups clears it first.
 */
#include "core/backup/BackupStore.h"

#include "core/Errors.h"
#include "core/FileErrorMessage.h"
#include "core/TextRules.h"
#include "core/backup/CounterText.h"

namespace {

const char kBackupFolderName[] = "破解备份档";
const char kBackupNamePrefix[] = "破解存档_";

// Each try of a taken number is one failed copy; past this many the folder is not worth searching.
constexpr int kMaxNumbersTried = 100000;
// Temporary copies are removed when a restore fails, so only crashed runs leave names taken.
constexpr int kMaxTemporaryNamesTried = 1000;

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// Beside the target, so that the final rename stays on one volume.
std::string TemporaryCopyOf(const std::string& targetPath, int number) {
  // For target C:\a\game.exe and number 1 this gives C:\a\game.exe.还原中_1.tmp.
  return targetPath + ".还原中_" + std::to_string(number) + ".tmp";
}

}  // namespace

std::string BackupFolderOf(std::string_view targetPath, const TCodePage& codePage) {
  return FolderPartOf(targetPath, codePage) + "\\" + kBackupFolderName;
}

std::string BackupNameOf(int32_t number, std::string_view targetPath, const TCodePage& codePage) {
  // A negative number keeps its sign: -2 gives 破解存档_-2 and then the extension.
  return kBackupNamePrefix + std::to_string(number) + ExtensionOf(targetPath, codePage);
}

std::string TBackupStore::MessageFor(const std::string& what, uint32_t error,
                                     const std::vector<std::string>& heldPaths) const {
  return FileErrorMessageOf(fileSystem_, what, error, heldPaths);
}

// Declared noreturn, which lets MakeBackup end in a call to it without returning a value.
void TBackupStore::Fail(const std::string& what, uint32_t error,
                        const std::vector<std::string>& heldPaths) const {
  throw EFileOperationError(MessageFor(what, error, heldPaths), error);
}

TBackupMade TBackupStore::MakeBackup(const std::string& targetPath, std::string_view counterText) {
  // Parsed before the disk is touched, so a text that is no number throws without leaving a new
  // folder behind.
  int32_t number = IncrementWrapping(StrToInt(counterText));

  const std::string folder = BackupFolderOf(targetPath, codePage_);
  const uint32_t folderError = fileSystem_.MakeFolder(folder);
  // From the second backup on, the folder is normally there already, so that code is no failure.
  if (folderError != SystemError::kNone && folderError != SystemError::kAlreadyExists) {
    Fail("Cannot create folder " + Quoted(folder), folderError);
  }

  // The copy itself finds out whether a number is taken, so no separate check can go stale before
  // it. With counter "3" and numbers 4 and 5 taken, the copies to 4 and 5 fail, 6 is made and "6"
  // is returned.
  for (int tries = 0; tries < kMaxNumbersTried; ++tries, number = IncrementWrapping(number)) {
    std::string name = BackupNameOf(number, targetPath, codePage_);
    const std::string backupFile = folder + "\\" + name;
    const uint32_t error = fileSystem_.CopyToNewFile(targetPath, backupFile);
    if (error == SystemError::kFileExists || error == SystemError::kAlreadyExists) continue;
    if (error != SystemError::kNone) {
      Fail("Cannot copy file " + Quoted(targetPath) + " to " + Quoted(backupFile), error, {targetPath});
    }
    // Passed as a copy, because the next line moves the name into the result. Adding does not
    // change the selection.
    backupList_.Add(name);
    return {std::to_string(number), std::move(name)};
  }
  Fail("Cannot find a free backup number in " + Quoted(folder), SystemError::kFileExists);
}

std::string TBackupStore::SelectedBackupPath(const std::string& targetPath) const {
  if (!backupList_.HasSelection()) return {};
  return BackupFolderOf(targetPath, codePage_) + "\\" + backupList_.SelectedName();
}

void TBackupStore::RestoreBackup(const std::string& targetPath) {
  if (!backupList_.HasSelection()) return;
  const std::string backupFile = SelectedBackupPath(targetPath);
  // This moves the backup's file, so its entry has to leave the list afterwards. On failure Fail
  // throws first, and the entry stays selected for another try.
  const uint32_t error = fileSystem_.MoveReplacing(backupFile, targetPath);
  if (error != SystemError::kNone) {
    // Either file may be the one held.
    Fail("Cannot restore file " + Quoted(backupFile) + " to " + Quoted(targetPath), error,
         {backupFile, targetPath});
  }
  backupList_.RemoveSelected();
}

// The target is replaced only by a complete copy, in one rename, so it never goes missing or half written.
void TBackupStore::RestoreKeepingBackup(const std::string& targetPath) {
  if (!backupList_.HasSelection()) return;
  const std::string backupFile = SelectedBackupPath(targetPath);
  const std::string what = "Cannot restore file " + Quoted(backupFile) + " to " + Quoted(targetPath);

  std::string copy;
  // Left only by the break after a good copy or by a throw. A name left over from an earlier run
  // is skipped, not overwritten: with _1.tmp present the copy becomes _2.tmp.
  for (int number = 1;; ++number) {
    if (number > kMaxTemporaryNamesTried) {
      Fail("Cannot find a free temporary name beside " + Quoted(targetPath), SystemError::kFileExists);
    }
    copy = TemporaryCopyOf(targetPath, number);
    const uint32_t error = fileSystem_.CopyToNewFile(backupFile, copy);
    if (error == SystemError::kNone) break;
    if (error != SystemError::kFileExists && error != SystemError::kAlreadyExists) {
      Fail(what, error, {backupFile});  // a failed copy leaves nothing behind
    }
  }

  // From here on the temporary copy exists, so a failed move must also remove it. Success returns
  // without touching the list, since the backup file is still in its folder.
  const uint32_t error = fileSystem_.MoveReplacing(copy, targetPath);
  if (error == SystemError::kNone) return;
  std::string message = MessageFor(what, error, {targetPath});
  // A nonzero code means the copy is still there. That only adds a second line to the message: the
  // exception keeps the code of the failed move.
  if (const uint32_t removeError = fileSystem_.RemoveFile(copy)) {
    message += "\r\n" + MessageFor("Cannot delete file " + Quoted(copy), removeError);
  }
  throw EFileOperationError(message, error);
}

void TBackupStore::DeleteBackup(const std::string& targetPath) {
  if (!backupList_.HasSelection()) return;
  const std::string backupFile = SelectedBackupPath(targetPath);
  const uint32_t error = fileSystem_.RemoveFile(backupFile);
  // A missing file or folder counts as deleted, otherwise this method could never drop an entry
  // whose file is gone.
  const bool alreadyGone = error == SystemError::kFileNotFound || error == SystemError::kPathNotFound;
  if (error != SystemError::kNone && !alreadyGone) {
    Fail("Cannot delete file " + Quoted(backupFile), error, {backupFile});
  }
  backupList_.RemoveSelected();
}

void TBackupStore::DeleteAllBackups(const std::string& targetPath) {
  backupList_.Clear();
  // The whole folder goes, not just the listed files: backups from earlier runs and those of other
  // targets in the same folder are removed too.
  const std::vector<TRemoveFailure> failures = fileSystem_.RemoveTree(BackupFolderOf(targetPath, codePage_));
  if (failures.empty()) return;

  // Limits the length of the message: with 8 failures, five are named and the last line counts 3
  // more. The first failure also supplies the exception's code.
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
  // One line for the holders of every named file that another program held.
  std::vector<std::string> heldPaths;
  for (std::size_t i = 0; i < failures.size() && i < kNamedAtMost; ++i) {
    if (IsHeldByAnotherProgram(failures[i].error)) heldPaths.push_back(failures[i].path);
  }
  message += HoldersLineOf(fileSystem_, heldPaths);
  throw EFileOperationError(message, failures.front().error);
}
