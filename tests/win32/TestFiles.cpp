/*
 * Gives the Windows tests real files to work on: whole-file reads and writes, folders, repeatable
 * random content, a scratch folder that lasts as long as its object, and a file kept open by a
 * second process. For the last, the holder starts the running executable again with --hold-file,
 * and RunFileHolder is the child's side: it opens the file, signals a named event and sleeps until
 * it is terminated. The arguments and their order must therefore match on both sides.
 */
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "win32/Win32FileSystem.h"

std::string ReadFileBytes(const std::string& path) {
  // Shares writing so that a file can be read while another process has it open for writing,
  // provided that process shares reading.
  TFileHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr));
  if (!file) throw std::runtime_error("cannot read " + path);
  std::string bytes;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
  return bytes;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  TFileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!file) throw std::runtime_error("cannot write " + path);
  DWORD written = 0;
  if (!WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    throw std::runtime_error("short write to " + path);
  }
}

bool PathExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void MakeFolders(const std::string& path) {
  // The search starts after the drive root: for C:\a\b the loop makes C:\a and the call after it
  // C:\a\b. Results are ignored because a folder that exists already also fails the call;
  // PathExists decides at the end.
  for (std::size_t at = path.find('\\', 3); at != std::string::npos; at = path.find('\\', at + 1)) {
    CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
  }
  CreateDirectoryA(path.c_str(), nullptr);
  if (!PathExists(path)) throw std::runtime_error("cannot make " + path);
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& value : bytes) value = static_cast<char>(random() & 0xFF);
  return bytes;
}

TScratchFolder::TScratchFolder(const std::string& name)
    : path_("C:\\quorlen-tests\\" + name + "-" + std::to_string(GetCurrentProcessId())) {
  TWin32FileSystem().RemoveTree(path_);
  MakeFolders(path_);
}

TScratchFolder::~TScratchFolder() { TWin32FileSystem().RemoveTree(path_); }

namespace {

std::string ModulePath() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return path;
}

}  // namespace

TFileHolder::TFileHolder(const std::string& path, DWORD access, DWORD share) {
  // Both strings are appended piecewise: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string&&.
  std::string eventName = "Local\\quorlen-holder-";
  eventName += std::to_string(GetCurrentProcessId());
  eventName += '-';
  eventName += std::to_string(GetTickCount64());
  // Created before the child starts, because the child opens it by name. Manual reset keeps it
  // signalled once set.
  TKernelHandle ready(CreateEventA(nullptr, TRUE, FALSE, eventName.c_str()));
  std::string commandLine(1, '"');
  commandLine += ModulePath() + "\" --hold-file \"" + path + "\" " + std::to_string(access) + " " +
                 std::to_string(share) + " " + eventName;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info)) {
    throw std::runtime_error("cannot start the holder process");
  }
  CloseHandle(info.hThread);
  process_.Reset(info.hProcess);
  const HANDLE waitFor[] = {ready.Get(), process_.Get()};
  // The event comes first, so WAIT_OBJECT_0 means the file is open. A child that exits early, as
  // when it cannot open the file, ends the wait with the second index instead of using up the 20
  // seconds.
  if (WaitForMultipleObjects(2, waitFor, FALSE, 20000) != WAIT_OBJECT_0) {
    throw std::runtime_error("the holder could not open " + path);
  }
}

TFileHolder::~TFileHolder() {
  // Termination is asynchronous; the wait lets the child's file handle close before the test
  // touches the file again.
  TerminateProcess(process_.Get(), 0);
  WaitForSingleObject(process_.Get(), 10000);
}

int RunFileHolder(int argc, char** argv) {
  if (argc < 6) return 2;
  // GENERIC_READ arrives as 2147483648, too large for a signed 32-bit number.
  const DWORD access = static_cast<DWORD>(std::stoul(argv[3]));
  const DWORD share = static_cast<DWORD>(std::stoul(argv[4]));
  TFileHandle file(CreateFileA(argv[2], access, share, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return 1;
  TKernelHandle ready(OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[5]));
  SetEvent(ready.Get());
  Sleep(INFINITE);
  return 0;
}
