// Restoring a backup while keeping it, on the real Win32 file functions: the target gets the backup's bytes
// in one rename, the backup keeps its bytes and time, and every fault leaves the target as it was and no
// temporary copy behind.
#include <gtest/gtest.h>

#include <set>

#include "core/Errors.h"
#include "core/backup/BackupStore.h"
#include "win32/SystemCodePage.h"
#include "win32/Win32FileSystem.h"
#include "support/TestFiles.h"

namespace {

FILETIME LastWriteTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}

// The store's temporary copy for a target, by its first free number.
std::string TemporaryCopy(const std::string& target, int number) {
  return target + ".还原中_" + std::to_string(number) + ".tmp";
}

// Restores the backup 破解存档_1.dll already beside `target`, keeping it; the error code it failed with, or
// 0.
uint32_t KeepingRestoreErrorOf(const std::string& target) {
  TWin32FileSystem fileSystem;
  TBackupStore store(fileSystem, SystemCodePage());
  store.BackupList().Add("破解存档_1.dll");
  store.BackupList().Select(0);
  try {
    store.RestoreKeepingBackup(target);
  } catch (const EFileOperationError& error) {
    EXPECT_EQ(store.BackupList().Count(), 1u);
    return error.ErrorCode();
  }
  return SystemError::kNone;
}

class Win32RestoreKeeping : public testing::Test {
 protected:
  void SetUp() override {
    MakeFolders(folder);
    WriteFileBytes(target, content);
    store.MakeBackup(target, "0");
    WriteFileBytes(target, "current attempt");
    store.BackupList().Select(0);
  }

  // Everything the folder should hold after a restore, whether it worked or not.
  void ExpectNothingLeftBehind() const {
    EXPECT_EQ(NamesIn(folder), (std::set<std::string>{"patch me.dll", "破解备份档"}));
    EXPECT_EQ(NamesIn(folder + "\\破解备份档"), std::set<std::string>{"破解存档_1.dll"});
  }

  void ExpectRefusedAndTargetKept(uint32_t error) {
    try {
      store.RestoreKeepingBackup(target);
      ADD_FAILURE() << "no error";
    } catch (const EFileOperationError& failure) {
      EXPECT_EQ(failure.ErrorCode(), error) << failure.what();
      EXPECT_NE(std::string(failure.what()).find(fileSystem.DescribeError(error)), std::string::npos)
          << failure.what();
    }
    EXPECT_EQ(ReadFileBytes(target), "current attempt");
    EXPECT_EQ(store.BackupList().Count(), 1u);
  }

  TScratchFolder scratch{"keeping"};
  const std::string folder = scratch / "a b&c%d";
  const std::string target = folder + "\\patch me.dll";
  const std::string backup = folder + "\\破解备份档\\破解存档_1.dll";
  const std::string content = RandomBytes(300000, 5);
  TWin32FileSystem fileSystem;
  TBackupStore store{fileSystem, SystemCodePage()};
};

