// Reads and writes at an offset, and a patch file applied, on the real Win32 file functions: the CheckSum
// agrees with imagehlp's, a read-only target stays so, a target that a debugger holds keeps its bytes, its
// folder nothing more, and a Chinese module name goes through the system's conversion to UTF-8 and back.
#include <gtest/gtest.h>

#include <set>

#include "core/Errors.h"
#include "core/PeFixture.h"
#include "core/TextRules.h"
#include "core/compare/FileComparison.h"
#include "core/patch/PatchApplier.h"
#include "win32/SystemCodePage.h"
#include "win32/Win32FileSystem.h"
#include "win32/Win32ThreadWaits.h"
#include "support/TestFiles.h"

namespace {

// These tests drive positioned reads and writes, and the plan-then-apply route of a patch, against
// real files in scratch folders. The patch tests mostly follow one path: a patch held in memory
// and a target give a plan, applying the plan replaces the target, and the target's bytes and its
// folder's file names are then read back. Planning has to come first, since applying takes only
// the plan. This helper loops because one call may return fewer bytes than asked for; a count of
// zero ends it, and the string is cut to what arrived, so a read across the end comes back short.
std::string ReadAtOffset(IOpenFile& file, uint64_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    std::size_t got = 0;
    EXPECT_EQ(file.ReadAt(offset + filled, bytes.data() + filled, count - filled, got), 0u);
    if (got == 0) break;
    filled += got;
  }
  bytes.resize(filled);
  return bytes;
}

TEST(Win32PositionedIo, ReadsAndWritesAtAnOffsetAndPastTheEnd) {
  TScratchFolder scratch("positioned");
  const std::string path = scratch / "补丁 目标.dll";
  const std::string content = RandomBytes((2 << 20) + 5, 7);
  WriteFileBytes(path, content);
  TWin32FileSystem fileSystem;
  {
    TOpenResult opened = fileSystem.OpenForAppending(path);
    ASSERT_TRUE(opened.file);
    IOpenFile& file = *opened.file;
    // Offsets are absolute, so these reads may jump about in any order without a seek between
    // them.
    EXPECT_EQ(ReadAtOffset(file, 1000, 10), content.substr(1000, 10));
    // Asks for 2097157 bytes from offset 3, three more than are left. With at most 1 MiB a call
    // this takes at least three calls that bring data, then one that reports the end.
    EXPECT_TRUE(ReadAtOffset(file, 3, content.size()) == content.substr(3))
        << "past the layer's 1 MiB a call";
    EXPECT_EQ(ReadAtOffset(file, content.size() - 2, 10), content.substr(content.size() - 2));
    // Starts at 1 so that the zero checked below must have been written by the call.
    std::size_t got = 1;
    char byte = 0;
    EXPECT_EQ(file.ReadAt(content.size(), &byte, 1, got), 0u);
    EXPECT_EQ(got, 0u);
    // An offset well beyond the end is treated as the end itself: success with no bytes, not an
    // error.
    EXPECT_EQ(file.ReadAt(content.size() + 100, &byte, 1, got), 0u);
    EXPECT_EQ(got, 0u);

    EXPECT_EQ(file.WriteAt(1000, "patched"), 0u);
    // The seven bytes written fill 1000 to 1006, so the window from 998 shows two untouched
    // neighbours on each side.
    EXPECT_EQ(ReadAtOffset(file, 998, 11), content.substr(998, 2) + "patched" + content.substr(1007, 2));
    // Leaves a gap of three bytes after the old end. The file grows by six in all, which the
    // expected string below spells out.
    EXPECT_EQ(file.WriteAt(content.size() + 3, "end"), 0u);
    // Closed explicitly so that an error reported at closing fails the test; the contents are read
    // back by path only after this.
    EXPECT_EQ(file.Close(), 0u);
  }
  std::string expected = content;
  expected.replace(1000, 7, "patched");
  expected += std::string(3, '\0') + "end";
  EXPECT_TRUE(ReadFileBytes(path) == expected) << "the gap before a write past the end reads as zeros";

  TOpenResult reading = fileSystem.OpenForReading(path);
  ASSERT_TRUE(reading.file);
  // A handle opened for reading refuses the write itself, with an error code and not an exception.
  EXPECT_EQ(reading.file->WriteAt(0, "x"), SystemError::kAccessDenied);
}

