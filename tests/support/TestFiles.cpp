#include "support/TestFiles.h"

#include <random>
#include <stdexcept>

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& value : bytes) value = static_cast<char>(random() & 0xFF);
  return bytes;
}

TScratchFolder::TScratchFolder(const std::string& name)
    : path_("C:\\quorlen-tests\\" + name + "-" + std::to_string(GetCurrentProcessId())) {
  RemoveTree(path_);
  MakeFolders(path_);
}

TScratchFolder::~TScratchFolder() { RemoveTree(path_); }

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
  if (WaitForMultipleObjects(2, waitFor, FALSE, 20000) != WAIT_OBJECT_0) {
    throw std::runtime_error("the holder could not open " + path);
  }
}

TFileHolder::~TFileHolder() {
  TerminateProcess(process_.Get(), 0);
  WaitForSingleObject(process_.Get(), 10000);
}

int RunFileHolder(int argc, char** argv) {
  if (argc < 6) return 2;
  const DWORD access = static_cast<DWORD>(std::stoul(argv[3]));
  const DWORD share = static_cast<DWORD>(std::stoul(argv[4]));
  TFileHandle file(CreateFileA(argv[2], access, share, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return 1;
  TKernelHandle ready(OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[5]));
  SetEvent(ready.Get());
  Sleep(INFINITE);
  return 0;
}
