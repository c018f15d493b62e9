// The limits: paths around the ANSI path limit, empty and very large targets, large and binary notes, and a
// backup folder with ten thousand files. Whatever the outcome, nothing is lost and failures are reported.
#include <gtest/gtest.h>

#include <iostream>

#include "core/Errors.h"
#include "core/backup/BackupStore.h"
#include "core/backup/NotesFile.h"
#include "win32/SystemCodePage.h"
#include "win32/Win32FileSystem.h"
#include "support/TestFiles.h"

namespace {

// Paths past MAX_PATH can only be made with the wide functions and the "\\?\" prefix.
std::wstring LongPath(const std::string& path) {
  std::wstring wide(path.size(), L'\0');
  const int length = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(),
                                         static_cast<int>(wide.size()));
  wide.resize(static_cast<std::size_t>(length));
  return L"\\\\?\\" + wide;
}

void MakeFoldersWide(const std::string& path) {
  for (std::size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1)) {
    CreateDirectoryW(LongPath(path.substr(0, at)).c_str(), nullptr);
  }
  CreateDirectoryW(LongPath(path).c_str(), nullptr);
}

std::optional<std::string> FileBytesWide(const std::string& path) {
  TFileHandle file(
      CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return std::nullopt;
  return BytesReadFrom(file.Get());
}

void WriteFileWide(const std::string& path, const std::string& bytes) {
  TFileHandle file(CreateFileW(LongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(file) << path;
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

class Win32Limits : public testing::Test {
 protected:
  TWin32FileSystem fileSystem;
  TBackupStore store{fileSystem, SystemCodePage()};
};

// Around MAX_PATH the ANSI functions either work or refuse; either way the target stays and nothing is
// listed that was not made.
TEST_F(Win32Limits, TargetPathsAroundTheAnsiPathLimit) {
  TScratchFolder scratch("paths");
  const std::string backupTail = "\\破解备份档\\破解存档_1.dll";
  for (const std::size_t targetLength : {200u, 235u, 259u, 260u, 300u, 400u}) {
    std::string folder = scratch / ("len" + std::to_string(targetLength));
    while (folder.size() + 1 + 100 + 12 < targetLength) folder += "\\" + std::string(100, 'd');
    const std::string target = folder + "\\" + std::string(targetLength - folder.size() - 5, 't') + ".dll";
    ASSERT_EQ(target.size(), targetLength);
    MakeFoldersWide(folder);
    const std::string content = RandomBytes(5000, static_cast<unsigned>(targetLength));
    WriteFileWide(target, content);

    TBackupStore fresh(fileSystem, SystemCodePage());
    std::string outcome;
    try {
      const TBackupMade made = fresh.MakeBackup(target, "0");
      EXPECT_EQ(FileBytesWide(folder + "\\破解备份档\\" + made.backupName), content) << targetLength;
      EXPECT_EQ(fresh.BackupList().Count(), 1u);
      outcome = "backed up";
    } catch (const EFileOperationError& error) {
      EXPECT_TRUE(fresh.BackupList().Empty());
      EXPECT_FALSE(FileBytesWide(folder + backupTail).has_value()) << "a failed backup left a file";
      outcome = std::string("refused: ") + error.what();
    }
    EXPECT_EQ(FileBytesWide(target), content) << targetLength;
    std::cout << "target of " << targetLength << " characters (backup path "
              << folder.size() + backupTail.size() << "): " << outcome.substr(0, 60) << '\n';
  }
}

TEST_F(Win32Limits, EmptyTargetGivesAnEmptyBackup) {
  TScratchFolder scratch("empty");
  const std::string target = scratch / "empty.dll";
  WriteFileBytes(target, "");
  const TBackupMade made = store.MakeBackup(target, "0");
  EXPECT_EQ(ReadFileBytes(scratch / ("破解备份档\\" + made.backupName)), "");
}

// A sparse target past 2 GiB, where 32-bit sizes and offsets go wrong, with marks at the start, across
// the 2 GiB boundary and at the end; the whole of both files is hashed.
TEST_F(Win32Limits, TargetPastTwoGigabytesIsCopiedByteForByte) {
  TScratchFolder scratch("huge");
  const std::string target = scratch / "huge.dll";
  constexpr int64_t kSize = (int64_t{2} << 30) + (int64_t{3} << 20) + 17;
  {
    TFileHandle file(CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file);
    for (const int64_t at : {int64_t{0}, (int64_t{2} << 30) - 3, kSize - 5}) {
      LARGE_INTEGER position;
      position.QuadPart = at;
      ASSERT_TRUE(SetFilePointerEx(file.Get(), position, nullptr, FILE_BEGIN));
      DWORD written = 0;
      ASSERT_TRUE(WriteFile(file.Get(), "MARKS", 5, &written, nullptr));
    }
  }
  const TBackupMade made = store.MakeBackup(target, "0");
  const std::string backup = scratch / ("破解备份档\\" + made.backupName);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExA(backup.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ((int64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow, kSize);
  const std::optional<uint64_t> targetHash = HashOfFile(target);
  ASSERT_TRUE(targetHash);
  EXPECT_EQ(HashOfFile(backup), targetHash);
}

TEST_F(Win32Limits, LargeNotesFileLoadsWholeAndSavesOnlyWhatIsNew) {
  TScratchFolder scratch("bignotes");
  const std::string path = scratch / "notes.txt";
  std::string bytes;
  const std::string line = "C:\\破解备份档\\module.dll 已备份 OK\n";
  while (bytes.size() < (50u << 20)) bytes += line;
  WriteFileBytes(path, bytes);

  TNotesFile notes(fileSystem, SystemCodePage(), path);
  const std::optional<std::string> loaded = notes.LoadNotes();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->size(), bytes.size() + bytes.size() / line.size());  // every LF became CR LF
  notes.SaveNotes(*loaded + "tail");
  const std::string after = ReadFileBytes(path);
  EXPECT_EQ(after.size(), bytes.size() + 6);
  EXPECT_EQ(after.substr(bytes.size()), "tail\r\n");
}

TEST_F(Win32Limits, BinaryGarbageNotesLoadAsTextBeforeTheFirstNul) {
  TScratchFolder scratch("garbage");
  const std::string path = scratch / "notes.txt";
  std::string garbage = RandomBytes(1 << 20, 7);
  for (char& c : garbage) {
    if (c == '\0') c = '\x01';  // one NUL, far in, so that much text comes before it
  }
  garbage[700000] = '\0';
  WriteFileBytes(path, garbage);

  TNotesFile notes(fileSystem, SystemCodePage(), path);
  const std::string loaded = notes.LoadNotes().value();
  EXPECT_EQ(loaded.find('\0'), std::string::npos);
  EXPECT_GE(loaded.size(), 700000u);
  notes.SaveNotes(loaded + "x");
  EXPECT_EQ(ReadFileBytes(path), garbage + "x\r\n");
}

TEST_F(Win32Limits, DeleteAllOfTenThousandFilesInNestedFolders) {
  TScratchFolder scratch("tree");
  const std::string target = scratch / "target.dll";
  WriteFileBytes(target, "target");
  const std::string folder = scratch / "破解备份档";
  for (int i = 0; i < 100; ++i) {
    const std::string sub = folder + "\\level " + std::to_string(i) + "\\nested";
    MakeFolders(sub);
    for (int j = 0; j < 100; ++j) WriteFileBytes(sub + "\\破解存档_" + std::to_string(j) + ".dll", "b");
  }
  WriteFileBytes(scratch / "sibling.txt", "stays");
  store.DeleteAllBackups(target);
  EXPECT_FALSE(PathExists(folder));
  EXPECT_EQ(ReadFileBytes(scratch / "sibling.txt"), "stays");
  EXPECT_EQ(ReadFileBytes(target), "target");
}

}  // namespace
