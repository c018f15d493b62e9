// Drives a running Project1.exe from outside: starts it, finds its windows, reads their texts and sends
// it real mouse and keyboard input, the way a user at the screen would.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "HangWatch.h"
#include "support/Files.h"
#include "win32/Handle.h"

namespace e2e {

// "Z:" + the Unix path with '\' for '/': where Wine shows a file of the build tree.
std::string WindowsPathOf(const std::string& unixPath);

// Polls the condition every few milliseconds until it holds or the time is up; true when it held.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs);

// How long input may take to show its effect, or a window to come to the front, before it is taken for lost:
// generous, for a machine whose cores are all busy.
inline constexpr DWORD kArrivalMs = 10000;

// A step of input whose arrival can be seen: `send` goes out, then `arrived` is waited for. Under Wine the
// program can still lose input it has been sent (a focus-out it reads late cancels a press), so a step that
// has not arrived within the bound goes out once more; that is written to stderr ("retried: <what>") and
// counted, and the suite's end prints the count. False when it did not arrive the second time either.
bool SendStep(const std::string& what, const std::function<void()>& send,
              const std::function<bool()>& arrived, DWORD arrivalMs = kArrivalMs);
int RetriedSteps();

// Where the program's input goes, as GetGUIThreadInfo reports it for the thread of the window.
GUITHREADINFO GuiThreadInfoOf(HWND window);
// The top-level window is the foreground window, the active window of its thread, and the keyboard focus is
// on it or inside it: keys sent now reach it.
bool HasKeyboard(HWND topLevel);
// Waits until the window has the keyboard, asking for it once with SetForegroundWindow when it does not come
// by itself. False after the bound.
bool TakeKeyboard(HWND topLevel, DWORD timeoutMs = kArrivalMs);
// The popup menu the window's thread tracks (in menu mode, its #32768 window visible), or null.
HWND TrackedMenuOf(HWND window);
// The foreground, active, focus and capture windows and the menu mode of the window's thread, for a message.
std::string InputStateOf(HWND window);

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

// Real input through SendInput, each button at its own point. A click waits first until the window under
// its point has the keyboard (unless it is disabled, or a hint or a menu), keys until the foreground window
// has it or a menu is tracked, so that input never goes out while the program is still changing its
// active window. Single clicks that would land close enough in time and place to merge into a double click
// are held back until the double-click time has passed.
void MoveMouseTo(POINT screenPoint);
void PressLeftAt(POINT screenPoint);
void ReleaseLeftAt(POINT screenPoint);
void ClickAt(POINT screenPoint);
void DoubleClickAt(POINT screenPoint);
void RightClickAt(POINT screenPoint);
void PressKey(WORD virtualKey, int times = 1);
// Several keys in one SendInput: nothing the program reads meanwhile (a late pointer move that takes a
// menu's selection away) can come between them.
void PressKeys(const std::vector<WORD>& virtualKeys);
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
  // The popup menu once the program tracks it (TrackedMenuOf), or null after the time.
  HWND WaitForPopupMenu(DWORD timeoutMs) const;
  // Where the program's input goes and what else it shows, for a message.
  std::string InputState() const;
  // The system's Open or Save As dialog: a visible dialog of the process with a file name box.
  HWND WaitForFileDialog(DWORD timeoutMs) const;

  // Clicks one of two harmless controls and waits until it has the focus: every input sent before
  // has then been handled, so an effect that has not shown by now will not show.
  void SettleInput(HWND first, HWND second) const;

  // Drops the files at the screen point as Wine's X11 driver delivers a drop from the desktop: the window
  // under the point, or its first ancestor, that accepts files gets WM_DROPFILES posted from inside the
  // program (by a message hook on its thread), with a DROPFILES block in the program's memory (the paths in
  // UTF-16, the point in its client area). False when no window there accepts files, as Wine then refuses the
  // drop.
  bool DropFiles(POINT screenPoint, const std::vector<std::string>& paths) const;

 private:
  TKernelHandle process_;
  TKernelHandle thread_;
  DWORD processId_ = 0;
  DWORD threadId_ = 0;
  HWND mainWindow_ = nullptr;
  std::optional<TWatchedProgram> watched_;  // after process_, so that it ends first
};

// The children of a dialog, with their class and text.
struct TChild {
  HWND window;
  std::string className;
  std::string text;
};
std::vector<TChild> ChildrenOf(HWND window);

// Answers a dialog with a key once it has the keyboard and has painted, and waits until it has gone.
bool AnswerDialogWithKey(HWND dialog, WORD virtualKey);
// Answers the system's question box with one of its buttons, as AnswerDialogWithKey does.
bool AnswerQuestion(HWND question, int answer);

// Every message posted to the thread of the edit control before this call has been handled once it returns
// true: a selection posted to the control after them shows only when they are done. The selection is then
// put back.
bool HandledPostedMessages(HWND edit);

// Holds the program's long tasks through its test hook (kTestHoldVariable, win32/WorkerThread.h): made
// before the program starts, which inherits the variable naming the hold's event. It holds nothing until
// armed, and lets everything go when it ends.
class TWorkerHold {
 public:
  TWorkerHold();
  TWorkerHold(const TWorkerHold&) = delete;
  TWorkerHold& operator=(const TWorkerHold&) = delete;
  ~TWorkerHold();

  // The next task the program starts waits before it begins, until Release.
  void Arm();
  // A task has started and waits.
  bool WaitUntilHeld(DWORD timeoutMs) const;
  void Release();

 private:
  std::string name_;
  TKernelHandle release_;
  TKernelHandle held_;
};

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