// A file opened again reads the same bytes at offsets of its own, however the reads of the two interleave,
// outlives the first handle, and keeps writers out as that one does.
TEST(Win32PositionedIo, AFileOpenedAgainReadsTheSameFileBesideTheFirst) {
  TScratchFolder scratch("again");
  const std::string path = scratch / "原版.dll";
  const std::string content = RandomBytes(300000, 11);
  WriteFileBytes(path, content);
  TWin32FileSystem fileSystem;
  TOpenResult first = fileSystem.OpenForReading(path);
  ASSERT_TRUE(first.file);
  TOpenResult again = first.file->OpenAgainForReading();
  ASSERT_TRUE(again.file) << again.error;
  // The second handle reads from the mirrored offset, so the two are far apart in most rounds. At
  // 0 it gets the single last byte, and at 299990 the first handle gets ten; substr clamps in the
  // same way.
  for (const std::size_t at : {0u, 299990u, 4096u, 123457u, 7u}) {
    EXPECT_EQ(ReadAtOffset(*first.file, at, 50), content.substr(at, 50)) << at;
    EXPECT_EQ(ReadAtOffset(*again.file, 299999 - at, 50), content.substr(299999 - at, 50)) << at;
  }
  std::size_t got = 0;
  char byte = 0;
  // A sequential read on the first handle, just before it closes, must not disturb the offsets
  // used through the second.
  EXPECT_EQ(first.file->ReadSome(&byte, 1, got), 0u);
  EXPECT_EQ(first.file->Close(), 0u);
  EXPECT_EQ(ReadAtOffset(*again.file, 1000, 10), content.substr(1000, 10)) << "the first handle closed";
  // The first handle is gone by now, so this refusal can come only from the second one's own share
  // mode.
  EXPECT_EQ(fileSystem.CreateForWriting(path).error, static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
  // Drops the last handle on the file; only then can a writer open it.
  again.file.reset();
  EXPECT_TRUE(fileSystem.CreateForWriting(path).file) << "both handles closed";
}

FILETIME LastWriteTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}

using TCheckSumMappedFile = void*(WINAPI*)(void*, DWORD, DWORD*, DWORD*);

// imagehlp's own reckoning of the file's CheckSum, and the one its header holds.
std::pair<DWORD, DWORD> ImagehlpCheckSumsOf(const std::string& bytes) {
  const HMODULE imagehlp = LoadLibraryA("imagehlp.dll");
  EXPECT_NE(imagehlp, nullptr);
  // The detour through void* keeps compilers from warning about a cast between unrelated function
  // types.
  const auto checkSumMappedFile = reinterpret_cast<TCheckSumMappedFile>(
      reinterpret_cast<void*>(GetProcAddress(imagehlp, "CheckSumMappedFile")));
  EXPECT_NE(checkSumMappedFile, nullptr);
  std::string mapped = bytes + '\0';  // it reads an odd length's last word whole, as a mapping pads it
  DWORD inHeader = 0, computed = 0;
  // The size passed is that of the file without the added byte, because the length itself is part
  // of the checksum.
  EXPECT_NE(checkSumMappedFile(mapped.data(), static_cast<DWORD>(bytes.size()), &inHeader, &computed),
            nullptr);
  // The function pointer is dead after this, so the call above has to come first.
  FreeLibrary(imagehlp);
  return {inHeader, computed};
}

// Gives each test a fresh PE target and a two-byte patch for it. The patch exists only in memory:
// its path names a file that is not written, which is why the folder is expected to hold the
// target alone.
class Win32PatchApply : public testing::Test {
 protected:
  void SetUp() override {
    TPeFixture fixture;
    // An odd length makes the checksum deal with a last word that is only half filled.
    fixture.fileSize = 300001;
    // A recognisable old value, so that a test can tell that the field was rewritten.
    fixture.checkSum = 0x0BADF00D;
    original = fixture.Bytes();
    // The patch addresses this spot as 0x1000 while the file has it at 0x400, so the plan must
    // translate addresses through the section table.
    original.replace(0x400, 2, "\x74\x07");
    MakeFolders(folder);
    WriteFileBytes(target, original);
    patch.path = folder + "\\chrome.1337";
    // Each entry is address, old byte, new byte. The second keeps 07 as 07, yet the two adjacent
    // entries count as one run of two bytes.
    patch.modules = {{"patch me.dll", {{0x1000, 0x74, 0xEB}, {0x1001, 0x07, 0x07}}}};
  }

  // ASSERT macros cannot be used in a function that returns a value, so a missing plan is recorded
  // as a failure and an empty plan is handed back.
  TPatchPlan Planned() {
    std::optional<TPatchPlan> plan = applier.Plan(patch, patch.modules[0], target, progress);
    EXPECT_TRUE(plan);
    return plan ? *plan : TPatchPlan{};
  }

  // Members are built in this order, and it matters: the folder comes from the scratch folder, the
  // target from the folder, and the applier is given the file system and the waits declared above
  // it.
  TScratchFolder scratch{"apply"};
  const std::string folder = scratch / "a b&c%d";
  const std::string target = folder + "\\patch me.dll";
  std::string original;
  TPatchFile patch;
  TWin32FileSystem fileSystem;
  TWin32ThreadWaits threadWaits;
  TPatchApplier applier{fileSystem, threadWaits, SystemCodePage()};
  TComparisonProgress progress;
};

