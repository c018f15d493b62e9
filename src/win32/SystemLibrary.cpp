/*
 * Builds the full path of a system DLL and loads it from there, turning failures into exceptions.
 */
#include "win32/SystemLibrary.h"

#include "core/Errors.h"
#include "win32/Win32FileSystem.h"

std::string SystemLibraryPath(const char* fileName) {
  char folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
  // On success the length leaves out the NUL; a buffer too small gives the size needed instead, so
  // MAX_PATH or more is a failure.
  if (length == 0 || length >= MAX_PATH) return std::string();
  return std::string(folder, length) + "\\" + fileName;
}

HMODULE LoadSystemLibrary(const char* fileName) {
  const std::string path = SystemLibraryPath(fileName);
  if (path.empty())
    throw Exception("Cannot find the system folder. " + SystemErrorDescription(GetLastError()));
  const HMODULE module = LoadLibraryA(path.c_str());
  if (!module) throw Exception("Cannot load " + path + ". " + SystemErrorDescription(GetLastError()));
  return module;
}
