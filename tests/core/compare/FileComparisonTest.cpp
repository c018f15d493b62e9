#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/Errors.h"
#include "core/Sha256.h"
#include "core/compare/FileComparison.h"
#include "FakeFileSystem.h"
#include "PeFixture.h"

namespace {

using Op = TFakeFileSystem::Operation;

const std::string kOlder = "C:\\补丁\\破解备份档\\破解存档_1.dll";
const std::string kNewer = "C:\\补丁\\chrome.dll";
const std::string kOut = "C:\\补丁\\chrome.1337";

class FileComparisonTest : public testing::Test {
 protected:
  void Put(const std::string& older, const std::string& newer) {
    fs.files[kOlder] = older;
    fs.files[kNewer] = newer;
  }
  TComparisonReport Compared(std::size_t blockBytes = kComparisonBlockBytes) {
    TComparisonProgress done;
    std::optional<TComparisonReport> report =
        TFileComparer(fs, StdThreadWaits(), TCodePage::Cp936(), blockBytes).Compare(kOlder, kNewer, done);
    EXPECT_TRUE(report);
    EXPECT_EQ(done.bytesDone.load(), done.bytesTotal.load());
    EXPECT_EQ(done.bytesTotal.load(), fs.files[kOlder].size() + fs.files[kNewer].size());
    return report ? *report : TComparisonReport{};
  }
  std::vector<std::string> Lines(std::size_t blockBytes = kComparisonBlockBytes) {
    std::vector<std::string> lines;
    TComparisonProgress linesProgress;
    EXPECT_TRUE(
        TFileComparer(fs, StdThreadWaits(), TCodePage::Cp936(), blockBytes)
            .WriteChangeLines(
                kOlder, kNewer, [&](std::string_view line) { lines.emplace_back(line); }, linesProgress));
    return lines;
  }

