// The floor for the program's start-up: one empty window of the main window's size. Given a file on its
// command line, it first puts the file's bytes into one bare multi-line EDIT, as the notes box gets them;
// given "--box-font" before the file, that EDIT has the notes box's font instead of the system font.
// Given "--common-controls", it first loads and initialises the common controls, as the program does.
#include <windows.h>
#include <commctrl.h>

#include <string>

#include "app/ControlIds.h"
#include "win32/FontSet.h"
#include "win32/Handle.h"
#include "BoxFont.h"
#include "ShowAndRun.h"

namespace {

constexpr char kClassName[] = "BenchEmptyWindow";
constexpr char kBoxFontOption[] = "--box-font ";
constexpr DWORD kNotesStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE |
                              ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_WANTRETURN;

std::string FileBytes(const char* path) {
  std::string bytes;
  TFileHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return bytes;
  LARGE_INTEGER size{};
  GetFileSizeEx(file.Get(), &size);
  bytes.resize(static_cast<std::size_t>(size.QuadPart));
  DWORD read = 0;
  ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  bytes.resize(read);
  return bytes;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int showCommand) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kClassName;
  if (!RegisterClassA(&windowClass)) return 1;

  const HWND window = CreateWindowExA(0, kClassName, "bench", WS_OVERLAPPEDWINDOW, 262, 65, 642, 461, nullptr,
                                      nullptr, instance, nullptr);
  if (!window) return 1;
  std::string argument = commandLine ? commandLine : "";
  const bool boxFont = argument.rfind(kBoxFontOption, 0) == 0;
  if (boxFont) argument.erase(0, sizeof kBoxFontOption - 1);
  TFontSet fonts;
  if (argument == "--common-controls") {
    // Loaded by name, so that the plain empty window does not pay for the library at load time.
    using TInit = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    const HMODULE library = LoadLibraryA("comctl32.dll");
    const auto init = library ? reinterpret_cast<TInit>(
                                    reinterpret_cast<void*>(GetProcAddress(library, "InitCommonControlsEx")))
                              : nullptr;
    const INITCOMMONCONTROLSEX controls{sizeof controls,
                                        ICC_STANDARD_CLASSES | ICC_UPDOWN_CLASS | ICC_BAR_CLASSES};
    if (init) init(&controls);
  } else if (!argument.empty()) {
    const HWND edit =
        CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "", kNotesStyle, 303, 88, 303, 81, window,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(ControlId::kMemo1)), instance, nullptr);
    SendMessageA(edit, EM_SETLIMITTEXT, 0, 0);
    if (boxFont) SendMessageA(edit, WM_SETFONT, reinterpret_cast<WPARAM>(BoxFont(fonts)), FALSE);
    const std::string text = FileBytes(argument.c_str());
    SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  return ShowAndRun(window, showCommand);
}
