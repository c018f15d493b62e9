#include "win32/DroppedFiles.h"

#include <utility>

#include "core/Errors.h"
#include "win32/SystemLibrary.h"
#include "win32/Win32FileSystem.h"

namespace {

struct TDropCalls {
  decltype(&DragQueryFileA) queryFile;
  decltype(&DragFinish) finish;
};

// shell32 is not imported: under it come ole32 and more, which would load at every start for a drop that
// most runs never see. The window accepts drops through its WS_EX_ACCEPTFILES style, which is all that
// DragAcceptFiles sets.
TDropCalls LoadDropCalls() {
  const HMODULE shell32 = LoadSystemLibrary("shell32.dll");
  const TDropCalls calls{FunctionOf<decltype(&DragQueryFileA)>(shell32, "DragQueryFileA"),
                         FunctionOf<decltype(&DragFinish)>(shell32, "DragFinish")};
  if (!calls.queryFile || !calls.finish) {
    const DWORD cause = GetLastError();
    throw Exception("Cannot find the dropped files' functions in " + SystemLibraryPath("shell32.dll") + ". " +
                    SystemErrorDescription(cause));
  }
  return calls;
}

const TDropCalls& DropCalls() {
  static const TDropCalls calls = LoadDropCalls();
  return calls;
}

}  // namespace

// Without shell32 the handle is freed as DragFinish frees it: it is global memory the system allocated.
TDroppedFiles::~TDroppedFiles() {
  try {
    DropCalls().finish(drop_);
  } catch (...) {
    GlobalFree(drop_);
  }
}

std::vector<std::string> TDroppedFiles::Paths() const {
  const TDropCalls& calls = DropCalls();
  std::vector<std::string> paths;
  const UINT count = calls.queryFile(drop_, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = calls.queryFile(drop_, i, nullptr, 0);
    std::string path(length + 1, '\0');
    const UINT copied = calls.queryFile(drop_, i, path.data(), length + 1);
    path.resize(copied);
    paths.push_back(std::move(path));
  }
  return paths;
}
