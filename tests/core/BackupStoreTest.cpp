#include <gtest/gtest.h>

#include "core/BackupStore.h"
#include "core/Errors.h"
#include "core/NotesFile.h"
#include "FakeFileSystem.h"

namespace {

using Op = TFakeFileSystem::Operation;

const std::string kTarget = "B:\\DU6\\6.2.0.128\\chrome.dll";
const std::string kFolder = "B:\\DU6\\6.2.0.128\\\\破解备份档";

class BackupStoreTest : public testing::Test {
 protected:
  void SetUp() override { fs.files[kTarget] = "original"; }

  std::string BackupFile(const std::string& name) const { return kFolder + "\\" + name; }
  void SelectLast() { store.BackupList().Select(store.BackupList().Count() - 1); }

  TFakeFileSystem fs;
  TBackupStore store{fs, TCodePage::Cp936()};
};

TEST_F(BackupStoreTest, BackupCopiesTargetUnderTheNextNumber) {
  const TBackupMade made = store.MakeBackup(kTarget, "0");
  EXPECT_EQ(made.counterText, "1");
  EXPECT_EQ(made.backupName, "破解存档_1.dll");
  EXPECT_EQ(fs.files.at(BackupFile("破解存档_1.dll")), "original");
  EXPECT_EQ(fs.calls.front(), "MakeFolder " + kFolder);
  EXPECT_EQ(store.BackupList().Names(), std::vector<std::string>{"破解存档_1.dll"});
  EXPECT_FALSE(store.BackupList().HasSelection());
}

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

TEST_F(BackupStoreTest, CounterFormsAndWrap) {
  EXPECT_EQ(store.MakeBackup(kTarget, " 7").backupName, "破解存档_8.dll");
  EXPECT_EQ(store.MakeBackup(kTarget, "$10").counterText, "17");
  EXPECT_EQ(store.MakeBackup(kTarget, "-5").backupName, "破解存档_-4.dll");
  EXPECT_EQ(store.MakeBackup(kTarget, "2147483647").backupName, "破解存档_-2147483648.dll");
}

TEST_F(BackupStoreTest, BadCounterChangesNothing) {
  for (const char* counter : {"abc", "", "7 ", "2147483648"}) {
    const auto filesBefore = fs.files;
    EXPECT_THROW(store.MakeBackup(kTarget, counter), EConvertError) << counter;
    EXPECT_EQ(fs.files, filesBefore);
    EXPECT_TRUE(fs.calls.empty()) << "touched the disk for " << counter;
    EXPECT_TRUE(store.BackupList().Empty());
  }
}

TEST_F(BackupStoreTest, NeverOverwritesAnEarlierBackup) {
  fs.files[BackupFile("破解存档_1.dll")] = "earlier run";
  fs.files[BackupFile("破解存档_2.dll")] = "earlier run too";
  const TBackupMade made = store.MakeBackup(kTarget, "0");
  EXPECT_EQ(made.backupName, "破解存档_3.dll");
  EXPECT_EQ(made.counterText, "3");
  EXPECT_EQ(fs.files.at(BackupFile("破解存档_1.dll")), "earlier run");
  EXPECT_EQ(fs.files.at(BackupFile("破解存档_3.dll")), "original");
}

TEST_F(BackupStoreTest, FreeNumberSearchWrapsLikeTheCounter) {
  fs.files[BackupFile("破解存档_2147483647.dll")] = "top";
  const TBackupMade made = store.MakeBackup(kTarget, "2147483646");
  EXPECT_EQ(made.counterText, "-2147483648");
  EXPECT_EQ(fs.files.at(BackupFile("破解存档_2147483647.dll")), "top");
}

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
  EXPECT_EQ(fs.calls.size(), 1u);
  EXPECT_TRUE(store.BackupList().Empty());
}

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

TEST_F(BackupStoreTest, RestoreUsesTheTargetPathAsItStandsNow) {
  store.MakeBackup(kTarget, "0");
  const std::string other = "D:\\other\\chrome.dll";
  fs.files["D:\\other\\\\破解备份档\\破解存档_1.dll"] = "other backup";
  SelectLast();
  store.RestoreBackup(other);
  EXPECT_EQ(fs.files.at(other), "other backup");
  EXPECT_EQ(fs.files.at(kTarget), "original");
}

TEST_F(BackupStoreTest, RestoreThatFailsKeepsTargetAndEntry) {
  store.MakeBackup(kTarget, "0");
  fs.files[kTarget] = "current";
  for (const uint32_t cause : {SystemError::kAccessDenied, SystemError::kSharingViolation}) {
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

TEST_F(BackupStoreTest, WithoutSelectionRestoreAndDeleteDoNothing) {
  store.MakeBackup(kTarget, "0");
  const auto callsBefore = fs.calls.size();
  store.RestoreBackup(kTarget);
  store.DeleteBackup(kTarget);
  EXPECT_EQ(fs.calls.size(), callsBefore);
  EXPECT_EQ(store.BackupList().Count(), 1u);
}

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

TEST_F(BackupStoreTest, DeleteOfAFileAlreadyGoneJustDropsTheEntry) {
  store.MakeBackup(kTarget, "0");
  fs.files.erase(BackupFile("破解存档_1.dll"));
  SelectLast();
  EXPECT_NO_THROW(store.DeleteBackup(kTarget));
  EXPECT_TRUE(store.BackupList().Empty());

  store.MakeBackup(kTarget, "5");
  SelectLast();
  fs.FailNext(Op::Remove, SystemError::kPathNotFound);
  EXPECT_NO_THROW(store.DeleteBackup(kTarget));
  EXPECT_TRUE(store.BackupList().Empty());
}

TEST_F(BackupStoreTest, DeleteThatFailsKeepsEntryAndFile) {
  store.MakeBackup(kTarget, "0");
  SelectLast();
  fs.FailNext(Op::Remove, SystemError::kSharingViolation);
  EXPECT_THROW(store.DeleteBackup(kTarget), EFileOperationError);
  EXPECT_EQ(store.BackupList().Count(), 1u);
  EXPECT_TRUE(fs.files.count(BackupFile("破解存档_1.dll")));
}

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
    EXPECT_EQ(message.rfind("Cannot remove \"" + kFolder + "\\held0\". error 32", 0), 0u) << message;
    EXPECT_NE(message.find("held4"), std::string::npos);
    EXPECT_NE(message.find("2 more"), std::string::npos);
  }
  EXPECT_TRUE(store.BackupList().Empty());
}

}  // namespace
