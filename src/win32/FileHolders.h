// Which programs have a file open, as the system's Restart Manager names them.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/FileSystem.h"

// The programs that have the file open; empty where the system cannot say: without rstrtmgr.dll, or with
// Wine 8's, whose calls all succeed and list no one.
std::vector<THoldingProcess> HoldersOfFile(const std::string& path);

// The executable's file name, in the ANSI code page, of the process with that id started at that time;
// `fallbackName` where the process cannot be asked (another user's, or gone) or its id now belongs to a
// process started later.
std::string ProcessNameOf(DWORD processId, const FILETIME& startTime, std::wstring_view fallbackName);
