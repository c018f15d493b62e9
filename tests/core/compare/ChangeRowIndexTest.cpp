/*
 * Checks that a change list read row by row through the index shows the same text as the list
 * written out in full. A comparison first produces a report holding the row index;
 * TChangeRowSource then rereads the two files around the wanted row, while WriteChangeLines
 * supplies the reference. The fixture runs this over plain bytes and over code, with tiny blocks
 * and close marks so that short files already cross many borders. A separate test covers how a row
 * is split into columns.
 */
#include "core/compare/ChangeRowIndex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeFileSystem.h"
#include "PeFixture.h"
#include "core/compare/FileComparison.h"

namespace {

const std::string kOlder = "C:\\补丁\\破解备份档\\破解存档_1.dll";
const std::string kNewer = "C:\\补丁\\chrome.dll";

// Marks close together and blocks of 7 bytes, so that runs cross both the blocks of the comparison and the
// marks of the index.
constexpr TRowMarkSpacing kCloseMarks{.rows = 5, .bytes = 300};
// Seven bytes is less than most runs used here, so a run of 40 spreads over at least six blocks.
constexpr std::size_t kTinyBlock = 7;

class ChangeRowIndexTest : public testing::Test {
 protected:
  // A failed comparison is recorded and yields an empty report, so the helper itself has nothing
  // to dereference.
  TComparisonReport Compared() {
    TComparisonProgress progress;
    std::optional<TComparisonReport> report =
        TFileComparer(fs, StdThreadWaits(), TCodePage::Cp936(), kTinyBlock, kCloseMarks)
            .Compare(kOlder, kNewer, progress);
    EXPECT_TRUE(report);
    return report ? *report : TComparisonReport{};
  }
  // The reference text. It comes from a pass over both files that does not use the report's index,
  // so a wrong mark cannot appear in both lists alike.
  std::vector<std::string> AllLines() {
    std::vector<std::string> lines;
    TComparisonProgress progress;
    EXPECT_TRUE(TFileComparer(fs, StdThreadWaits(), TCodePage::Cp936(), kTinyBlock)
                    .WriteChangeLines(
                        kOlder, kNewer, [&](std::string_view line) { lines.emplace_back(line); }, progress));
    return lines;
  }
  // The file sizes and the index come from one report, so they describe the same state of the two
  // files. After a change to fs.files a new report is needed.
  TChangeRowSource SourceOf(const TComparisonReport& report) {
    return TChangeRowSource(fs, kOlder, kNewer, report.older.size, report.newer.size, *report.rowIndex);
  }
  // Every row, read forwards, then backwards, then jumping between the ends, as a list scrolls.
  void ExpectEveryRowAsTheFullList() {
    const TComparisonReport report = Compared();
    const std::vector<std::string> lines = AllLines();
    ASSERT_EQ(report.rowIndex->RowCount(), lines.size());
    // With fewer marks nearly every row would be read from the start of the file, and finding the
    // right mark would go untested.
    ASSERT_GT(report.rowIndex->MarkCount(), 2u);
    // One source serves all three passes, so rows it still holds from one pass are also used in
    // the next.
    TChangeRowSource source = SourceOf(report);
    for (std::size_t row = 0; row < lines.size(); ++row) {
      EXPECT_EQ(ChangeRowTextOf(source.Row(row), source.Locator()), lines[row]) << "row " << row;
    }
    // The decrement sits in the condition because row is unsigned: the loop visits row 0 and then
    // ends.
    for (std::size_t row = lines.size(); row-- > 0;) {
      EXPECT_EQ(ChangeRowTextOf(source.Row(row), source.Locator()), lines[row]) << "row " << row;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Takes rows from the front and the back in turn. Six rows are read as 0, 5, 1, 4, 2, 3, so
      // each is read once and early steps cross nearly the whole list.
      const std::size_t row = i % 2 == 0 ? i / 2 : lines.size() - 1 - i / 2;
      EXPECT_EQ(ChangeRowTextOf(source.Row(row), source.Locator()), lines[row]) << "row " << row;
    }
  }