TEST_F(Win32RestoreKeeping, TargetGetsTheBackupsBytesAndTheBackupStaysAsItWas) {
  FILETIME old{};
  SYSTEMTIME y2001{2001, 1, 0, 1, 12, 0, 0, 0};
  SystemTimeToFileTime(&y2001, &old);
  {
    TFileHandle file(
        CreateFileA(backup.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(SetFileTime(file.Get(), nullptr, nullptr, &old));
  }

  store.RestoreKeepingBackup(target);
  EXPECT_EQ(ReadFileBytes(target), content);
  EXPECT_EQ(ReadFileBytes(backup), content);
  const FILETIME backupTime = LastWriteTime(backup);
  const FILETIME targetTime = LastWriteTime(target);
  EXPECT_EQ(CompareFileTime(&backupTime, &old), 0);
  EXPECT_EQ(CompareFileTime(&targetTime, &old), 0);
  EXPECT_EQ(store.BackupList().Names(), std::vector<std::string>{"破解存档_1.dll"});
  ExpectNothingLeftBehind();

  WriteFileBytes(target, "patched again");
  store.RestoreKeepingBackup(target);
  EXPECT_EQ(ReadFileBytes(target), content);
}

TEST_F(Win32RestoreKeeping, ACopyLeftByAnEarlierRunIsNeitherUsedNorTouched) {
  const std::string leftover = TemporaryCopy(target, 1);
  WriteFileBytes(leftover, "left by a crashed run");
  store.RestoreKeepingBackup(target);
  EXPECT_EQ(ReadFileBytes(target), content);
  EXPECT_EQ(ReadFileBytes(leftover), "left by a crashed run");
  EXPECT_FALSE(PathExists(TemporaryCopy(target, 2)));
}

TEST_F(Win32RestoreKeeping, MissingBackupKeepsTheTarget) {
  DeleteFileA(backup.c_str());
  ExpectRefusedAndTargetKept(SystemError::kFileNotFound);
  EXPECT_EQ(NamesIn(folder), (std::set<std::string>{"patch me.dll", "破解备份档"}));
}

TEST_F(Win32RestoreKeeping, BackupHeldWithoutSharingKeepsTheTarget) {
  TFileHolder holder(backup, GENERIC_READ, 0);
  ExpectRefusedAndTargetKept(SystemError::kSharingViolation);
  ExpectNothingLeftBehind();
}

// Wine refuses to rename onto a file that any process has open, whatever it shares; Windows refuses it
// when the holder does not share deleting. Either way the copy made for it goes again.
TEST_F(Win32RestoreKeeping, HeldTargetKeepsItsBytesAndTheCopyIsRemoved) {
  for (const DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ}}) {
    SCOPED_TRACE("holder shares " + std::to_string(share));
    {
      TFileHolder debugger(target, GENERIC_READ, share);
      EXPECT_THROW(store.RestoreKeepingBackup(target), EFileOperationError);
    }
    EXPECT_EQ(ReadFileBytes(target), "current attempt");
    EXPECT_EQ(ReadFileBytes(backup), content);
    EXPECT_EQ(store.BackupList().Count(), 1u);
    ExpectNothingLeftBehind();
  }
}

// A 64 KiB tmpfs mapped as drive Q: by the fixture script (needs root): the target and its backup fit, a
// third copy does not.
TEST(Win32RestoreKeepingFullDisk, TheCopyThatDoesNotFitIsRemovedAndTheTargetKept) {
  if (!PathExists("Q:\\full-disk-fixture"))
    GTEST_SKIP() << "no full-disk drive (needs root to mount a tmpfs)";
  const std::string target = "Q:\\target.dll";
  const std::string folder = "Q:\\破解备份档";
  const std::string backup = folder + "\\破解存档_1.dll";
  const std::string current = RandomBytes(25000, 6);
  const std::string saved = RandomBytes(25000, 7);
  WriteFileBytes(target, current);
  MakeFolders(folder);
  WriteFileBytes(backup, saved);
  EXPECT_EQ(KeepingRestoreErrorOf(target), SystemError::kDiskFull);
  EXPECT_EQ(ReadFileBytes(target), current);
  EXPECT_EQ(ReadFileBytes(backup), saved);
  EXPECT_EQ(NamesIn("Q:"), (std::set<std::string>{"full-disk-fixture", "target.dll", "破解备份档"}));
  DeleteFileA(backup.c_str());
  RemoveDirectoryA(folder.c_str());
  DeleteFileA(target.c_str());
}

// A read-only tmpfs made by the fixture script (needs root), with a backup already in it.
TEST(Win32RestoreKeepingReadOnlyDisk, IsRefusedAndLeavesEverythingAsItWas) {
  const std::string root = "C:\\quorlen-fixtures\\readonly\\sub";
  if (!PathExists(root + "\\target.dll")) GTEST_SKIP() << "no read-only mount (needs root)";
  const std::string target = root + "\\target.dll";
  EXPECT_EQ(KeepingRestoreErrorOf(target), SystemError::kAccessDenied);
  EXPECT_EQ(ReadFileBytes(target), "sub target");
  EXPECT_EQ(ReadFileBytes(root + "\\破解备份档\\破解存档_1.dll"), "old backup");
  EXPECT_EQ(NamesIn(root), (std::set<std::string>{"target.dll", "破解备份档"}));
}

}  // namespace