TEST_F(Win32PatchApply, PatchesTheFileAndItsCheckSumAsImagehlpReckonsIt) {
  const TPatchPlan plan = Planned();
  ASSERT_EQ(plan.CountOf(TRunStatus::Applicable), 1u);
  EXPECT_TRUE(plan.checkSumToRecompute);
  const std::optional<TAppliedPatch> applied = applier.Apply(plan, progress);
  ASSERT_TRUE(applied);
  // Counts both entries of the run, including the one whose old and new bytes are equal.
  EXPECT_EQ(applied->bytes, 2u);

  const std::string result = ReadFileBytes(target);
  EXPECT_EQ(result.substr(0x400, 2), "\xEB\x07");
  const auto [inHeader, computed] = ImagehlpCheckSumsOf(result);
  EXPECT_EQ(inHeader, computed);
  EXPECT_NE(inHeader, 0x0BADF00Du);
  std::string expected = original;
  expected[0x400] = static_cast<char>(0xEB);
  // CheckSum lies 64 bytes into the optional header. Taking those four bytes from the result lets
  // the whole-file comparison prove that nothing else changed but the byte at 0x400.
  expected.replace(TPeFixture::kOptionalAt + 64, 4, result.substr(TPeFixture::kOptionalAt + 64, 4));
  EXPECT_TRUE(result == expected);
  EXPECT_EQ(NamesIn(folder), std::set<std::string>{"patch me.dll"});
}

// Wine as root writes a read-only file regardless (its attribute is the Unix mode 0444): what is seen here is
// the attribute cleared and set through the real calls, the other attributes kept.
TEST_F(Win32PatchApply, AReadOnlyTargetIsPatchedAndKeepsItsAttributes) {
  const DWORD attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
  ASSERT_TRUE(SetFileAttributesA(target.c_str(), attributes));
  // Compares later with what the system reports back, not with the mask that was asked for.
  const DWORD before = GetFileAttributesA(target.c_str());
  ASSERT_TRUE(before & FILE_ATTRIBUTE_READONLY);
  const TPatchPlan plan = Planned();
  ASSERT_TRUE(applier.Apply(plan, progress));
  EXPECT_EQ(ReadFileBytes(target).substr(0x400, 2), "\xEB\x07");
  EXPECT_EQ(GetFileAttributesA(target.c_str()), before);
  EXPECT_EQ(NamesIn(folder), std::set<std::string>{"patch me.dll"});
  // DeleteFile refuses a read-only file, so the attribute is cleared once the checks are done.
  SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Win32PatchApply, ATargetADebuggerHoldsKeepsItsBytesAndNothingIsLeft) {
  // Planned before the file is held, so that the refusal tested next comes from applying and not
  // from planning.
  const TPatchPlan plan = Planned();
  const FILETIME written = LastWriteTime(target);
  {
    // Wine refuses the rename onto a file open anywhere with "access denied", whatever the holder shares.
    TFileHolder debugger(target, GENERIC_READ, FILE_SHARE_READ);
    try {
      applier.Apply(plan, progress);
      ADD_FAILURE() << "no error";
    } catch (const EFileOperationError& error) {
      EXPECT_EQ(error.ErrorCode(), SystemError::kAccessDenied);
      // The message shows how applying works: the patched bytes go to a numbered temporary file
      // beside the target, which is then renamed over it. Here that rename is the step that fails.
      EXPECT_EQ(std::string(error.what()), "Cannot replace file \"" + target + "\" with \"" + target +
                                               ".应用中_1.tmp\". " +
                                               fileSystem.DescribeError(SystemError::kAccessDenied));
    }
  }
  EXPECT_TRUE(ReadFileBytes(target) == original);
  EXPECT_EQ(NamesIn(folder), std::set<std::string>{"patch me.dll"});
  // An unchanged write time shows that the target was not rewritten and then put back.
  const FILETIME now = LastWriteTime(target);
  EXPECT_EQ(CompareFileTime(&now, &written), 0);

  // With nothing shared, even reading the target is refused, so planning already throws.
  TFileHolder exclusive(target, GENERIC_READ, 0);
  try {
    applier.Plan(patch, patch.modules[0], target, progress);
    ADD_FAILURE() << "no error";
  } catch (const EFileOperationError& error) {
    EXPECT_EQ(error.ErrorCode(), SystemError::kSharingViolation);
  }
}

