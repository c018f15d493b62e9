// Drives a running Project1.exe from outside: starts it, finds its windows, reads their texts and sends
// it real mouse and keyboard input, the way a user at the screen would.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/Files.h"
#include "win32/Handle.h"

namespace e2e {

// "Z:" + the Unix path with '\' for '/': where Wine shows a file of the build tree.
std::string WindowsPathOf(const std::string& unixPath);

// Polls the condition every few milliseconds until it holds or the time is up; true when it held.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs);

// Texts of windows, in the ANSI code page.
std::string TextOf(HWND window);
std::string ClassOf(HWND window);
std::vector<std::string> ListBoxItemsOf(HWND listBox);
int ListBoxSelectionOf(HWND listBox);

// Screen geometry.
POINT ScreenPointOf(HWND window, int clientX, int clientY);
POINT CentreOf(const RECT& screenRect);
RECT ScreenRectOf(HWND window);

struct TColour {
  int red;
  int green;
  int blue;
};
TColour ScreenPixelAt(POINT screenPoint);
// The screen area of a rectangle as 24-bit RGB rows, top to bottom.
std::vector<unsigned char> CaptureScreenRgb(const RECT& screenRect);
// Unpainted, a window is black but for its frame; a window that shows a list is mostly its white.
bool IsPainted(const RECT& screenRect);

// Real input through SendInput, each button at its own point. Single clicks that would land close
// enough in time and place to merge into a double click are held back until the double-click time has
// passed.
void MoveMouseTo(POINT screenPoint);
void PressLeftAt(POINT screenPoint);
void ReleaseLeftAt(POINT screenPoint);
void ClickAt(POINT screenPoint);
void DoubleClickAt(POINT screenPoint);
void RightClickAt(POINT screenPoint);
void PressKey(WORD virtualKey, int times = 1);
// Letters, digits and blanks only: each goes out as its virtual key, without shift.
void TypeText(const std::string& text);

// How the program is started, as a debugger's tools menu may start it.
struct TLaunch {
  std::string arguments;           // after the program's own path on the command line
  std::optional<WORD> showWindow;  // the starter's show command (STARTF_USESHOWWINDOW)
  bool mainWindowShows = true;     // wait for the main window to be visible, not only made
};

// One running instance of the program. Killing it in the destructor keeps a failed test from leaving
// a process behind that would answer the next test's window search.
class TApp {
 public:
  TApp(const std::string& exePath, const std::string& workingFolder, const TLaunch& launch = {});
  TApp(const TApp&) = delete;
  TApp& operator=(const TApp&) = delete;
  ~TApp();

  HWND MainWindow() const noexcept { return mainWindow_; }
  DWORD ProcessId() const noexcept { return processId_; }
  HWND Control(int id) const;
  HWND Control(int parentId, int id) const;

  bool IsRunning() const;
  bool WaitForExit(DWORD timeoutMs) const;
  DWORD ExitCode() const;
  void Kill();

  // Visible top-level windows of the process other than the main window.
  std::vector<HWND> OtherVisibleWindows() const;
  // The first visible window of the process (not the main window) with this caption, or null.
  HWND WindowWithText(const std::string& text) const;
  HWND WaitForWindowWithText(const std::string& text, DWORD timeoutMs) const;
  HWND FocusedWindow() const;
  // The process's popup menu on the screen (class #32768), or null.
  HWND PopupMenu() const;
  HWND WaitForPopupMenu(DWORD timeoutMs) const;
  // The system's Open or Save As dialog: a visible dialog of the process with a file name box.
  HWND WaitForFileDialog(DWORD timeoutMs) const;

  // Clicks one of two harmless controls and waits until it has the focus: every input sent before
  // has then been handled, so an effect that has not shown by now will not show.
  void SettleInput(HWND first, HWND second) const;

  // Drops the files at the screen point as Wine's X11 driver delivers a drop from the desktop: the window
  // under the point, or its first ancestor, that accepts files gets WM_DROPFILES posted from inside the
  // program, with a DROPFILES block in the program's memory (the paths in UTF-16, the point in its client
  // area). False when no window there accepts files, as Wine then refuses the drop.
  bool DropFiles(POINT screenPoint, const std::vector<std::string>& paths) const;

 private:
  TKernelHandle process_;
  TKernelHandle thread_;
  DWORD processId_ = 0;
  DWORD threadId_ = 0;
  HWND mainWindow_ = nullptr;
};

// The children of a dialog, with their class and text.
struct TChild {
  HWND window;
  std::string className;
  std::string text;
};
std::vector<TChild> ChildrenOf(HWND window);

// Answers a dialog with a key, once it has stood a moment, and waits until it has gone.
bool AnswerDialogWithKey(HWND dialog, WORD virtualKey);

// A key pressed while another is held down, such as Shift+F10.
void PressKeyWith(WORD heldKey, WORD virtualKey);

// What the clipboard holds as CF_TEXT (ANSI bytes) and as CF_UNICODETEXT; null where it holds no such form.
std::optional<std::string> ClipboardAnsiText();
std::optional<std::wstring> ClipboardUnicodeText();
// Puts a text of the test's own on the clipboard, so that what the program puts there can be told apart.
void PutTestTextOnClipboard(const std::string& text);
// The UTF-16 form of ANSI (code page 936) bytes.
std::wstring WideOf(const std::string& ansiText);

// Answers the system's Save As dialog: the path goes into its file name box, then Save is pressed. True when
// the dialog has gone.
bool SaveAs(HWND dialog, const std::string& path);
// The same without waiting: the dialog may stay, to ask before it replaces a file.
bool TypeIntoSaveAs(HWND dialog, const std::string& path);

}  // namespace e2e
