/*
 * Runs the backup store against a fake file system and checks the resulting files, the log of
 * calls and the list of backups. The fixtures put a target file in the fake, make backups of it,
 * and then restore or delete the one selected in the list. Faults are queued with FailNext before
 * the operation they are to hit. Two later fixtures start with one backup already made: one for
 * restores that keep the backup, the other for error messages that name the programs holding a
 * file.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/Errors.h"
#include "core/backup/BackupStore.h"
#include "core/backup/NotesFile.h"
#include "FakeFileSystem.h"

namespace {

using Op = TFakeFileSystem::Operation;

const std::string kTarget = "B:\\DU6\\6.2.0.128\\chrome.dll";
// The doubled backslash is expected: the folder is the target's path up to and including its last
// backslash, followed by another backslash and the folder's name. The fake finds files by their
// exact path string, so a single backslash here would name a different file.
const std::string kFolder = "B:\\DU6\\6.2.0.128\\\\破解备份档";

class BackupStoreTest : public testing::Test {
 protected:
  // Gives the target known bytes, so a test can tell a copy of it from anything written later.
  void SetUp() override { fs.files[kTarget] = "original"; }

  std::string BackupFile(const std::string& name) const { return kFolder + "\\" + name; }
  // Needs at least one entry in the list, because Count() - 1 is no valid index when it is empty.
  void SelectLast() { store.BackupList().Select(store.BackupList().Count() - 1); }

  TFakeFileSystem fs;
  // Declared after fs because it is built from it, and members are initialised in the order of
  // their declaration.
  TBackupStore store{fs, TCodePage::Cp936()};
};

// The counter is raised before it is used, so "0" gives backup 1. The folder has to come first in
// the log of calls, as the copy goes into it. A new entry is listed but not selected.
TEST_F(BackupStoreTest, BackupCopiesTargetUnderTheNextNumber) {
  const TBackupMade made = store.MakeBackup(kTarget, "0");
  EXPECT_EQ(made.counterText, "1");
  EXPECT_EQ(made.backupName, "破解存档_1.dll");
  EXPECT_EQ(fs.files.at(BackupFile("破解存档_1.dll")), "original");
  EXPECT_EQ(fs.calls.front(), "MakeFolder " + kFolder);
  EXPECT_EQ(store.BackupList().Names(), std::vector<std::string>{"破解存档_1.dll"});
  EXPECT_FALSE(store.BackupList().HasSelection());
}

// Each call gets the counter text that the one before returned, as 0, 1, 2 and then 3. New names
// go to the end of the list, so the selection made at index 0 still means the first backup after
// two more are added.
TEST_F(BackupStoreTest, ThreeBackupsStackInOrderAndKeepTheSelection) {
  std::string counter = "0";
  counter = store.MakeBackup(kTarget, counter).counterText;
  store.BackupList().Select(0);
  counter = store.MakeBackup(kTarget, counter).counterText;
  counter = store.MakeBackup(kTarget, counter).counterText;
  EXPECT_EQ(counter, "3");
  EXPECT_EQ(store.BackupList().Names(),
            (std::vector<std::string>{"破解存档_1.dll", "破解存档_2.dll", "破解存档_3.dll"}));
  EXPECT_EQ(store.BackupList().Selection(), 0u);
}

// The text is read as a number and then raised by one: " 7" gives 8, "$10" is hexadecimal 16 and
// gives 17, and "-5" gives -4, whose minus sign goes into the file name. The highest 32-bit value
// wraps round to the lowest.
TEST_F(BackupStoreTest, CounterFormsAndWrap) {
  EXPECT_EQ(store.MakeBackup(kTarget, " 7").backupName, "破解存档_8.dll");
  EXPECT_EQ(store.MakeBackup(kTarget, "$10").counterText, "17");
  EXPECT_EQ(store.MakeBackup(kTarget, "-5").backupName, "破解存档_-4.dll");
  EXPECT_EQ(store.MakeBackup(kTarget, "2147483647").backupName, "破解存档_-2147483648.dll");
}

// The counter must be read before the disk is touched, so a bad one does not even leave an empty
// folder behind. "7 " fails for its trailing blank and "2147483648" for being one above the 32-bit
// range.
TEST_F(BackupStoreTest, BadCounterChangesNothing) {
  for (const char* counter : {"abc", "", "7 ", "2147483648"}) {
    const auto filesBefore = fs.files;
    EXPECT_THROW(store.MakeBackup(kTarget, counter), EConvertError) << counter;
    EXPECT_EQ(fs.files, filesBefore);
    EXPECT_TRUE(fs.calls.empty()) << "touched the disk for " << counter;
    EXPECT_TRUE(store.BackupList().Empty());
  }
}

// Counter 0 asks for number 1, but 1 and 2 are taken, so the search goes on to 3. The counter
// handed back is the number really used, not the one first asked for.
TEST_F(BackupStoreTest, NeverOverwritesAnEarlierBackup) {
  fs.files[BackupFile("破解存档_1.dll")] = "earlier run";
  fs.files[BackupFile("破解存档_2.dll")] = "earlier run too";
  const TBackupMade made = store.MakeBackup(kTarget, "0");
  EXPECT_EQ(made.backupName, "破解存档_3.dll");
  EXPECT_EQ(made.counterText, "3");
  EXPECT_EQ(fs.files.at(BackupFile("破解存档_1.dll")), "earlier run");
  EXPECT_EQ(fs.files.at(BackupFile("破解存档_3.dll")), "original");
}

// 2147483646 + 1 is taken here, so the search steps once more and wraps to -2147483648 instead of
// overflowing or replacing the existing file.
TEST_F(BackupStoreTest, FreeNumberSearchWrapsLikeTheCounter) {
  fs.files[BackupFile("破解存档_2147483647.dll")] = "top";
  const TBackupMade made = store.MakeBackup(kTarget, "2147483646");
  EXPECT_EQ(made.counterText, "-2147483648");
  EXPECT_EQ(fs.files.at(BackupFile("破解存档_2147483647.dll")), "top");
}

// The copy fails in two ways: the source is missing, which is error 2, and the disk is full. The
// message names number 5, the one tried for counter "4". As the call throws, no new counter text
// comes back, and the name must not be listed because no such backup exists.
TEST_F(BackupStoreTest, FailedCopyRaisesAndLeavesListAndCounter) {
  fs.files.erase(kTarget);
  try {
    store.MakeBackup(kTarget, "4");
    FAIL();
  } catch (const EFileOperationError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot copy file \"" + kTarget + "\" to \"" + BackupFile("破解存档_5.dll") + "\". error 2");
    EXPECT_EQ(error.ErrorCode(), 2u);
  }
  EXPECT_TRUE(store.BackupList().Empty());

  fs.files[kTarget] = "original";
  fs.FailNext(Op::Copy, SystemError::kDiskFull);
  EXPECT_THROW(store.MakeBackup(kTarget, "4"), EFileOperationError);
  EXPECT_TRUE(store.BackupList().Empty());
}

TEST_F(BackupStoreTest, FolderThatCannotBeMadeStopsTheBackup) {
  fs.FailNext(Op::MakeFolder, SystemError::kPathNotFound);
  try {
    store.MakeBackup(kTarget, "0");
    FAIL();
  } catch (const EFileOperationError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot create folder \"" + kFolder + "\". error 3");
  }
  // The failed MakeFolder is logged as well, so a count of one shows that no copy was tried after
  // it.
  EXPECT_EQ(fs.calls.size(), 1u);
  EXPECT_TRUE(store.BackupList().Empty());
}

// This restore is a move: the backup's bytes replace the target's, the backup file is gone
// afterwards, and its entry leaves the list together with the selection.
TEST_F(BackupStoreTest, RestoreMovesTheBackupOntoTheTarget) {
  store.MakeBackup(kTarget, "0");
  fs.files[kTarget] = "patched badly";
  SelectLast();
  store.RestoreBackup(kTarget);
  EXPECT_EQ(fs.files.at(kTarget), "original");
  EXPECT_FALSE(fs.files.count(BackupFile("破解存档_1.dll")));
  EXPECT_TRUE(store.BackupList().Empty());
  EXPECT_FALSE(store.BackupList().HasSelection());
  EXPECT_EQ(fs.calls.back(), "Move " + BackupFile("破解存档_1.dll") + " -> " + kTarget);
}

// The list supplies only the backup's name; its folder is worked out from the path passed to the
// restore. A name listed for the first target therefore picks the file of the same name beside the
// other target, and the first target is left alone.
TEST_F(BackupStoreTest, RestoreUsesTheTargetPathAsItStandsNow) {
  store.MakeBackup(kTarget, "0");
  const std::string other = "D:\\other\\chrome.dll";
  fs.files["D:\\other\\\\破解备份档\\破解存档_1.dll"] = "other backup";
  SelectLast();
  store.RestoreBackup(other);
  EXPECT_EQ(fs.files.at(other), "other backup");
  EXPECT_EQ(fs.files.at(kTarget), "original");
}

// An entry may leave the list only once the move has succeeded, or a backup still on the disk
// could no longer be picked.
TEST_F(BackupStoreTest, RestoreThatFailsKeepsTargetAndEntry) {
  store.MakeBackup(kTarget, "0");
  fs.files[kTarget] = "current";
  for (const uint32_t cause : {SystemError::kAccessDenied, SystemError::kSharingViolation}) {
    // Selecting again in each round makes the restore run, whatever the failed one before did to
    // the selection.
    SelectLast();
    fs.FailNext(Op::Move, cause);
    EXPECT_THROW(store.RestoreBackup(kTarget), EFileOperationError);
    EXPECT_EQ(fs.files.at(kTarget), "current");
    EXPECT_EQ(store.BackupList().Count(), 1u);
  }
  fs.files.erase(BackupFile("破解存档_1.dll"));  // deleted outside the program
  SelectLast();
  EXPECT_THROW(store.RestoreBackup(kTarget), EFileOperationError);
  EXPECT_EQ(fs.files.at(kTarget), "current");
  EXPECT_EQ(store.BackupList().Count(), 1u);
}

// Making a backup selects nothing, so both calls must return before they reach the disk, which the
// unchanged number of logged calls shows.
TEST_F(BackupStoreTest, WithoutSelectionRestoreAndDeleteDoNothing) {
  store.MakeBackup(kTarget, "0");
  const auto callsBefore = fs.calls.size();
  store.RestoreBackup(kTarget);
  store.DeleteBackup(kTarget);
  EXPECT_EQ(fs.calls.size(), callsBefore);
  EXPECT_EQ(store.BackupList().Count(), 1u);
}

// With two backups and the first selected, only that file and entry go. The selection is cleared
// and does not slide to the next entry, so a second delete without a new choice removes nothing.
TEST_F(BackupStoreTest, DeleteRemovesFileAndEntry) {
  store.MakeBackup(kTarget, "0");
  store.MakeBackup(kTarget, "1");
  store.BackupList().Select(0);
  store.DeleteBackup(kTarget);
  EXPECT_FALSE(fs.files.count(BackupFile("破解存档_1.dll")));
  EXPECT_TRUE(fs.files.count(BackupFile("破解存档_2.dll")));
  EXPECT_EQ(store.BackupList().Names(), std::vector<std::string>{"破解存档_2.dll"});
  EXPECT_FALSE(store.BackupList().HasSelection());
}

// A missing file or path counts as deleted, because the aim is already reached; an error here
// would leave an entry that could never be removed.
TEST_F(BackupStoreTest, DeleteOfAFileAlreadyGoneJustDropsTheEntry) {
  store.MakeBackup(kTarget, "0");
  fs.files.erase(BackupFile("破解存档_1.dll"));
  SelectLast();
  EXPECT_NO_THROW(store.DeleteBackup(kTarget));
  EXPECT_TRUE(store.BackupList().Empty());

  store.MakeBackup(kTarget, "5");
  SelectLast();
  // The other cause that counts as already gone is a missing path, forced here although the fake
  // still has the file.
  fs.FailNext(Op::Remove, SystemError::kPathNotFound);
  EXPECT_NO_THROW(store.DeleteBackup(kTarget));
  EXPECT_TRUE(store.BackupList().Empty());
}

// A sharing violation means the file is still there, so unlike a missing file it is raised and the
// entry stays for another try.
TEST_F(BackupStoreTest, DeleteThatFailsKeepsEntryAndFile) {
  store.MakeBackup(kTarget, "0");
  SelectLast();
  fs.FailNext(Op::Remove, SystemError::kSharingViolation);
  EXPECT_THROW(store.DeleteBackup(kTarget), EFileOperationError);
  EXPECT_EQ(store.BackupList().Count(), 1u);
  EXPECT_TRUE(fs.files.count(BackupFile("破解存档_1.dll")));
}

// The whole folder is removed in one call, whatever is selected, and not file by file from the
// list.
TEST_F(BackupStoreTest, DeleteAllEmptiesTheListAndRemovesTheFolder) {
  store.MakeBackup(kTarget, "0");
  store.MakeBackup(kTarget, "1");
  SelectLast();
  store.DeleteAllBackups(kTarget);
  EXPECT_TRUE(store.BackupList().Empty());
  EXPECT_FALSE(store.BackupList().HasSelection());
  EXPECT_EQ(fs.calls.back(), "RemoveTree " + kFolder);
  EXPECT_EQ(fs.files.size(), 1u);  // the target alone
}

// Seven files stay behind, but one error reports them: it begins with held0, still names held4,
// the fifth, and counts the other 7 - 5 = 2 as "2 more". The list is emptied even though the
// removal was incomplete.
TEST_F(BackupStoreTest, DeleteAllReportsWhatStayedInOneError) {
  store.MakeBackup(kTarget, "0");
  std::vector<TRemoveFailure> failures;
  for (int i = 0; i < 7; ++i) failures.push_back({kFolder + "\\held" + std::to_string(i), 32});
  fs.SetRemoveTreeFailures(failures);
  try {
    store.DeleteAllBackups(kTarget);
    FAIL();
  } catch (const EFileOperationError& error) {
    const std::string message = error.what();
    // Finding the text at position 0 means that the message starts with it.
    EXPECT_EQ(message.rfind("Cannot remove \"" + kFolder + "\\held0\". error 32", 0), 0u) << message;
    EXPECT_NE(message.find("held4"), std::string::npos);
    EXPECT_NE(message.find("2 more"), std::string::npos);
  }
  EXPECT_TRUE(store.BackupList().Empty());
}

// Without a selection the path is an empty string, not an error, so callers have to check for it.
TEST_F(BackupStoreTest, SelectedBackupPathIsTheFullPathOfTheSelection) {
  store.MakeBackup(kTarget, "0");
  store.MakeBackup(kTarget, "1");
  EXPECT_EQ(store.SelectedBackupPath(kTarget), "");
  store.BackupList().Select(1);
  EXPECT_EQ(store.SelectedBackupPath(kTarget), BackupFile("破解存档_2.dll"));
}

// Starts with one selected backup and a target whose bytes differ from it, so a restore that did
// nothing would show. The base SetUp must run first, as it creates the target that the backup is
// made from.
class RestoreKeepingTest : public BackupStoreTest {
 protected:
  void SetUp() override {
    BackupStoreTest::SetUp();
    store.MakeBackup(kTarget, "0");
    fs.files[kTarget] = "current attempt";
    SelectLast();
  }

  const std::string backup = BackupFile("破解存档_1.dll");
  const std::string firstCopy = kTarget + ".还原中_1.tmp";
};

// The backup is copied to a temporary name beside the target, and that copy is then moved onto it.
// The target's old bytes thus stay until a whole copy is ready, and the backup is never the file
// being moved. Its entry and selection stay too.
TEST_F(RestoreKeepingTest, CopiesTheBackupOntoTheTargetAndKeepsIt) {
  store.RestoreKeepingBackup(kTarget);
  EXPECT_EQ(fs.files.at(kTarget), "original");
  EXPECT_EQ(fs.files.at(backup), "original");
  EXPECT_EQ(fs.files.size(), 2u);  // no copy left beside the target
  EXPECT_EQ(store.BackupList().Names(), std::vector<std::string>{"破解存档_1.dll"});
  EXPECT_EQ(store.BackupList().Selection(), 0u);
  const std::vector<std::string> lastCalls(fs.calls.end() - 2, fs.calls.end());
  EXPECT_EQ(lastCalls, (std::vector<std::string>{"Copy " + backup + " -> " + firstCopy,
                                                 "Move " + firstCopy + " -> " + kTarget}));

  fs.files[kTarget] = "patched again";
  store.RestoreKeepingBackup(kTarget);  // the same backup serves any number of times
  EXPECT_EQ(fs.files.at(kTarget), "original");
}

// A temporary file that is already there may belong to someone else, so it is neither overwritten
// nor removed; the number goes up from 1 to 2.
TEST_F(RestoreKeepingTest, TakesTheNextFreeTemporaryName) {
  fs.files[firstCopy] = "left by a crashed run";
  store.RestoreKeepingBackup(kTarget);
  EXPECT_EQ(fs.files.at(kTarget), "original");
  EXPECT_EQ(fs.files.at(firstCopy), "left by a crashed run");
  EXPECT_EQ(fs.calls.back(), "Move " + kTarget + ".还原中_2.tmp -> " + kTarget);
}

// Names 1 to 1000 are all taken. The search must not go past them, or it would find 1001 free and
// the restore would succeed.
TEST_F(RestoreKeepingTest, GivesUpWhenNoTemporaryNameIsFree) {
  for (int i = 1; i <= 1000; ++i) fs.files[kTarget + ".还原中_" + std::to_string(i) + ".tmp"] = "taken";
  const auto filesBefore = fs.files;
  EXPECT_THROW(store.RestoreKeepingBackup(kTarget), EFileOperationError);
  EXPECT_EQ(fs.files, filesBefore);
}

TEST_F(RestoreKeepingTest, WithoutSelectionDoesNothing) {
  // Clears the selection that SetUp made.
  store.BackupList().Select(std::nullopt);
  const auto callsBefore = fs.calls.size();
  store.RestoreKeepingBackup(kTarget);
  EXPECT_EQ(fs.calls.size(), callsBefore);
  EXPECT_EQ(fs.files.at(kTarget), "current attempt");
}

// Each failure keeps the target's bytes, the backup and its entry, and leaves no copy behind.
TEST_F(RestoreKeepingTest, EveryFailureKeepsTheTargetAndLeavesNoCopy) {
  const std::string what = "Cannot restore file \"" + backup + "\" to \"" + kTarget + "\". ";
  struct TCase {
    const char* fault;
    // Sets up the fault on the fake, just before the restore runs.
    std::function<void(TFakeFileSystem&)> arrange;
    uint32_t error;
    std::string message;
  };
  const std::vector<TCase> cases = {
      {"copy fails, disk full", [](TFakeFileSystem& f) { f.FailNext(Op::Copy, SystemError::kDiskFull); },
       SystemError::kDiskFull, what + "error 112"},
      {"backup missing", [&](TFakeFileSystem& f) { f.files.erase(backup); }, SystemError::kFileNotFound,
       what + "error 2"},
      {"move fails", [](TFakeFileSystem& f) { f.FailNext(Op::Move, SystemError::kAccessDenied); },
       SystemError::kAccessDenied, what + "error 5"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fault);
    // Both files are put back in each round, because one case erases the backup and the next needs
    // it again.
    fs.files[backup] = "original";
    fs.files[kTarget] = "current attempt";
    c.arrange(fs);
    try {
      store.RestoreKeepingBackup(kTarget);
      ADD_FAILURE() << "no error";
    } catch (const EFileOperationError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
      EXPECT_EQ(error.ErrorCode(), c.error);
    }
    EXPECT_EQ(fs.files.at(kTarget), "current attempt");
    // When the move fails the temporary copy has already been made, so this holds only if the
    // restore cleans up after itself.
    EXPECT_FALSE(fs.files.count(firstCopy));
    EXPECT_EQ(store.BackupList().Count(), 1u);
    // The selection has to outlive the failure; without it the next round's restore would do
    // nothing and raise no error.
    EXPECT_EQ(store.BackupList().Selection(), 0u);
  }
  EXPECT_EQ(fs.files.at(backup), "original");
}

// Two faults are queued: the move onto the target fails, and then so does removing the temporary
// copy. The first line of the message tells of the restore, and a second names the copy that
// stayed, so that the user can find it.
TEST_F(RestoreKeepingTest, ACopyThatCannotBeRemovedIsNamedInTheError) {
  fs.FailNext(Op::Move, SystemError::kAccessDenied);
  fs.FailNext(Op::Remove, SystemError::kAccessDenied);
  try {
    store.RestoreKeepingBackup(kTarget);
    FAIL();
  } catch (const EFileOperationError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot restore file \"" + backup + "\" to \"" + kTarget +
                                             "\". error 5\r\nCannot delete file \"" + firstCopy +
                                             "\". error 5");
    EXPECT_EQ(error.ErrorCode(), SystemError::kAccessDenied);
  }
  EXPECT_EQ(fs.files.at(kTarget), "current attempt");
}

// A failure for which another program is to blame names it on one more line; every other failure, and one
// whose holders the system cannot name, keeps its message as it was.
class HoldersLineTest : public BackupStoreTest {
 protected:
  void SetUp() override {
    BackupStoreTest::SetUp();
    store.MakeBackup(kTarget, "0");
  }

  // The message of the operation failing with `error`, or "" when it did not fail.
  std::string MessageOf(const std::function<void()>& operation) {
    // Only file operation errors are turned into text; another kind of exception would escape and
    // fail the test.
    try {
      operation();
    } catch (const EFileOperationError& error) {
      return error.what();
    }
    return "";
  }

  const std::string backup = BackupFile("破解存档_1.dll");
  const THoldingProcess debugger{"x64dbg.exe", 1234};
  const THoldingProcess editor{"notepad.exe", 99};
};

// Each case fails twice with the same cause, first with no holders known and then with one. The
// first message is the base, and the second must be that base plus one line. A restore moves one
// file onto another, so a holder of either the backup or the target has to be found.
TEST_F(HoldersLineTest, EachOperationNamesTheHoldersOfItsFile) {
  struct TCase {
    const char* operation;
    Op failing;
    // The file that the fake reports as held, which need not be the one the operation is named
    // after: a backup fails over its source, the target.
    std::string heldFile;
    std::function<void(TBackupStore&)> run;
  };
  const std::vector<TCase> cases = {
      {"backup", Op::Copy, kTarget, [](TBackupStore& s) { s.MakeBackup(kTarget, "1"); }},
      {"restore, backup held", Op::Move, backup, [](TBackupStore& s) { s.RestoreBackup(kTarget); }},
      {"restore, target held", Op::Move, kTarget, [](TBackupStore& s) { s.RestoreBackup(kTarget); }},
      {"keeping restore, backup held", Op::Copy, backup,
       [](TBackupStore& s) { s.RestoreKeepingBackup(kTarget); }},
      {"keeping restore, target held", Op::Move, kTarget,
       [](TBackupStore& s) { s.RestoreKeepingBackup(kTarget); }},
      {"delete", Op::Remove, backup, [](TBackupStore& s) { s.DeleteBackup(kTarget); }},
  };
  for (const TCase& c : cases) {
    for (const uint32_t cause : {SystemError::kSharingViolation, SystemError::kLockViolation}) {
      SCOPED_TRACE(std::string(c.operation) + ", error " + std::to_string(cause));
      SelectLast();
      fs.holders.clear();
      fs.FailNext(c.failing, cause);
      // Taken anew for each cause, because the message ends in the error number.
      const std::string unnamed = MessageOf([&] { c.run(store); });
      ASSERT_NE(unnamed, "");
      EXPECT_EQ(unnamed.find("\r\n"), std::string::npos) << unnamed;

      fs.holders[c.heldFile] = {debugger};
      SelectLast();
      fs.FailNext(c.failing, cause);
      EXPECT_EQ(MessageOf([&] { c.run(store); }), unnamed + "\r\n占用此文件的程序：x64dbg.exe（进程 1234）");
    }
  }
  // Six cases with two causes and two runs each make 24 failures, and none may have used up the
  // backup or added an entry.
  EXPECT_EQ(fs.files.at(backup), "original");
  EXPECT_EQ(store.BackupList().Count(), 1u);
}

// Holders of the backup come first, then those of the target. The editor holds both files but is
// named once, in its first place.
TEST_F(HoldersLineTest, SeveralHoldersShareTheLineEachOnce) {
  fs.holders[backup] = {debugger, editor};
  fs.holders[kTarget] = {editor, {"ollydbg.exe", 7}};
  SelectLast();
  fs.FailNext(Op::Move, SystemError::kSharingViolation);
  const std::string message = MessageOf([&] { store.RestoreBackup(kTarget); });
  EXPECT_EQ(message.substr(message.find("\r\n")),
            "\r\n占用此文件的程序：x64dbg.exe（进程 1234）、notepad.exe（进程 99）、ollydbg.exe（进程 7）");
}

// Holders are known for both files, yet these causes do not come from a file being in use, so the
// message must stay at its single line.
TEST_F(HoldersLineTest, OtherCausesAreNotBlamedOnHolders) {
  fs.holders[backup] = {debugger};
  fs.holders[kTarget] = {debugger};
  for (const uint32_t cause :
       {SystemError::kAccessDenied, SystemError::kDiskFull, SystemError::kFileNotFound}) {
    SelectLast();
    fs.FailNext(Op::Move, cause);
    EXPECT_EQ(
        MessageOf([&] { store.RestoreBackup(kTarget); }),
        "Cannot restore file \"" + backup + "\" to \"" + kTarget + "\". error " + std::to_string(cause));
  }
}

// Only a.dll and c.dll failed because they were in use, so the holder of b.dll is left out. The
// debugger holds both of them and is named once, ahead of the editor. The first call already
// empties the list, but the second still tries the folder and fails the same way.
TEST_F(HoldersLineTest, DeleteAllNamesTheHoldersOfWhatStayedOnOneLine) {
  fs.SetRemoveTreeFailures({{kFolder + "\\a.dll", SystemError::kSharingViolation},
                            {kFolder + "\\b.dll", SystemError::kAccessDenied},
                            {kFolder + "\\c.dll", SystemError::kLockViolation}});
  const std::string unnamed = MessageOf([&] { store.DeleteAllBackups(kTarget); });
  fs.holders[kFolder + "\\a.dll"] = {debugger};
  fs.holders[kFolder + "\\b.dll"] = {{"ignored.exe", 5}};  // refused for another cause
  fs.holders[kFolder + "\\c.dll"] = {editor, debugger};
  EXPECT_EQ(MessageOf([&] { store.DeleteAllBackups(kTarget); }),
            unnamed + "\r\n占用此文件的程序：x64dbg.exe（进程 1234）、notepad.exe（进程 99）");
}

}  // namespace
