// The system's Open dialog, from comdlg32.dll loaded when it is first asked for.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

struct TOpenFileRequest {
  std::string filter;  // pairs of description and pattern, each ended by NUL, as the dialog takes them
  std::string folder;  // where the dialog opens
};

// Asks for the path of an existing file. Null when the user cancels. Throws Exception, with the system's
// cause, when the dialog cannot be shown.
std::optional<std::string> AskFileNameToOpen(HWND owner, const TOpenFileRequest& request);