// x64dbg writes and reads a module's name in UTF-8; the program holds the target's name in code page 936.
TEST(Win32X64dbgModuleNames, AChineseNameIsWrittenInUtf8AndMatchedInEitherForm) {
  TScratchFolder scratch("module names");
  const std::string target = scratch / "测试补丁.dll";
  const std::string older = scratch / "破解存档_1.dll";
  const std::string exported = scratch / "exported.1337";
  // The u8 literal is UTF-8 whatever the compiler's narrow character set, while the plain literals
  // here are in code page 936. The cast is needed where u8 literals have type char8_t.
  const std::string utf8Name = reinterpret_cast<const char*>(u8"测试补丁.dll");
  TPeFixture fixture;
  std::string bytes = fixture.Bytes();
  WriteFileBytes(older, bytes);
  // Inverting one byte guarantees a difference, so the export has something to list.
  bytes[0x400] = static_cast<char>(~bytes[0x400]);
  WriteFileBytes(target, bytes);
  TWin32FileSystem fileSystem;
  TWin32ThreadWaits threadWaits;
  const TCodePage codePage = SystemCodePage();
  EXPECT_EQ(codePage.Utf8Of("测试补丁.dll"), utf8Name);
  EXPECT_EQ(codePage.Utf8Of("\x81"), std::nullopt) << "a lead byte without its second byte";

  TComparisonProgress progress;
  ASSERT_EQ(
      TFileComparer(fileSystem, threadWaits, codePage).ExportX64dbgPatch(older, target, exported, progress),
      0u);
  const std::string text = ReadFileBytes(exported);
  // Takes the first line with its line break. Without any line break npos + 1 wraps to 0, and the
  // empty string fails the comparison.
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), ">" + utf8Name + "\r\n");

  const std::string byHand = scratch / "by hand.1337";
  // This name is in code page 936 and has an upper-case extension, so a match needs both the other
  // encoding and a comparison that ignores case.
  WriteFileBytes(byHand, ">测试补丁.DLL\r\n00001000:00->01\r\n");
  for (const std::string& path : {exported, byHand}) {
    const TPatchFile patch = ReadPatchFile(fileSystem, path, codePage);
    EXPECT_EQ(patch.ModuleNamed(FileNamePartOf(target, codePage), codePage), &patch.modules.front()) << path;
    // A name that is merely the start of the module's name plus the same extension must not match.
    EXPECT_EQ(patch.ModuleNamed("测试.dll", codePage), nullptr) << path;
  }
}

// The fixture script's 64 KiB drive Q: and read-only mount (both need root).
TEST(Win32PatchApplyFaults, AFullDiskAndAReadOnlyFolderRefuseTheCopy) {
  TWin32FileSystem fileSystem;
  TWin32ThreadWaits threadWaits;
  TPatchApplier applier(fileSystem, threadWaits, SystemCodePage());
  TComparisonProgress progress;
  // Applies a one-byte patch that must fail with the given error, then checks that the target and
  // the names in its folder are as before.
  const auto expectRefused = [&](const std::string& target, uint32_t error) {
    const std::string before = ReadFileBytes(target);
    // The old byte is taken from the file itself, so the plan fits whatever the target contains.
    TPatchFile patch{
        "C:\\补丁.dif", TPatchFormat::IdaDif, {{"target.dll", {{1, static_cast<uint8_t>(before[1]), 0}}}}};
    const std::optional<TPatchPlan> plan = applier.Plan(patch, patch.modules[0], target, progress);
    ASSERT_TRUE(plan);
    // Everything before the last backslash is the folder; for a file in the root of Q: that leaves
    // just the drive, "Q:".
    const std::set<std::string> names = NamesIn(target.substr(0, target.rfind('\\')));
    try {
      applier.Apply(*plan, progress);
      ADD_FAILURE() << "no error for " << target;
    } catch (const EFileOperationError& failure) {
      EXPECT_EQ(failure.ErrorCode(), error) << failure.what();
      EXPECT_NE(std::string(failure.what()).find(fileSystem.DescribeError(error)), std::string::npos);
    }
    EXPECT_TRUE(ReadFileBytes(target) == before);
    EXPECT_EQ(NamesIn(target.substr(0, target.rfind('\\'))), names);
  };
  if (PathExists("Q:\\full-disk-fixture")) {
    // 40000 of 65536 bytes leave at most 25536, too few for a second copy of the same size.
    WriteFileBytes("Q:\\target.dll", RandomBytes(40000, 3));
    expectRefused("Q:\\target.dll", SystemError::kDiskFull);
    // Gives the space on the small drive back for other tests that use it.
    DeleteFileA("Q:\\target.dll");
  }
  const std::string readOnly = "C:\\quorlen-fixtures\\readonly\\target.dll";
  if (PathExists(readOnly)) expectRefused(readOnly, SystemError::kAccessDenied);
  // Skips only when both fixtures are absent; either one alone is enough for the test to count as
  // run.
  if (!PathExists("Q:\\full-disk-fixture") && !PathExists(readOnly))
    GTEST_SKIP() << "no full-disk drive and no read-only mount (need root)";
}

}  // namespace
