// Reading in pieces on the real Win32 file functions, and the comparison and its exports on real files.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "core/Errors.h"
#include "core/Sha256.h"
#include "core/compare/FileComparison.h"
#include "win32/SystemCodePage.h"
#include "win32/Win32FileSystem.h"
#include "win32/Win32ThreadWaits.h"
#include "support/TestFiles.h"

namespace {

// Real files are read piece by piece, compared, hashed and exported, and the outcome is checked
// against strings held in memory. The fixture supplies an older and a newer path plus the file
// system and waits that the comparer is built on; each test writes its own contents first.
// Failures are provoked by holding a file open or naming a missing folder, and are expected as
// exceptions carrying the system's error code. This helper builds the spaced upper-case hex that
// the report lines are compared with.
std::string HexOf(const std::string& bytes) {
  std::string hex;
  char digits[4];
  for (const char c : bytes) {
    std::snprintf(digits, sizeof digits, hex.empty() ? "%02X" : " %02X", static_cast<unsigned char>(c));
    hex += digits;
  }
  return hex;
}

class StreamingRead : public testing::Test {
 protected:
  TScratchFolder scratch{"streaming"};
  const std::string older = scratch / "破解存档_1.dll";
  const std::string newer = scratch / "补丁 目标.dll";
  TWin32FileSystem fileSystem;
  TWin32ThreadWaits threadWaits;
};

TEST_F(StreamingRead, PiecesAddUpToTheFileAndTheEndReadsAsZero) {
  // Past the layer's 1 MiB per call, and not a multiple of anything.
  const std::string content = RandomBytes((3 << 20) + 17, 5);
  WriteFileBytes(older, content);
  // The small odd size gives many pieces that line up with no block; the 3 MiB one asks for more
  // than the layer reads at once, so pieces come back shorter than the buffer.
  for (const std::size_t capacity : {std::size_t{4093}, std::size_t{3} << 20}) {
    TOpenResult opened = fileSystem.OpenForReading(older);
    ASSERT_TRUE(opened.file);
    uint64_t size = 0;
    ASSERT_EQ(opened.file->SizeOf(size), 0u);
    EXPECT_EQ(size, content.size());
    std::string read;
    std::string buffer(capacity, '\0');
    for (;;) {
      std::size_t got = 1;
      ASSERT_EQ(opened.file->ReadSome(buffer.data(), buffer.size(), got), 0u);
      ASSERT_LE(got, capacity);
      // Zero bytes with no error is the only sign of the end; a short piece is not.
      if (got == 0) break;
      read.append(buffer.data(), got);
    }
    EXPECT_TRUE(read == content) << "pieces of " << capacity;
    // Reading once more after the end must report the end again, not an error.
    std::size_t got = 1;
    EXPECT_EQ(opened.file->ReadSome(buffer.data(), buffer.size(), got), 0u);
    EXPECT_EQ(got, 0u);
  }
  WriteFileBytes(older, "");
  TOpenResult empty = fileSystem.OpenForReading(older);
  // Starts at 1, so the zero must come from the call.
  uint64_t size = 1;
  ASSERT_EQ(empty.file->SizeOf(size), 0u);
  EXPECT_EQ(size, 0u);
}

TEST_F(StreamingRead, AChangeAcrossTheBlockBoundaryIsOneAndTheHashesAreTheFiles) {
  const std::string content = RandomBytes((2 << 20) + 100, 6);
  std::string patched = content;
  // Changes three bytes on each side of the first block's end. Inverting makes every one of them
  // differ, so the run has no gaps.
  for (std::size_t i = kComparisonBlockBytes - 3; i < kComparisonBlockBytes + 3; ++i)
    patched[i] = ~patched[i];
  patched += "grown";
  WriteFileBytes(older, content);
  WriteFileBytes(newer, patched);
  TComparisonProgress progress;
  TFileComparer comparer(fileSystem, threadWaits);
  std::optional<TComparisonReport> report = comparer.Compare(older, newer, progress);
  ASSERT_TRUE(report);
  // The six bytes across the boundary are one change, and the five appended bytes are the other.
  EXPECT_EQ(report->changeCount, 2u);
  EXPECT_EQ(report->changedBytes, 6u + 5u);
  const std::size_t from = kComparisonBlockBytes - 3;
  // With blocks of 0x100000 bytes the change starts at 0xFFFFD, and its line must show all six
  // bytes although they come from two blocks.
  EXPECT_EQ(report->listedLines.front(), "  文件偏移 0x000FFFFD:  " + HexOf(content.substr(from, 6)) + " → " +
                                             HexOf(patched.substr(from, 6)));
  EXPECT_EQ(report->newer.size, patched.size());
  // Both files count in full, the appended tail too. This is checked before hashing, which is
  // handed the same progress object.
  EXPECT_EQ(progress.bytesDone.load(), content.size() + patched.size());
  ASSERT_TRUE(comparer.HashFiles(*report, progress));
  EXPECT_EQ(report->older.sha256, Sha256Of(content));
  EXPECT_EQ(report->newer.sha256, Sha256Of(patched));
}

TEST_F(StreamingRead, AFileHeldWithoutSharingIsAnErrorWithTheSystemsCause) {
  WriteFileBytes(older, "older");
  WriteFileBytes(newer, "newer");
  // The older file stays readable, so the message has to name the newer one as the cause.
  TFileHolder holder(newer, GENERIC_READ, 0);
  TComparisonProgress progress;
  try {
    TFileComparer(fileSystem, threadWaits).Compare(older, newer, progress);
    FAIL() << "no error";
  } catch (const EFileOperationError& error) {
    EXPECT_EQ(error.ErrorCode(), SystemError::kSharingViolation);
    EXPECT_EQ(std::string(error.what()), "Cannot read file \"" + newer + "\". " +
                                             fileSystem.DescribeError(SystemError::kSharingViolation));
  }
}

TEST_F(StreamingRead, ExportsReplaceTheirFileOnlyWhenComplete) {
  WriteFileBytes(older, "abcdef");
  WriteFileBytes(newer, "abXdef");
  const std::string out = scratch / "补丁.dif";
  TComparisonProgress progress;
  TFileComparer comparer(fileSystem, threadWaits, SystemCodePage());
  ASSERT_EQ(comparer.ExportIdaDif(older, newer, out, progress), 0u);
  // The differing byte is at offset 2, where c (63) became X (58); the header names the newer file
  // without its folder.
  EXPECT_EQ(ReadFileBytes(out),
            "This difference file was created by IDA\r\n\r\n补丁 目标.dll\r\n00000002: 63 58\r\n");
  // Taken after the first good export, so any temporary file left by the failures below would show
  // up as an extra name.
  const std::set<std::string> complete = NamesIn(scratch.Path());

  // The debugger has the old export open: the new one cannot take its place, and nothing else is left.
  WriteFileBytes(newer, "abYdef");
  {
    TFileHolder holder(out, GENERIC_READ, FILE_SHARE_READ);
    EXPECT_THROW(comparer.ExportIdaDif(older, newer, out, progress), EFileOperationError);
  }
  EXPECT_EQ(NamesIn(scratch.Path()), complete);
  // The refused export would have read 63 59, for Y; finding 63 58 shows that the old file is
  // still whole.
  EXPECT_NE(ReadFileBytes(out).find("63 58"), std::string::npos);

  // The folder does not exist, so the export fails for want of a place to write, and must not
  // create the folder.
  const std::string nowhere = scratch / "missing folder\\补丁.1337";
  try {
    comparer.ExportX64dbgPatch(older, newer, nowhere, progress);
    FAIL() << "no error";
  } catch (const EFileOperationError& error) {
    EXPECT_EQ(error.ErrorCode(), SystemError::kPathNotFound);
    EXPECT_NE(std::string(error.what()).find(nowhere), std::string::npos);
  }
  EXPECT_EQ(NamesIn(scratch.Path()), complete);
}

}  // namespace
