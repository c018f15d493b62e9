// What the system's Open and Save As dialogs share: comdlg32.dll, loaded when a file dialog is first asked
// for, and how the dialog is set up and its answer read.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

enum class TFileDialogKind { Open, SaveAs };

struct TFileDialogRequest {
  std::string filter;  // pairs of description and pattern, each ended by NUL, as the dialog takes them
  std::string defaultExtension;  // without the dot, added to a name typed without one; empty: none
  std::string folder;            // where the dialog opens
  std::string fileName;          // the name it proposes
};

// The Open dialog takes only an existing file; the Save As dialog asks before it replaces one. The chosen
// path, or null when the user cancels. Throws Exception, with the system's cause, when the dialog cannot be
// shown.
std::optional<std::string> ShowFileDialog(TFileDialogKind kind, HWND owner,
                                          const TFileDialogRequest& request);
