/*
 * Passes a save request unchanged to the shared file dialog function, as the Save As kind.
 */
#include "win32/SaveFileDialog.h"

std::optional<std::string> AskFileNameToSave(HWND owner, const TSaveFileRequest& request) {
  return ShowFileDialog(TFileDialogKind::SaveAs, owner, request);
}
