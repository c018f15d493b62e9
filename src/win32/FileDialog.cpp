#include "win32/FileDialog.h"

#include <commdlg.h>

#include "core/Errors.h"
#include "win32/SystemLibrary.h"
#include "win32/Win32FileSystem.h"

namespace {

// comdlg32 is not imported: it would load at every start (with shell32 and more under it) for a dialog that
// most runs never show.
HMODULE CommonDialogLibrary() {
  static const HMODULE comdlg32 = LoadSystemLibrary("comdlg32.dll");
  return comdlg32;
}

const char* NameOf(TFileDialogKind kind) noexcept {
  return kind == TFileDialogKind::Open ? "the Open dialog" : "the Save As dialog";
}

}  // namespace

std::optional<std::string> ShowFileDialog(TFileDialogKind kind, HWND owner,
                                          const TFileDialogRequest& request) {
  const HMODULE comdlg32 = CommonDialogLibrary();
  const auto show = FunctionOf<decltype(&GetOpenFileNameA)>(
      comdlg32, kind == TFileDialogKind::Open ? "GetOpenFileNameA" : "GetSaveFileNameA");
  const auto extendedError = FunctionOf<decltype(&CommDlgExtendedError)>(comdlg32, "CommDlgExtendedError");
  if (!show || !extendedError) {
    const DWORD cause = GetLastError();
    throw Exception(std::string("Cannot find ") + NameOf(kind) + " in " + SystemLibraryPath("comdlg32.dll") +
                    ". " + SystemErrorDescription(cause));
  }
  // Room for a long path; the dialog says so (FNERR_BUFFERTOOSMALL) rather than cut one.
  std::string path(32768, '\0');
  request.fileName.copy(path.data(), path.size() - 1);
  const std::string filter = request.filter + '\0';  // the list ends with an empty pair

  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = path.data();
  dialog.nMaxFile = static_cast<DWORD>(path.size());
  dialog.lpstrInitialDir = request.folder.empty() ? nullptr : request.folder.c_str();
  dialog.lpstrDefExt = request.defaultExtension.empty() ? nullptr : request.defaultExtension.c_str();
  dialog.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
                 (kind == TFileDialogKind::Open ? OFN_FILEMUSTEXIST : OFN_OVERWRITEPROMPT);
  if (!show(&dialog)) {
    const DWORD error = extendedError();
    if (error == 0) return std::nullopt;
    throw Exception(std::string("Cannot show ") + NameOf(kind) + " (error " + std::to_string(error) + ")");
  }
  path.resize(path.find('\0'));
  return path;
}