  TFakeFileSystem fs;
  TFileComparer comparer{fs, StdThreadWaits(), TCodePage::Cp936(), 5};
  TComparisonProgress progress;
};

TEST_F(FileComparisonTest, IdenticalFilesAndTheirHashesFromTheSecondPass) {
  Put("same bytes", "same bytes");
  TComparisonReport report = Compared();
  EXPECT_TRUE(report.Identical());
  EXPECT_TRUE(report.listedLines.empty());
  EXPECT_EQ(SummaryTextOf(report), "旧文件：" + kOlder + "\r\n        10 字节，SHA-256 计算中…\r\n新文件：" +
                                       kNewer + "\r\n        10 字节，SHA-256 计算中…\r\n相同");

  ASSERT_TRUE(comparer.HashFiles(report, progress));
  EXPECT_EQ(progress.bytesDone.load(), 20u);
  const std::string hash = HexOf(Sha256Of("same bytes"));
  EXPECT_EQ(SummaryTextOf(report), "旧文件：" + kOlder + "\r\n        10 字节，SHA-256 " + hash +
                                       "\r\n新文件：" + kNewer + "\r\n        10 字节，SHA-256 " + hash +
                                       "\r\n相同");
}

TEST_F(FileComparisonTest, HashingAFileThatChangedSinceTheComparisonIsAnError) {
  Put("older", "newer");
  TComparisonReport report = Compared();
  fs.files[kNewer] = "newer, and grown";
  EXPECT_THROW(comparer.HashFiles(report, progress), EFileOperationError);
  EXPECT_FALSE(report.older.sha256);
  EXPECT_FALSE(report.newer.sha256);
  EXPECT_EQ(fs.openFiles, 0);

  fs.files[kNewer] = "newer";
  progress.cancelled = true;
  EXPECT_FALSE(comparer.HashFiles(report, progress));
  EXPECT_FALSE(report.older.sha256);
}

TEST_F(FileComparisonTest, ChangesOfPlainFilesInAnyBlockSize) {
  Put("hello world, a plain text", "hellO world, A plain text!!");
  for (const std::size_t block : {1u, 3u, 4096u}) {
    const TComparisonReport report = Compared(block);
    EXPECT_EQ(report.changeCount, 3u);
    EXPECT_EQ(report.changedBytes, 4u);
    EXPECT_TRUE(report.remarks.empty());
    const std::vector<std::string> expected = {"  文件偏移 0x00000004:  6F → 4F",
                                               "  文件偏移 0x0000000D:  61 → 41",
                                               "  文件偏移 0x00000019:  (无) → 21 21 (共 2 字节)"};
    EXPECT_EQ(report.listedLines, expected) << "blocks of " << block;
    EXPECT_EQ(Lines(block), expected);
    EXPECT_EQ(report.older.size, 25u);
    EXPECT_EQ(report.newer.size, 27u);
    TComparisonReport hashed = report;
    ASSERT_TRUE(TFileComparer(fs, StdThreadWaits(), TCodePage::Cp936(), block).HashFiles(hashed, progress));
    EXPECT_EQ(hashed.older.sha256, Sha256Of(fs.files[kOlder]));
    EXPECT_EQ(hashed.newer.sha256, Sha256Of(fs.files[kNewer]));
    EXPECT_EQ(SummaryTextOf(report).substr(SummaryTextOf(report).rfind("\r\n") + 2), "3 处改动，共 4 字节");
  }
}

TEST_F(FileComparisonTest, TheListStopsAtItsLimitAndTheLinesGoOn) {
  // Every other byte differs: one change per two bytes.
  std::string older(2 * (kListedChangesAtMost + 5), 'a');
  std::string newer = older;
  for (std::size_t i = 0; i < newer.size(); i += 2) newer[i] = 'b';
  Put(older, newer);
  const TComparisonReport report = Compared(4096);
  EXPECT_EQ(report.changeCount, kListedChangesAtMost + 5);
  ASSERT_EQ(report.listedLines.size(), kListedChangesAtMost);
  const std::vector<std::string> lines = Lines(4096);
  ASSERT_EQ(lines.size(), kListedChangesAtMost + 5);
  EXPECT_EQ(lines.back(), "  文件偏移 0x00004E28:  61 → 62");
  EXPECT_TRUE(std::equal(report.listedLines.begin(), report.listedLines.end(), lines.begin()));
}

TEST_F(FileComparisonTest, PeChangesAreLocatedByTheNewerFile) {
  const std::string image = TPeFixture().Bytes();
  std::string patched = image;
  patched[0x410] = '\x90';
  patched[0xE01] = '\x01';
  Put(image, patched);
  TComparisonReport report = Compared(7);
  EXPECT_TRUE(report.remarks.empty());
  EXPECT_EQ(report.listedLines,
            (std::vector<std::string>{"  文件偏移 0x00000410  .text  RVA 0x00001010  VA 0x10001010:  74 → 90",
                                      "  文件偏移 0x00000E01  overlay:  15 → 01"}));

  // Moving .data one page on changes the table: said once, and the new place is used.
  TPeFixture moved;
  moved.sections[1].virtualAddress = 0x3000;
  std::string movedBytes = moved.Bytes();
  movedBytes[0xC08] = '\x55';
  Put(image, movedBytes);
  report = Compared();
  EXPECT_EQ(report.remarks, std::vector<std::string>{"两个文件的节表不同，按新文件的节表定位。"});
  ASSERT_EQ(report.listedLines.size(), 2u);
  EXPECT_EQ(report.listedLines[1], "  文件偏移 0x00000C08  .data  RVA 0x00003008  VA 0x10003008:  44 → 55");
  EXPECT_NE(SummaryTextOf(report).find("\r\n两个文件的节表不同"), std::string::npos);
}

TEST_F(FileComparisonTest, AChangeInCodeCarriesItsCodeLineInTheListAndTheCopyButNotInTheExports) {
  TPeFixture fixture;
  fixture.sections[0].characteristics = kCodeSection;
  fixture.sections[1].characteristics = kDataSection;
  std::string image = fixture.Bytes();
  std::fill(image.begin() + 0x400, image.begin() + 0xC00, '\x90');
  image.replace(0x410, 2, "\x74\x05");
  std::string patched = image;
  patched[0x410] = '\xEB';
  patched[0xC01] = '\x01';
  patched += "tail";
  Put(image, patched);
  const std::vector<std::string> expected = {
      "  文件偏移 0x00000410  .text  RVA 0x00001010  VA 0x10001010:  74 → EB\r\n"
      "      je 0x10001017 → jmp 0x10001017",
      "  文件偏移 0x00000C01  .data  RVA 0x00002001  VA 0x10002001:  13 → 01",
      "  文件偏移 0x00001000  overlay:  (无) → 74 61 69 6C (共 4 字节)"};
  const TComparisonReport report = Compared(7);
  EXPECT_EQ(report.changeCount, 3u);
  EXPECT_EQ(report.listedLines, expected);
  EXPECT_EQ(Lines(7), expected);
  EXPECT_EQ(fs.openFiles, 0);

  EXPECT_EQ(comparer.ExportX64dbgPatch(kOlder, kNewer, kOut, progress), 4u);
  EXPECT_EQ(fs.files.at(kOut), ">chrome.dll\r\n00001010:74->EB\r\n00002001:13->01\r\n");
  EXPECT_EQ(comparer.ExportIdaDif(kOlder, kNewer, kOut, progress), 4u);
  EXPECT_EQ(
      fs.files.at(kOut),
      "This difference file was created by IDA\r\n\r\nchrome.dll\r\n00000410: 74 EB\r\n00000C01: 13 01\r\n");
}

TEST_F(FileComparisonTest, AFileNotReadAsPeMakesItPlainBytesWithOneRemark) {
  const std::string image = TPeFixture().Bytes();
  std::string broken = image;
  TPeFixture::Put(broken, TPeFixture::kPeAt + 6, 0, 2);  // no sections
  const struct {
    std::string older, newer;
    const char* remark;
  } cases[] = {
      {image, broken, "新文件不能按 PE 文件读取（节数为 0），按字节比较。"},
      {broken, image, "旧文件不能按 PE 文件读取（节数为 0），按字节比较。"},
      {"plain text" + image, image, "旧文件不能按 PE 文件读取（没有 MZ 头），按字节比较。"},
      {image, TPeFixture::Pe32Plus().Bytes(), "两个文件的机器类型不同，按字节比较。"},
  };
  for (const auto& c : cases) {
    Put(c.older, c.newer);
    const TComparisonReport report = Compared();
    EXPECT_EQ(report.remarks, std::vector<std::string>{c.remark});
    ASSERT_FALSE(report.listedLines.empty());
    EXPECT_EQ(report.listedLines[0].find("RVA"), std::string::npos) << report.listedLines[0];
  }
}

TEST_F(FileComparisonTest, X64dbgPatchHasTheRvaOfEveryPatchableByte) {
  std::string older = TPeFixture().Bytes();
  std::string newer = older;
  newer[0x400] = '\xEB';
  newer[0x401] = '\x90';
  newer[0x30] = '\x44';   // header: mapped at its offset
  newer[0xE00] = '\x00';  // overlay: not patchable
  newer += "tail";        // only the newer file has it
  Put(older, newer);
  EXPECT_EQ(comparer.ExportX64dbgPatch(kOlder, kNewer, kOut, progress), 1u + 4u);
  EXPECT_EQ(fs.files.at(kOut), ">chrome.dll\r\n00000030:50->44\r\n00001000:04->EB\r\n00001001:0B->90\r\n");

  older = TPeFixture::Pe32Plus().Bytes();
  newer = older;
  newer[0xC01] = '\x01';
  Put(older, newer);
  EXPECT_EQ(comparer.ExportX64dbgPatch(kOlder, kNewer, kOut, progress), 0u);
  EXPECT_EQ(fs.files.at(kOut), ">chrome.dll\r\n0000000000002001:13->01\r\n");
}

TEST_F(FileComparisonTest, X64dbgPatchOfPlainFilesLeavesEveryByteOut) {
  Put("abcdef", "aXYdefgh");
  EXPECT_EQ(comparer.ExportX64dbgPatch(kOlder, kNewer, kOut, progress), 4u);
  EXPECT_EQ(fs.files.at(kOut), ">chrome.dll\r\n");
}

TEST_F(FileComparisonTest, IdaDifHasTheFileOffsetOfEveryByteBothFilesHave) {
  Put("abcdef-ghij", "aXYdef-gHij++");
  EXPECT_EQ(comparer.ExportIdaDif(kOlder, kNewer, kOut, progress), 2u);
  EXPECT_EQ(fs.files.at(kOut),
            "This difference file was created by IDA\r\n\r\nchrome.dll\r\n"
            "00000001: 62 58\r\n00000002: 63 59\r\n00000008: 68 48\r\n");
}

TEST_F(FileComparisonTest, AnExportReplacesAnEarlierFileAndLeavesNothingElse) {
  Put("abc", "abd");
  fs.files[kOut] = "an earlier export";
  fs.files[kOut + ".~1.tmp"] = "someone else's";
  ASSERT_TRUE(comparer.ExportIdaDif(kOlder, kNewer, kOut, progress));
  EXPECT_EQ(fs.files.at(kOut).substr(fs.files.at(kOut).rfind("\r\n0")), "\r\n00000002: 63 64\r\n");
  EXPECT_EQ(fs.files.at(kOut + ".~1.tmp"), "someone else's");
  EXPECT_EQ(fs.files.size(), 4u);
  EXPECT_EQ(fs.openFiles, 0);
}

struct TFault {
  const char* what;
  std::function<void(TFakeFileSystem&)> inject;
  std::string message;
};

std::vector<TFault> ReadFaults() {
  return {
      {"older missing", [](TFakeFileSystem& f) { f.files.erase(kOlder); },
       "Cannot read file \"" + kOlder + "\". error 2"},
      {"newer held", [](TFakeFileSystem& f) { f.FailNext(Op::OpenRead, SystemError::kSharingViolation); },
       "Cannot read file \"" + kOlder + "\". error 32"},
      {"size unknown", [](TFakeFileSystem& f) { f.FailNext(Op::Read, SystemError::kAccessDenied); },
       "Cannot read file \"" + kOlder + "\". error 5"},
      {"read failing in the middle", [](TFakeFileSystem& f) { f.FailReadingAt(kNewer, 2 << 20, 23); },
       "Cannot read file \"" + kNewer + "\". error 23"},
  };
}

std::vector<TFault> WriteFaults() {
  return {
      {"create refused", [](TFakeFileSystem& f) { f.FailNext(Op::Create, SystemError::kAccessDenied); },
       "Cannot write file \"" + kOut + "\". error 5"},
      {"disk full", [](TFakeFileSystem& f) { f.FailNext(Op::Write, SystemError::kDiskFull); },
       "Cannot write file \"" + kOut + "\". error 112"},
      {"close failing", [](TFakeFileSystem& f) { f.FailNext(Op::Close, SystemError::kDiskFull); },
       "Cannot write file \"" + kOut + "\". error 112"},
      {"move refused", [](TFakeFileSystem& f) { f.FailNext(Op::Move, SystemError::kSharingViolation); },
       "Cannot write file \"" + kOut + "\". error 32"},
  };
}

// Large enough for several blocks and an export of several chunks: a change every 8 bytes.
void PutLargePair(TFakeFileSystem& f) {
  std::string older(3 << 20, 'a');
  std::string newer = older;
  for (std::size_t i = 0; i < newer.size(); i += 8) newer[i] = 'b';
  newer += std::string(100, 'c');
  f.files[kOlder] = older;
  f.files[kNewer] = newer;
}

TEST_F(FileComparisonTest, EveryFileErrorNamesTheFileAndLeavesNoFileBehind) {
  std::vector<TFault> faults = ReadFaults();
  const std::vector<TFault> writeFaults = WriteFaults();
  faults.insert(faults.end(), writeFaults.begin(), writeFaults.end());
  for (const TFault& fault : faults) {
    for (int export_ = 0; export_ < 2; ++export_) {
      fs = TFakeFileSystem{};
      PutLargePair(fs);
      fs.files[kOut] = "kept";
      const auto filesBefore = fs.files;
      fault.inject(fs);
      TFileComparer large(fs, StdThreadWaits());
      try {
        export_ ? large.ExportIdaDif(kOlder, kNewer, kOut, progress)
                : large.ExportX64dbgPatch(kOlder, kNewer, kOut, progress);
        ADD_FAILURE() << fault.what << ": no error";
      } catch (const EFileOperationError& error) {
        EXPECT_EQ(error.what(), fault.message) << fault.what;
      }
      std::set<std::string> names, namesBefore;
      for (const auto& [name, content] : fs.files) names.insert(name);
      for (const auto& [name, content] : filesBefore) namesBefore.insert(name);
      if (std::string(fault.what) == "older missing") namesBefore.erase(kOlder);
      EXPECT_EQ(names, namesBefore) << fault.what;
      EXPECT_EQ(fs.files[kOut], "kept") << fault.what;
      EXPECT_EQ(fs.openFiles, 0) << fault.what;
    }
  }
  for (const TFault& fault : ReadFaults()) {
    fs = TFakeFileSystem{};
    PutLargePair(fs);
    fault.inject(fs);
    try {
      TFileComparer(fs, StdThreadWaits()).Compare(kOlder, kNewer, progress);
      ADD_FAILURE() << fault.what << ": no error";
    } catch (const EFileOperationError& error) {
      EXPECT_EQ(error.what(), fault.message) << fault.what;
    }
    EXPECT_EQ(fs.openFiles, 0) << fault.what;
  }
}

TEST_F(FileComparisonTest, CancellingStopsAndLeavesNoFile) {
  PutLargePair(fs);
  TFileComparer large(fs, StdThreadWaits());
  progress.cancelled = true;
  EXPECT_EQ(large.Compare(kOlder, kNewer, progress), std::nullopt);
  EXPECT_EQ(large.ExportX64dbgPatch(kOlder, kNewer, kOut, progress), std::nullopt);
  EXPECT_EQ(large.ExportIdaDif(kOlder, kNewer, kOut, progress), std::nullopt);
  EXPECT_EQ(fs.files.size(), 2u);

  // Cancelled after the first change: the pass stops at the next block, long before the end.
  progress.cancelled = false;
  uint64_t lines = 0;
  const bool completed = large.WriteChangeLines(
      kOlder, kNewer,
      [&](std::string_view) {
        ++lines;
        progress.cancelled = true;
      },
      progress);
  EXPECT_FALSE(completed);
  EXPECT_LT(progress.bytesDone.load(), progress.bytesTotal.load() / 2);
  EXPECT_EQ(fs.openFiles, 0);
}

}  // namespace
