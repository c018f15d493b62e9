#include "win32/SaveFileDialog.h"

#include <commdlg.h>

#include "core/Errors.h"
#include "win32/Win32FileSystem.h"

namespace {

struct TSaveDialogCalls {
  decltype(&GetSaveFileNameA) getSaveFileName;
  decltype(&CommDlgExtendedError) extendedError;
};

template <typename TFunction>
TFunction FunctionOf(HMODULE module, const char* name) noexcept {
  return reinterpret_cast<TFunction>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// comdlg32 is not imported: it would load at every start (with shell32 and more under it) for a dialog that
// most runs never show. Loaded by its full path, so that no comdlg32.dll in the program's or the working
// folder is taken instead, and then kept, as an import would be.
TSaveDialogCalls LoadSaveDialogCalls() {
  char folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    throw Exception("Cannot find the system folder. " + SystemErrorDescription(GetLastError()));
  }
  const std::string path = std::string(folder, length) + "\\comdlg32.dll";
  const HMODULE comdlg32 = LoadLibraryA(path.c_str());
  if (!comdlg32) throw Exception("Cannot load " + path + ". " + SystemErrorDescription(GetLastError()));
  const TSaveDialogCalls calls{FunctionOf<decltype(&GetSaveFileNameA)>(comdlg32, "GetSaveFileNameA"),
                               FunctionOf<decltype(&CommDlgExtendedError)>(comdlg32, "CommDlgExtendedError")};
  if (!calls.getSaveFileName || !calls.extendedError) {
    throw Exception("Cannot find the Save As dialog in " + path + ". " +
                    SystemErrorDescription(GetLastError()));
  }
  return calls;
}

const TSaveDialogCalls& SaveDialogCalls() {
  static const TSaveDialogCalls calls = LoadSaveDialogCalls();
  return calls;
}

}  // namespace

std::optional<std::string> AskFileNameToSave(HWND owner, const TSaveFileRequest& request) {
  const TSaveDialogCalls& calls = SaveDialogCalls();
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
  dialog.lpstrDefExt = request.defaultExtension.c_str();
  dialog.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!calls.getSaveFileName(&dialog)) {
    const DWORD error = calls.extendedError();
    if (error == 0) return std::nullopt;
    throw Exception("Cannot show the Save As dialog (error " + std::to_string(error) + ")");
  }
  path.resize(path.find('\0'));
  return path;
}
