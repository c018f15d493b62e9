/*
 * Passes the owner, filter and folder of an open request on to the shared file dialog function.
 */
#include "win32/OpenFileDialog.h"

#include "win32/FileDialog.h"

std::optional<std::string> AskFileNameToOpen(HWND owner, const TOpenFileRequest& request) {
  return ShowFileDialog(
      TFileDialogKind::Open, owner,
      TFileDialogRequest{
          .filter = request.filter, .defaultExtension = "", .folder = request.folder, .fileName = ""});
}
