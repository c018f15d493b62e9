// DLLs of the system folder that the program loads only when a feature first needs them, rather than import
// them and load them at every start.
#pragma once

#include <windows.h>

#include <string>

// The full path of a DLL in the system folder, so that no DLL of that name in the program's or the working
// folder is loaded instead; empty, with GetLastError saying why, when the folder cannot be found.
std::string SystemLibraryPath(const char* fileName);

// Loads the DLL of the system folder, which then stays loaded, as an import would. Throws Exception, with
// the system's cause, when it cannot be found or loaded.
HMODULE LoadSystemLibrary(const char* fileName);

// A function of a loaded DLL as its own type; null when the DLL has no such export.
template <typename TFunction>
TFunction FunctionOf(HMODULE module, const char* name) noexcept {
  return reinterpret_cast<TFunction>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
