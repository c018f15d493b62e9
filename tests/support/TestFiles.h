// Real files for the tests under Wine: a scratch folder, random contents, and another process holding a file.
#pragma once

#include <windows.h>

#include <string>

#include "support/Files.h"
#include "win32/Handle.h"

std::string RandomBytes(std::size_t size, unsigned seed);

// A fresh folder below C:\quorlen-tests, removed again at the end of the test.
class TScratchFolder {
 public:
  explicit TScratchFolder(const std::string& name);
  ~TScratchFolder();
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  const std::string& Path() const noexcept { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "\\" + relative; }

 private:
  std::string path_;
};

// Another process that holds a file open, as a debugger or loader holds the DLL being patched.
// `access` and `share` are GENERIC_* and FILE_SHARE_* flags.
class TFileHolder {
 public:
  TFileHolder(const std::string& path, DWORD access, DWORD share);
  ~TFileHolder();
  TFileHolder(const TFileHolder&) = delete;
  TFileHolder& operator=(const TFileHolder&) = delete;

  DWORD ProcessId() const noexcept { return GetProcessId(process_.Get()); }

 private:
  TKernelHandle process_;
};

// The body of the holder process: called from main when the test executable is started as one.
int RunFileHolder(int argc, char** argv);
