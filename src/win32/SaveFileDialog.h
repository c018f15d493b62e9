// The system's Save As dialog, from comdlg32.dll loaded when it is first asked for.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "win32/FileDialog.h"

using TSaveFileRequest = TFileDialogRequest;

// Asks for the path of a file to save, and before replacing an existing file asks whether to. Null when the
// user cancels. Throws Exception, with the system's cause, when the dialog cannot be shown.
std::optional<std::string> AskFileNameToSave(HWND owner, const TSaveFileRequest& request);
