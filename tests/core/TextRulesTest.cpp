#include <gtest/gtest.h>

#include <limits>

#include "core/TextRules.h"
#include "core/backup/BackupStore.h"

namespace {

const TCodePage kCp936 = TCodePage::Cp936();

struct TNamingCase {
  const char* target;
  const char* folderPart;
  const char* extension;
  const char* backupFolder;
};

class Naming : public testing::TestWithParam<TNamingCase> {};

TEST_P(Naming, FolderPartExtensionAndBackupFolder) {
  const TNamingCase& c = GetParam();
  EXPECT_EQ(FolderPartOf(c.target, kCp936), c.folderPart);
  EXPECT_EQ(ExtensionOf(c.target, kCp936), c.extension);
  EXPECT_EQ(BackupFolderOf(c.target, kCp936), c.backupFolder);
}

TEST_P(Naming, FileNamePartIsWhatFollowsTheFolderPart) {
  const TNamingCase& c = GetParam();
  EXPECT_EQ(FolderPartOf(c.target, kCp936) + FileNamePartOf(c.target, kCp936), c.target);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Naming,
    testing::Values(TNamingCase{"B:\\DU6\\6.2.0.128\\chrome.dll", "B:\\DU6\\6.2.0.128\\", ".dll",
                                "B:\\DU6\\6.2.0.128\\\\破解备份档"},
                    TNamingCase{"C:\\v1.2\\patchme", "C:\\v1.2\\", "", "C:\\v1.2\\\\破解备份档"},
                    TNamingCase{"patchme.exe", "", ".exe", "\\破解备份档"},
                    TNamingCase{"patchme", "", "", "\\破解备份档"},
                    TNamingCase{"C:x.dll", "C:", ".dll", "C:\\破解备份档"},
                    TNamingCase{"C:", "C:", "", "C:\\破解备份档"},
                    TNamingCase{"C:\\a\\", "C:\\a\\", "", "C:\\a\\\\破解备份档"},
                    TNamingCase{"C:\\a\\archive.tar.gz", "C:\\a\\", ".gz", "C:\\a\\\\破解备份档"},
                    TNamingCase{"C:\\a\\.hidden", "C:\\a\\", ".hidden", "C:\\a\\\\破解备份档"},
                    TNamingCase{"C:\\a\\name.", "C:\\a\\", ".", "C:\\a\\\\破解备份档"},
                    // 乗 is 81 5C: its trail byte is no separator.
                    TNamingCase{"C:\\乗\\x.dll", "C:\\乗\\", ".dll", "C:\\乗\\\\破解备份档"},
                    TNamingCase{"C:\\d\\乗", "C:\\d\\", "", "C:\\d\\\\破解备份档"},
                    TNamingCase{"C:\\d.x\\乗", "C:\\d.x\\", "", "C:\\d.x\\\\破解备份档"},
                    TNamingCase{"C:\\目录\\补丁.dll", "C:\\目录\\", ".dll", "C:\\目录\\\\破解备份档"},
                    TNamingCase{"C:\\\\double\\\\x.dll", "C:\\\\double\\\\", ".dll",
                                "C:\\\\double\\\\\\破解备份档"}));

TEST(Naming, BackupNameCarriesNumberAndExtension) {
  EXPECT_EQ(BackupNameOf(1, "B:\\DU6\\6.2.0.128\\chrome.dll", kCp936), "破解存档_1.dll");
  EXPECT_EQ(BackupNameOf(-4, "chrome.dll", kCp936), "破解存档_-4.dll");
  EXPECT_EQ(BackupNameOf(std::numeric_limits<int32_t>::min(), "a.dll", kCp936), "破解存档_-2147483648.dll");
  EXPECT_EQ(BackupNameOf(12, "C:\\v1.2\\patchme", kCp936), "破解存档_12");
}

TEST(ErrorText, PeriodIsAddedAfterCharactersAboveIt) {
  EXPECT_EQ(WithFinalPeriod("File access denied", kCp936), "File access denied.");
  EXPECT_EQ(WithFinalPeriod("Done.", kCp936), "Done.");
  EXPECT_EQ(WithFinalPeriod("trailing ", kCp936), "trailing ");
  EXPECT_EQ(WithFinalPeriod("wow!", kCp936), "wow!");
  EXPECT_EQ(WithFinalPeriod("(x)", kCp936), "(x)");
  EXPECT_EQ(WithFinalPeriod("I/O error 112", kCp936), "I/O error 112.");
  EXPECT_EQ(WithFinalPeriod("拒绝", kCp936), "拒绝.");
  EXPECT_EQ(WithFinalPeriod("", kCp936), "");
  // "-" (0x2D) sorts below ".", "/" (0x2F) above.
  EXPECT_EQ(WithFinalPeriod("a-", kCp936), "a-");
  EXPECT_EQ(WithFinalPeriod("a/", kCp936), "a/.");
}

TEST(ErrorText, SystemDescriptionLosesLineBreakAndFinalPeriod) {
  EXPECT_EQ(WithoutFinalPeriod("找不到文件。\r\n", kCp936), "找不到文件");
  EXPECT_EQ(WithoutFinalPeriod("Access denied.\r\n", kCp936), "Access denied");
  EXPECT_EQ(WithoutFinalPeriod("No period", kCp936), "No period");
  EXPECT_EQ(WithoutFinalPeriod("", kCp936), "");
  // A3 here is the trail byte of another character, not the full stop.
  EXPECT_EQ(WithoutFinalPeriod("\xB1\xA1\xA3", kCp936), "\xB1\xA1\xA3");
}

TEST(ApplicationTitle, NameBeforeFirstDotWithTheRestLowerCased) {
  EXPECT_EQ(ApplicationTitleFrom("C:\\tools\\Project1.exe", kCp936), "Project1");
  EXPECT_EQ(ApplicationTitleFrom("C:\\tools\\x.tool.exe", kCp936), "x");
  EXPECT_EQ(ApplicationTitleFrom("C:\\TOOL.EXE", kCp936), "Tool");
  EXPECT_EQ(ApplicationTitleFrom("noext", kCp936), "noext");
  EXPECT_EQ(ApplicationTitleFrom("C:\\破解ABC.exe", kCp936), "破解abc");
  EXPECT_EQ(ApplicationTitleFrom("C:\\d.x\\乗AB.exe", kCp936), "乗ab");
}

}  // namespace
