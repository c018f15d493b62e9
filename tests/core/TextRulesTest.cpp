#include <gtest/gtest.h>

#include <limits>

#include "core/BackupStore.h"
#include "core/Errors.h"
#include "core/TextRules.h"

namespace {

const TCodePage kCp936 = TCodePage::Cp936();

struct TConversionCase {
  const char* text;
  int32_t value;
};

class CounterConversion : public testing::TestWithParam<TConversionCase> {};

TEST_P(CounterConversion, AcceptsIntegerForms) { EXPECT_EQ(StrToInt(GetParam().text), GetParam().value); }

INSTANTIATE_TEST_SUITE_P(
    Accepted, CounterConversion,
    testing::Values(TConversionCase{"0", 0}, TConversionCase{"7", 7}, TConversionCase{" 7", 7},
                    TConversionCase{"   42", 42}, TConversionCase{"+5", 5}, TConversionCase{"-5", -5},
                    TConversionCase{"007", 7},
                    TConversionCase{"2147483647", std::numeric_limits<int32_t>::max()},
                    TConversionCase{"-2147483648", std::numeric_limits<int32_t>::min()},
                    TConversionCase{"$10", 16}, TConversionCase{"$ff", 255}, TConversionCase{"$FFFFFFFF", -1},
                    TConversionCase{"$80000000", std::numeric_limits<int32_t>::min()},
                    TConversionCase{"x1A", 26}, TConversionCase{"X1a", 26}, TConversionCase{"0x10", 16},
                    TConversionCase{"0XfF", 255}, TConversionCase{"-$10", -16}, TConversionCase{"-0x1", -1},
                    TConversionCase{"+x7fffffff", 0x7fffffff}, TConversionCase{"$00000000000001", 1}));

class CounterRejection : public testing::TestWithParam<const char*> {};

TEST_P(CounterRejection, RaisesConvertErrorNamingTheText) {
  const std::string text = GetParam();
  try {
    StrToInt(text);
    FAIL() << "accepted '" << text << "'";
  } catch (const EConvertError& error) {
    EXPECT_EQ(error.what(), "'" + text + "' is not a valid integer value");
  }
}

INSTANTIATE_TEST_SUITE_P(Rejected, CounterRejection,
                         testing::Values("", " ", "abc", "7 ", "2147483648", "-2147483649", "99999999999",
                                         "$", "x", "0x", "$100000000", "$G", "1.5", "+", "-", "+-1", "\t7",
                                         "7\t", "1,000", "00x10", "$-1", "１"));

TEST(CounterIncrement, WrapsAtTheTop) {
  EXPECT_EQ(IncrementWrapping(0), 1);
  EXPECT_EQ(IncrementWrapping(-1), 0);
  EXPECT_EQ(IncrementWrapping(std::numeric_limits<int32_t>::max()), std::numeric_limits<int32_t>::min());
}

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

struct TTextCase {
  std::string input;
  std::string expected;
};

class LineBreaks : public testing::TestWithParam<TTextCase> {};

TEST_P(LineBreaks, BecomeCrLf) {
  EXPECT_EQ(NormaliseLineBreaks(GetParam().input, kCp936), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LineBreaks,
    testing::Values(TTextCase{"", ""}, TTextCase{"a\r\nb", "a\r\nb"}, TTextCase{"a\nb\n", "a\r\nb\r\n"},
                    TTextCase{"a\rb", "a\r\nb"}, TTextCase{"\n\r", "\r\n\r\n"},
                    TTextCase{"\r\r\n", "\r\n\r\n"}, TTextCase{"\r", "\r\n"},
                    // A lead byte swallows the next byte whatever it is, even a CR or LF.
                    TTextCase{"\x81\r", "\x81\r"}, TTextCase{"\x81\n\n", "\x81\n\r\n"},
                    // Only the count of lead bytes running up to a CR or LF says whether it is swallowed.
                    TTextCase{"\x81\x81\r", "\x81\x81\r\n"},
                    TTextCase{"\x81\x81\x81\r\n", "\x81\x81\x81\r\r\n"},
                    TTextCase{"a\x81\x81\xFE\n", "a\x81\x81\xFE\n"}, TTextCase{"\xFF\x81\n", "\xFF\x81\n"},
                    TTextCase{"备注\n", "备注\r\n"}, TTextCase{"\x81", "\x81"},
                    TTextCase{std::string("a\0b\n", 4), std::string("a\0b\r\n", 5)}));

TEST(LineBreaks, NotesAreCutAtTheFirstNul) {
  EXPECT_EQ(CutAtNul(std::string("ab\0cd\0", 6)), "ab");
  EXPECT_EQ(CutAtNul("abc"), "abc");
  EXPECT_EQ(CutAtNul(std::string("\0", 1)), "");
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
