// The programs holding a file, as the Restart Manager names them, and the line they add to an error. Wine 8's
// Restart Manager is a stub that names no one, and the messages stay as they were; on Windows the holder
// process is named by its executable and id. Run a second time with rstrtmgr.dll disabled
// (QUORLEN_EXPECT_NO_RESTART_MANAGER set), where nothing can be named either.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "core/Errors.h"
#include "core/backup/BackupStore.h"
#include "win32/FileHolders.h"
#include "win32/SystemCodePage.h"
#include "win32/Win32FileSystem.h"
#include "support/TestFiles.h"

namespace {

bool RunsOnWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

bool RestartManagerExpectedMissing() { return std::getenv("QUORLEN_EXPECT_NO_RESTART_MANAGER") != nullptr; }

bool RestartManagerLoads() {
  char folder[MAX_PATH] = {};
  GetSystemDirectoryA(folder, MAX_PATH);
  return static_cast<bool>(TModule(LoadLibraryA((std::string(folder) + "\\rstrtmgr.dll").c_str())));
}

std::string OwnExecutableName() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  const std::string full = path;
  return full.substr(full.find_last_of('\\') + 1);
}

FILETIME StartTimeOf(DWORD processId) {
  TKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  FILETIME created{}, exited{}, kernel{}, user{};
  GetProcessTimes(process.Get(), &created, &exited, &kernel, &user);
  return created;
}

// The line the store adds for these holders, or nothing for none.
std::string HoldersLineFor(const std::vector<THoldingProcess>& holders) {
  std::string line;
  for (const THoldingProcess& holder : holders) {
    line += line.empty() ? "\r\n占用此文件的程序：" : "、";
    line += holder.processName + "（进程 " + std::to_string(holder.processId) + "）";
  }
  return line;
}

class Win32FileHolders : public testing::Test {
 protected:
  void SetUp() override {
    if (RestartManagerExpectedMissing()) {
      ASSERT_FALSE(RestartManagerLoads()) << "rstrtmgr.dll was not disabled";
    }
    WriteFileBytes(target, "target bytes");
    store.MakeBackup(target, "0");
  }

  TScratchFolder scratch{"holders"};
  const std::string target = scratch / "held.dll";
  const std::string backup = BackupFolderOf(target, SystemCodePage()) + "\\破解存档_1.dll";
  TWin32FileSystem fileSystem;
  TBackupStore store{fileSystem, SystemCodePage()};
};

TEST_F(Win32FileHolders, AHolderIsNamedWhereTheSystemCanSay) {
  EXPECT_TRUE(fileSystem.HoldersOf(target).empty()) << "nobody holds it yet";
  TFileHolder holder(target, GENERIC_READ, 0);
  const std::vector<THoldingProcess> holders = fileSystem.HoldersOf(target);
  if (holders.empty()) {
    EXPECT_TRUE(RunsOnWine() || RestartManagerExpectedMissing()) << "Windows' Restart Manager names holders";
    return;
  }
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].processId, holder.ProcessId());
  EXPECT_EQ(holders[0].processName, OwnExecutableName());
}

// Each operation on a file that another process holds fails with a sharing violation; its message is the
// one it always had, followed by the holders' line where the system names any.
TEST_F(Win32FileHolders, MessagesOfHeldFilesNameTheHoldersOrStayAsTheyWere) {
  const std::string cause = ". " + fileSystem.DescribeError(SystemError::kSharingViolation);
  struct TCase {
    const char* operation;
    std::string heldFile;
    DWORD share;
    std::function<void()> run;
    std::string message;
  };
  const std::vector<TCase> cases = {
      {"backup", target, 0, [&] { store.MakeBackup(target, "1"); },
       "Cannot copy file \"" + target + "\" to \"" + BackupFolderOf(target, SystemCodePage()) +
           "\\破解存档_2.dll\"" + cause},
      {"restore", backup, FILE_SHARE_READ, [&] { store.RestoreBackup(target); },
       "Cannot restore file \"" + backup + "\" to \"" + target + "\"" + cause},
      {"keeping restore", backup, 0, [&] { store.RestoreKeepingBackup(target); },
       "Cannot restore file \"" + backup + "\" to \"" + target + "\"" + cause},
      {"delete", backup, FILE_SHARE_READ, [&] { store.DeleteBackup(target); },
       "Cannot delete file \"" + backup + "\"" + cause},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.operation);
    store.BackupList().Select(0);
    TFileHolder holder(c.heldFile, GENERIC_READ, c.share);
    const std::string holdersLine = HoldersLineFor(fileSystem.HoldersOf(c.heldFile));
    if (RunsOnWine()) {
      EXPECT_EQ(holdersLine, "") << "Wine 8 names no holders";
    }
    try {
      c.run();
      ADD_FAILURE() << "no error";
    } catch (const EFileOperationError& error) {
      EXPECT_EQ(error.ErrorCode(), SystemError::kSharingViolation);
      EXPECT_EQ(std::string(error.what()), c.message + holdersLine);
    }
  }
  EXPECT_EQ(ReadFileBytes(target), "target bytes");
  EXPECT_EQ(ReadFileBytes(backup), "target bytes");
  EXPECT_EQ(store.BackupList().Count(), 1u);
}

// How a listed holder is named, for real on Wine too, whose Restart Manager lists no one: by the id and
// start time the list gives.
TEST(Win32ProcessName, IsTheExecutablesFileNameOfThatVeryProcess) {
  TScratchFolder scratch{"process-name"};
  const std::string file = scratch / "held.dll";
  WriteFileBytes(file, "x");
  TFileHolder holder(file, GENERIC_READ, 0);
  const FILETIME started = StartTimeOf(holder.ProcessId());
  EXPECT_EQ(ProcessNameOf(holder.ProcessId(), started, L"Holder"), OwnExecutableName());

  // A process started later under the same id is not the holder: the list's own name for it is taken.
  ULARGE_INTEGER time{};
  time.LowPart = started.dwLowDateTime;
  time.HighPart = started.dwHighDateTime;
  time.QuadPart += 1;
  const FILETIME later{time.LowPart, time.HighPart};
  EXPECT_EQ(ProcessNameOf(holder.ProcessId(), later, L"调试器"), "调试器");
  EXPECT_EQ(ProcessNameOf(holder.ProcessId(), later, L""), "");
}

}  // namespace
