// The backup store and the notes file on the real Win32 file functions. Every fault test also checks that
// nothing was lost: the target, each backup and the notes keep their bytes.
#include <gtest/gtest.h>

#include "core/Errors.h"
#include "core/backup/BackupStore.h"
#include "core/backup/NotesFile.h"
#include "win32/SystemCodePage.h"
#include "win32/Win32FileSystem.h"
#include "support/TestFiles.h"

namespace {

const std::string kAwkward = "a b&c%d";  // blanks, & and % are part of the path and nothing else

FILETIME LastWriteTime(const std::string& path) {
  // Zeroed first, so a failed query yields a zero time, which cannot pass for the date a test has
  // set.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}

// Members are initialised in the order they are declared: the paths need scratch, and the store
// needs fileSystem. SetUp makes the target but not the backup folder, which the store creates
// beside the target with the first backup.
class Win32BackupStore : public testing::Test {
 protected:
  void SetUp() override {
    MakeFolders(folder);
    WriteFileBytes(target, content);
  }

  std::string BackupFile(const std::string& name) const { return backupFolder + "\\" + name; }
  // Restoring and deleting one backup work on the selected entry, so tests call this first. The
  // list must not be empty, since the index is the count less one.
  void SelectLast() { store.BackupList().Select(store.BackupList().Count() - 1); }

  TScratchFolder scratch{"store"};
  const std::string folder = scratch / kAwkward;
  const std::string target = folder + "\\patch me.dll";
  const std::string backupFolder = folder + "\\破解备份档";
  // Larger than the 65536-byte buffer of ReadFileBytes, and the same in each run because the seed
  // is fixed.
  const std::string content = RandomBytes(300000, 1);
  TWin32FileSystem fileSystem;
  TBackupStore store{fileSystem, SystemCodePage()};
};

TEST_F(Win32BackupStore, BackupIsByteIdenticalAndKeepsAttributesAndTime) {
  FILETIME old{};
  // The third field is the day of the week, which the conversion ignores; the date is 1 January
  // 2001, 12:00. A time so far back cannot be mistaken for the moment the copy was made.
  SYSTEMTIME y2001{2001, 1, 0, 1, 12, 0, 0, 0};
  SystemTimeToFileTime(&y2001, &old);
  {
    // Opened without sharing, so the block has to close it before MakeBackup can read the target.
    TFileHandle file(
        CreateFileA(target.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(SetFileTime(file.Get(), nullptr, nullptr, &old));
  }
  SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);

  // The text is the last counter used: "0" leads to number 1, and the backup takes over the
  // target's extension.
  const TBackupMade made = store.MakeBackup(target, "0");
  EXPECT_EQ(made.backupName, "破解存档_1.dll");
  const std::string backup = BackupFile(made.backupName);
  EXPECT_EQ(ReadFileBytes(backup), content);
  EXPECT_EQ(GetFileAttributesA(backup.c_str()), GetFileAttributesA(target.c_str()));
  const FILETIME copied = LastWriteTime(backup);
  EXPECT_EQ(CompareFileTime(&old, &copied), 0);
}

TEST_F(Win32BackupStore, ExistingBackupIsNeverOverwritten) {
  MakeFolders(backupFolder);
  WriteFileBytes(BackupFile("破解存档_1.dll"), "earlier run");
  // Counter "0" would give number 1, but that file is there, so the store moves on to 2 and
  // reports the number it really used.
  const TBackupMade made = store.MakeBackup(target, "0");
  EXPECT_EQ(made.counterText, "2");
  EXPECT_EQ(ReadFileBytes(BackupFile("破解存档_1.dll")), "earlier run");
  EXPECT_EQ(ReadFileBytes(BackupFile("破解存档_2.dll")), content);
}

TEST_F(Win32BackupStore, MissingTargetRaisesAndChangesNothing) {
  DeleteFileA(target.c_str());
  try {
    store.MakeBackup(target, "0");
    FAIL();
  } catch (const EFileOperationError& error) {
    // Windows error 2 is "file not found". The message must also name the target, so that the user
    // can see which file is meant.
    EXPECT_EQ(error.ErrorCode(), 2u);
    EXPECT_NE(std::string(error.what()).find(target), std::string::npos);
  }
  EXPECT_FALSE(PathExists(BackupFile("破解存档_1.dll")));
  EXPECT_TRUE(store.BackupList().Empty());
}

TEST_F(Win32BackupStore, TargetHeldWithoutSharingRaisesAndLeavesNoPartialCopy) {
  // A share mode of 0 refuses every other open for reading or writing, so the copy cannot even
  // read its source.
  TFileHolder holder(target, GENERIC_READ, 0);
  EXPECT_THROW(store.MakeBackup(target, "0"), EFileOperationError);
  EXPECT_FALSE(PathExists(BackupFile("破解存档_1.dll")));
  EXPECT_TRUE(store.BackupList().Empty());
}

TEST_F(Win32BackupStore, TargetLoadedLikeADllCanBeBackedUp) {
  // Sharing for reading is enough here, because a backup only reads the target. The same hold
  // makes a restore fail, as RestoreOntoAHeldTargetFailsAndLosesNothing shows.
  TFileHolder holder(target, GENERIC_READ, FILE_SHARE_READ);
  const TBackupMade made = store.MakeBackup(target, "0");
  EXPECT_EQ(ReadFileBytes(BackupFile(made.backupName)), content);
}

TEST_F(Win32BackupStore, RestorePutsTheBackupBackInOneStep) {
  store.MakeBackup(target, "0");
  WriteFileBytes(target, "patched badly");
  SelectLast();
  store.RestoreBackup(target);
  EXPECT_EQ(ReadFileBytes(target), content);
  // The backup is used up by the restore: its file becomes the target and its entry leaves the
  // list.
  EXPECT_FALSE(PathExists(BackupFile("破解存档_1.dll")));
  EXPECT_TRUE(store.BackupList().Empty());
}

TEST_F(Win32BackupStore, RestoreOntoAHeldTargetFailsAndLosesNothing) {
  store.MakeBackup(target, "0");
  WriteFileBytes(target, "current attempt");
  {
    // The holder shares neither writing nor deleting, so the target cannot be replaced while it
    // runs. The block ends the hold before the bytes are compared.
    TFileHolder debugger(target, GENERIC_READ, FILE_SHARE_READ);
    SelectLast();
    EXPECT_THROW(store.RestoreBackup(target), EFileOperationError);
  }
  EXPECT_EQ(ReadFileBytes(target), "current attempt");
  EXPECT_EQ(ReadFileBytes(BackupFile("破解存档_1.dll")), content);
  // The entry stays along with its file, so the restore can be tried again once the target is
  // free.
  EXPECT_EQ(store.BackupList().Count(), 1u);
}

TEST_F(Win32BackupStore, RestoreOfAVanishedBackupKeepsTheTarget) {
  store.MakeBackup(target, "0");
  DeleteFileA(BackupFile("破解存档_1.dll").c_str());
  SelectLast();
  EXPECT_THROW(store.RestoreBackup(target), EFileOperationError);
  // The target was not changed after the backup, so its bytes are still content. A restore that
  // removed the target before finding the backup missing would fail here.
  EXPECT_EQ(ReadFileBytes(target), content);
  EXPECT_EQ(store.BackupList().Count(), 1u);
}

TEST_F(Win32BackupStore, ReadOnlyTargetIsBackedUpAndTheReadOnlyBackupDeleted) {
  SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY);
  const TBackupMade made = store.MakeBackup(target, "0");
  // The backup inherits the attribute, and Windows refuses to delete a read-only file.
  // DeleteBackup therefore has to deal with the attribute before the file can go.
  EXPECT_TRUE(GetFileAttributesA(BackupFile(made.backupName).c_str()) & FILE_ATTRIBUTE_READONLY);
  SelectLast();
  store.DeleteBackup(target);
  EXPECT_FALSE(PathExists(BackupFile(made.backupName)));
  EXPECT_TRUE(store.BackupList().Empty());
  SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Win32BackupStore, DeleteOfAHeldBackupKeepsEntryAndFile) {
  const TBackupMade made = store.MakeBackup(target, "0");
  {
    // Deleting needs a holder that shares deletion, and this one shares reading only.
    TFileHolder holder(BackupFile(made.backupName), GENERIC_READ, FILE_SHARE_READ);
    SelectLast();
    EXPECT_THROW(store.DeleteBackup(target), EFileOperationError);
  }
  EXPECT_EQ(ReadFileBytes(BackupFile(made.backupName)), content);
  EXPECT_EQ(store.BackupList().Count(), 1u);
  // The same entry is deleted again after the hold has ended, which proves that the failure left
  // it usable.
  SelectLast();
  store.DeleteBackup(target);
  EXPECT_TRUE(store.BackupList().Empty());
}

TEST_F(Win32BackupStore, DeleteAllRemovesExactlyTheBackupFolder) {
  store.MakeBackup(target, "0");
  store.MakeBackup(target, "1");
  MakeFolders(backupFolder + "\\nested 1\\deeper");
  MakeFolders(backupFolder + "\\empty");
  // Blanks, & and %PATH% would be split or expanded if the path ever went through a command line.
  // The read-only, hidden and system files that follow need their attributes handled too.
  WriteFileBytes(backupFolder + "\\nested 1\\deeper\\x&y%z%PATH%.txt", "x");
  WriteFileBytes(backupFolder + "\\read only.txt", "r");
  SetFileAttributesA((backupFolder + "\\read only.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  WriteFileBytes(backupFolder + "\\hidden.txt", "h");
  SetFileAttributesA((backupFolder + "\\hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  // Siblings whose names a careless quoting or prefix match would take along.
  const std::vector<std::string> traps = {scratch / "a b\\trap.txt",
                                          scratch / "a b&c%d 2\\破解备份档\\trap.txt",
                                          folder + "\\破解备份档2\\trap.txt", folder + "\\trap.txt"};
  for (const std::string& trap : traps) {
    // Cuts off the file name, since MakeFolders would otherwise make a folder called trap.txt.
    MakeFolders(trap.substr(0, trap.rfind('\\')));
    WriteFileBytes(trap, "must survive");
  }

  SelectLast();
  store.DeleteAllBackups(target);
  EXPECT_FALSE(PathExists(backupFolder));
  EXPECT_TRUE(store.BackupList().Empty());
  for (const std::string& trap : traps) EXPECT_EQ(ReadFileBytes(trap), "must survive") << trap;
  EXPECT_EQ(ReadFileBytes(target), content);
}

TEST_F(Win32BackupStore, DeleteAllOfAMissingFolderIsQuiet) {
  EXPECT_NO_THROW(store.DeleteAllBackups(target));
}

TEST_F(Win32BackupStore, DeleteAllReportsAHeldFileAndRemovesTheRest) {
  store.MakeBackup(target, "0");
  store.MakeBackup(target, "1");
  {
    // Holds the first of two backups, so the second shows whether the deletion carries on after a
    // failure.
    TFileHolder holder(BackupFile("破解存档_1.dll"), GENERIC_READ, FILE_SHARE_READ);
    try {
      store.DeleteAllBackups(target);
      FAIL();
    } catch (const EFileOperationError& error) {
      EXPECT_NE(std::string(error.what()).find("破解存档_1.dll"), std::string::npos) << error.what();
    }
  }
  // Unlike a failed DeleteBackup, a partly failed DeleteAllBackups still empties the list, even
  // though the held file remains on disk.
  EXPECT_TRUE(store.BackupList().Empty());
  EXPECT_TRUE(PathExists(BackupFile("破解存档_1.dll")));
  EXPECT_FALSE(PathExists(BackupFile("破解存档_2.dll")));
}

// The fixture script makes a Linux directory symlink inside a backup folder; Wine shows it as a
// directory reparse point. The folder it points to holds a sentinel that must survive.
TEST(Win32DeleteAll, NeverFollowsADirectoryLink) {
  const std::string root = "C:\\quorlen-fixtures\\links";
  const std::string linkPath = root + "\\" + kAwkward + "\\破解备份档\\link";
  if (!PathExists(linkPath)) GTEST_SKIP() << "the link fixture was not made (see tests/win32/fixtures.sh)";
  ASSERT_TRUE(GetFileAttributesA(linkPath.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);

  TWin32FileSystem fileSystem;
  TBackupStore store(fileSystem, SystemCodePage());
  try {
    // Both outcomes are accepted: the link may be removed without an error, or be reported by
    // name. What counts is that the sentinel outside survives and the ordinary file beside the
    // link is gone. The target path serves to find the backup folder next to it.
    store.DeleteAllBackups(root + "\\" + kAwkward + "\\target.dll");
  } catch (const EFileOperationError& error) {
    EXPECT_NE(std::string(error.what()).find("link"), std::string::npos) << error.what();
  }
  EXPECT_EQ(ReadFileBytes(root + "\\outside\\sentinel.txt"), "sentinel");
  EXPECT_FALSE(PathExists(root + "\\" + kAwkward + "\\破解备份档\\backup.txt"));
}

// A 64 KiB tmpfs mapped as drive Q: by the fixture script (needs root).
TEST(Win32FullDisk, BackupAndNotesFailCleanly) {
  if (!PathExists("Q:\\full-disk-fixture"))
    GTEST_SKIP() << "no full-disk drive (needs root to mount a tmpfs)";
  const std::string target = "Q:\\target.dll";
  // With 40000 of 65536 bytes taken by the target, at most 25536 are left, so a second copy of
  // 40000 cannot fit. The copy breaks off part way and its remains must be removed.
  const std::string content = RandomBytes(40000, 2);
  WriteFileBytes(target, content);
  TWin32FileSystem fileSystem;
  TBackupStore store(fileSystem, SystemCodePage());
  EXPECT_THROW(store.MakeBackup(target, "0"), EFileOperationError);
  EXPECT_FALSE(PathExists("Q:\\破解备份档\\破解存档_1.dll"));
  EXPECT_TRUE(store.BackupList().Empty());
  EXPECT_EQ(ReadFileBytes(target), content);

  const std::string notesPath = "Q:\\notes.txt";
  WriteFileBytes(notesPath, "earlier notes\r\n");
  TNotesFile notes(fileSystem, SystemCodePage(), notesPath);
  const std::string loaded = *notes.LoadNotes();
  // The added text alone is larger than the whole drive, so the save is bound to fail.
  EXPECT_THROW(notes.SaveNotes(loaded + std::string(100000, 'n')), EInOutError);
  // Compares just the 15 bytes that were there before, 13 characters and the line break, because
  // part of the new text may have been written after them.
  EXPECT_EQ(ReadFileBytes(notesPath).substr(0, 15), "earlier notes\r\n");
  // Opening without sharing succeeds only if no other handle that reads or writes the file is
  // open.
  TFileHandle exclusive(CreateFileA(notesPath.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(exclusive) << "the failed save still holds the file";
  // This handle does not share deletion either, so it must be closed before the file can be
  // deleted.
  exclusive.Reset();
  DeleteFileA(notesPath.c_str());
  DeleteFileA(target.c_str());
  RemoveDirectoryA("Q:\\破解备份档");
}

// A read-only tmpfs made by the fixture script (needs root): every change is refused with error 5,
// and Wine's deletes there report success without removing anything.
TEST(Win32ReadOnlyDisk, EveryChangeIsRefusedAndReported) {
  const std::string root = "C:\\quorlen-fixtures\\readonly";
  if (!PathExists(root + "\\target.dll")) GTEST_SKIP() << "no read-only mount (needs root)";
  TWin32FileSystem fileSystem;
  TBackupStore store(fileSystem, SystemCodePage());
  const std::string target = root + "\\target.dll";
  const std::string before = ReadFileBytes(target);
  EXPECT_THROW(store.MakeBackup(target, "0"), EFileOperationError);
  EXPECT_TRUE(store.BackupList().Empty());

  const std::string other = root + "\\sub\\target.dll";  // its backup folder exists already
  EXPECT_THROW(store.MakeBackup(other, "0"), EFileOperationError);
  // A delete that merely reports success is not enough on this mount: the store has to notice that
  // the files are still there.
  EXPECT_THROW(store.DeleteAllBackups(other), EFileOperationError);
  EXPECT_TRUE(PathExists(root + "\\sub\\破解备份档\\破解存档_1.dll"));

  TNotesFile notes(fileSystem, SystemCodePage(), root + "\\notes.txt");
  try {
    notes.SaveNotes("x");
    FAIL();
  } catch (const EInOutError& error) {
    // Error 5 gets a text of its own, while error 32 in FileHeldForWritingByAnotherProgram appears
    // as a number.
    EXPECT_EQ(std::string(error.what()), "File access denied");
  }
  EXPECT_EQ(ReadFileBytes(target), before);
}

class Win32NotesFile : public testing::Test {
 protected:
  TScratchFolder scratch{"notes"};
  const std::string path = scratch / "破解备注.txt";
  TWin32FileSystem fileSystem;
  TNotesFile notes{fileSystem, SystemCodePage(), path};
};

TEST_F(Win32NotesFile, RoundTripAcrossRuns) {
  // A file that does not exist yet is no error: loading yields no value, and the first save
  // creates the file.
  EXPECT_EQ(notes.LoadNotes(), std::nullopt);
  notes.SaveNotes("第一行");
  EXPECT_EQ(ReadFileBytes(path), "第一行\r\n");

  WriteFileBytes(path, ReadFileBytes(path) + "unix line\n");
  TNotesFile nextRun(fileSystem, SystemCodePage(), path);
  const std::string loaded = *nextRun.LoadNotes();
  // Loading turns the lone \n into \r\n for the text in memory. Saving then adds only the new line
  // to the file and leaves the stored bytes alone, so the \n is still there in the final check.
  EXPECT_EQ(loaded, "第一行\r\nunix line\r\n");
  nextRun.SaveNotes(loaded + "第二行");
  EXPECT_EQ(ReadFileBytes(path), "第一行\r\nunix line\n第二行\r\n");
}

TEST_F(Win32NotesFile, AFolderWithTheNameLoadsNothingAndRefusesTheSave) {
  CreateDirectoryA(path.c_str(), nullptr);
  // A folder in place of the file counts as having no notes when loading, but saving must report
  // it or the text would be lost unnoticed.
  EXPECT_EQ(notes.LoadNotes(), std::nullopt);
  try {
    notes.SaveNotes("notes");
    FAIL();
  } catch (const EInOutError& error) {
    EXPECT_EQ(std::string(error.what()), "File access denied");
  }
  RemoveDirectoryA(path.c_str());
}

TEST_F(Win32NotesFile, FileHeldForWritingByAnotherProgram) {
  WriteFileBytes(path, "held notes\r\n");
  // The holder shares everything the notes need; the clash comes from its write access, which an
  // open that does not itself share writing cannot accept. Hence error 32 for loading and saving
  // alike.
  TFileHolder holder(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  try {
    notes.LoadNotes();
    FAIL();
  } catch (const EFOpenError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot open file \"" + path + "\". " + fileSystem.DescribeError(32));
  }
  try {
    notes.SaveNotes("more");
    FAIL();
  } catch (const EInOutError& error) {
    EXPECT_EQ(std::string(error.what()), "I/O error 32");
  }
  // Works while the holder still runs, because ReadFileBytes shares writing.
  EXPECT_EQ(ReadFileBytes(path), "held notes\r\n");
}

TEST_F(Win32NotesFile, OthersMayReadButNotWriteWhileTheFileIsOpen) {
  WriteFileBytes(path, "x");
  TOpenResult opened = fileSystem.OpenForAppending(path);
  ASSERT_TRUE(opened.file);
  // The reader has to share writing, as the file is already open for appending; without that its
  // own open would be refused.
  TFileHandle reader(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(reader);
  TFileHandle writer(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(writer);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

TEST(Win32SystemText, DescriptionsHaveNoLineBreakOrFinalPeriod) {
  TWin32FileSystem fileSystem;
  for (const uint32_t code : {2u, 5u, 32u, 112u}) {
    const std::string text = fileSystem.DescribeError(code);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), '.');
    // Compares the last two bytes as a pair, since the check before it sees a single byte and
    // would miss a closing mark that takes two.
    EXPECT_NE(text.substr(text.size() - 2), "\xA1\xA3");
  }
}

}  // namespace