  TFakeFileSystem fs;
};

// Runs of every length from 1 to 40 bytes at gaps of 1 to 5, past several cached blocks of rows, and a newer
// file longer than the older.
TEST_F(ChangeRowIndexTest, RowsOfPlainBytesAreTheFullListsWhereverTheyAreRead) {
  std::string older(20000, '\0');
  for (std::size_t i = 0; i < older.size(); ++i) older[i] = static_cast<char>(i * 13);
  std::string newer = older;
  std::size_t at = 3;
  // The length goes 1, 2, up to 40 and then back to 1. After the run of 1 at offset 3 the next one
  // starts at 3 + 1 + 1 + 1 = 6, which leaves bytes 4 and 5 equal, so neighbouring runs never
  // merge.
  for (std::size_t run = 1; at + run < newer.size(); run = run % 40 + 1) {
    // Inverting a byte always changes it, so every run has exactly the intended length.
    for (std::size_t i = 0; i < run; ++i) newer[at + i] = static_cast<char>(~newer[at + i]);
    at += run + 1 + run % 5;
  }
  fs.files[kOlder] = older;
  fs.files[kNewer] = newer + "added past the end";
  ExpectEveryRowAsTheFullList();
  // Now the newer file is the shorter one: the last 4999 bytes of the older become a single
  // cut-off row.
  fs.files[kNewer] = newer.substr(0, 15001);
  ExpectEveryRowAsTheFullList();
}

TEST_F(ChangeRowIndexTest, RowsInCodeCarryTheCodeLinesOfTheFullList) {
  TPeFixture fixture;
  fixture.sections[0].characteristics = kCodeSection;
  fixture.sections[1].characteristics = kDataSection;
  std::string image = fixture.Bytes();
  std::fill(image.begin() + 0x400, image.begin() + 0xC00, '\x90');
  // A two-byte je every eight bytes with nops between, so the rows get real instructions with
  // differing targets.
  for (std::size_t at = 0x400; at + 2 <= 0xC00; at += 8) image.replace(at, 2, "\x74\x05");
  std::string patched = image;
  // Runs on past 0xC00 into the data section, up to its end at 0xE00. The list thus mixes rows
  // with a code line and rows without, and both kinds must match.
  for (std::size_t at = 0x400; at < 0xE00; at += 8) patched[at] = '\xEB';
  fs.files[kOlder] = image;
  fs.files[kNewer] = patched;
  ExpectEveryRowAsTheFullList();
}

// The columns come from the data of the line, in its order.
TEST(ChangeColumns, TakeTheLinesParts) {
  // 20 bytes long with 16 shown, so both byte columns end in … and the total stands in the newer
  // column only.
  TChange change{.offset = 0x12000, .length = 20, .kind = TChangeKind::Changed};
  change.older.fill(0x74);
  change.newer.fill(0xEB);
  const TChangeRow row{change, "      je 0x10001017 → jmp 0x10001017"};
  // No locator, so the section column checked below stays empty.
  const auto columns = ChangeColumnsOf(row, nullptr);
  EXPECT_EQ(columns[0], "0x00012000");
  EXPECT_EQ(columns[1], "");
  EXPECT_EQ(columns[4], "74 74 74 74 74 74 74 74 74 74 74 74 74 74 74 74 …");
  EXPECT_EQ(columns[5], "EB EB EB EB EB EB EB EB EB EB EB EB EB EB EB EB … (共 20 字节)");
  // The code line's leading spaces, which indent it below its change in the full text, are not
  // wanted in a column.
  EXPECT_EQ(columns[6], "je 0x10001017 → jmp 0x10001017");

  const TChange added{
      .offset = 0x1000, .length = 2, .kind = TChangeKind::Added, .older = {}, .newer = {1, 2}};
  // A row without a code line gives an empty last column, and an added change has (无) on the older
  // side.
  const auto addedColumns = ChangeColumnsOf(TChangeRow{added, std::nullopt}, nullptr);
  EXPECT_EQ(addedColumns[4], "(无)");
  EXPECT_EQ(addedColumns[5], "01 02 (共 2 字节)");
  EXPECT_EQ(addedColumns[6], "");
}

}  // namespace
