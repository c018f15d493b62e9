/*
 * Plays the user of a separately started program: it launches the process, finds its windows,
 * feeds them mouse and keyboard input and reads back texts, pixels and the clipboard. Before most
 * clicks and keys it checks which window has the keyboard, then hands the events to SendInput as
 * one batch. As the program reacts in its own time, WaitUntil polls for an effect and SendStep
 * sends a step once more when the effect fails to arrive. The time and place of the last left
 * click and the count of repeated steps are plain globals, so the helpers belong on one thread.
 * What a program inherits, such as the variable TWorkerHold sets, must be in place before TApp
 * starts it.
 */
#include "Driver.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "DropRequest.h"
#include "win32/WorkerThread.h"

namespace e2e {
namespace {

// Compared with the whole window title when TApp looks for the main window; a changed title makes
// the constructor time out.
constexpr char kMainCaption[] = "《Quorlen》Ver2.0";
constexpr DWORD kPollIntervalMs = 10;
constexpr DWORD kStartTimeoutMs = 20000;

// Steps sent twice, and their count at the end of the suite.
int retriedSteps = 0;

// TearDown of an environment runs once after the last test, so the count covers the whole run.
class TRetryReport : public testing::Environment {
 public:
  void TearDown() override { std::cerr << "retried steps: " << retriedSteps << std::endl; }
};
// Registered during static initialisation, ahead of RUN_ALL_TESTS. GoogleTest takes ownership of
// the object, so nothing here deletes it.
[[maybe_unused]] testing::Environment* const retryReport =
    testing::AddGlobalTestEnvironment(new TRetryReport);

// The last single click, so that the next one on the same spot is not taken for a double click.
struct TLastClick {
  // Empty until the first click, which therefore has nothing to wait for.
  std::optional<ULONGLONG> timeMs;
  POINT point{};
};
TLastClick lastClick;

// Holds the device context of the whole screen. It comes from GetDC, so it goes back through
// ReleaseDC and not DeleteDC; copying is barred so that this happens once.
class TScreenDc {
 public:
  TScreenDc() noexcept : dc_(GetDC(nullptr)) {}
  TScreenDc(const TScreenDc&) = delete;
  TScreenDc& operator=(const TScreenDc&) = delete;
  ~TScreenDc() { ReleaseDC(nullptr, dc_); }
  HDC Get() const noexcept { return dc_; }

 private:
  HDC dc_;
};

// Events passed in one call are not interleaved with other input, which is why callers gather a
// whole click or key sequence first. The vector is taken by value because SendInput wants a
// pointer to non-const data.
void SendInputs(std::vector<INPUT> inputs) {
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// Meant for log lines; a null handle gives "none" instead of a query to no window.
std::string NameOf(HWND window) {
  if (!window) return "none";
  return ClassOf(window) + " \"" + TextOf(window) + "\"";
}

// A window that takes the keyboard when clicked: not a hint, a menu or a window behind a modal one.
bool TakesKeyboard(HWND topLevel) {
  const LONG_PTR exStyle = GetWindowLongPtrA(topLevel, GWL_EXSTYLE);
  // "#32768" is the window class the system gives to popup menus.
  return IsWindowVisible(topLevel) && IsWindowEnabled(topLevel) && !(exStyle & WS_EX_TOOLWINDOW) &&
         !(exStyle & WS_EX_NOACTIVATE) && ClassOf(topLevel) != "#32768";
}

// Clicks go to the window under the point; it must have the keyboard first, as a user's window has when they
// click in it. Wine changes the active window before it has told the program's X11 driver, and a press that
// goes out meanwhile can be cancelled by the news arriving.
void BringUnderPointToFront(POINT point) {
  // The point may lie on a child control, while foreground and activation belong to top-level
  // windows, hence the step up to the root.
  const HWND topLevel = GetAncestor(WindowFromPoint(point), GA_ROOT);
  // While the window's thread tracks a menu, a change of activation would close that menu, so the
  // click goes out without one.
  if (!topLevel || !TakesKeyboard(topLevel) || TrackedMenuOf(topLevel)) return;
  // A failure is only logged and the click is still sent; the caller's own check then decides the
  // test.
  if (!TakeKeyboard(topLevel)) {
    std::cerr << "the window under the click never had the keyboard: " << InputStateOf(topLevel) << std::endl;
  }
}

// Keys go to the foreground window's focus, or to the menu its thread tracks.
void WaitForKeyboardOwner() {
  // Keys sent while no window has the focus would be lost. After kArrivalMs the wait gives up with
  // a log line and the caller sends its keys all the same.
  const bool settled = WaitUntil(
      [] {
        const HWND front = GetForegroundWindow();
        return front && (HasKeyboard(front) || TrackedMenuOf(front));
      },
      kArrivalMs);
  if (!settled)
    std::cerr << "no window had the keyboard: " << InputStateOf(GetForegroundWindow()) << std::endl;
}

// The virtual key decides which key is meant, as KEYEVENTF_SCANCODE is not set; the scan code is
// filled in as a real keyboard's would be.
INPUT KeyInput(WORD virtualKey, bool release) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtualKey;
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(virtualKey, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = release ? KEYEVENTF_KEYUP : 0;
  return input;
}

// Waits out the double-click time when the new click would pair with the last one.
void HoldBackFromLastClick(POINT point) {
  if (!lastClick.timeMs) return;
  // A pair needs both axes to be close. The system's rectangle is centred on the first click, so
  // comparing with its full width and height errs towards waiting.
  const bool close = std::abs(point.x - lastClick.point.x) <= GetSystemMetrics(SM_CXDOUBLECLK) &&
                     std::abs(point.y - lastClick.point.y) <= GetSystemMetrics(SM_CYDOUBLECLK);
  if (!close) return;
  // With a double-click time of 500 ms and a last click at 10000, clicks pair until 10600
  // including the margin; a new one at 10250 sleeps 350 ms.
  const ULONGLONG pairedUntil = *lastClick.timeMs + GetDoubleClickTime() + 100;
  const ULONGLONG now = GetTickCount64();
  if (now < pairedUntil) Sleep(static_cast<DWORD>(pairedUntil - now));
}

// Called after the button events are sent, so the waiting time counts from the end of the click.
void NoteClick(POINT point) {
  lastClick.timeMs = GetTickCount64();
  lastClick.point = point;
}

// Absolute input coordinates run from 0 to 65535 across the screen; rounding up lands on the pixel.
INPUT MouseInputAt(POINT screenPoint, DWORD flags) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  // On a screen 1920 wide, x = 100 gives (6553600 + 1919) / 1920 = 3414, which maps back to 100.02
  // and so to pixel 100. Rounded down it would be 3413, or 99.99, and land on pixel 99.
  input.mi.dx = (screenPoint.x * 65536 + width - 1) / width;
  input.mi.dy = (screenPoint.y * 65536 + height - 1) / height;
  return input;
}

// Every press and release names its own point. Under Wine the program takes in the pointer moves of
// SetCursorPos late, through its X events, and such a late move can put the cursor back where the
// last click was; a button without a point would then go there.
void SendButton(POINT point, DWORD flags) {
  MoveMouseTo(point);
  SendInputs({MouseInputAt(point, flags)});
}

// Input and result of one EnumWindows pass, handed to the callback as a pointer in its LPARAM. It
// can live on the caller's stack because EnumWindows returns only when the pass is over.
struct TWindowSearch {
  DWORD processId;
  HWND mainWindow;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectOtherVisibleWindow(HWND window, LPARAM context) {
  auto& search = *reinterpret_cast<TWindowSearch*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  RECT bounds{};
  GetWindowRect(window, &bounds);
  // The application window carries the taskbar button at no size; it is no box or hint.
  const bool hasSize = bounds.right > bounds.left && bounds.bottom > bounds.top;
  // Windows of other processes are dropped by process id, so windows on the same desktop that
  // belong to other programs do not count.
  if (owner == search.processId && window != search.mainWindow && IsWindowVisible(window) && hasSize)
    search.found.push_back(window);
  // FALSE would end the enumeration at this window.
  return TRUE;
}

// Another program may hold the clipboard open for a moment.
bool OpenClipboardWithRetries() {
  // 100 tries with 10 ms between them make about one second before giving up.
  for (int tries = 0; tries < 100; ++tries) {
    if (OpenClipboard(nullptr)) return true;
    Sleep(kPollIntervalMs);
  }
  return false;
}

// Keeps the clipboard open for one block. When opening fails the constructor throws, so the
// destructor does not run and CloseClipboard is paired with a successful open. Data handles read
// from the clipboard may be used only while the object lives.
class TClipboardScope {
 public:
  TClipboardScope() : open_(OpenClipboardWithRetries()) {
    if (!open_) throw std::runtime_error("cannot open the clipboard");
  }
  TClipboardScope(const TClipboardScope&) = delete;
  TClipboardScope& operator=(const TClipboardScope&) = delete;
  ~TClipboardScope() { CloseClipboard(); }

 private:
  bool open_;
};

// TChar must fit the format: char for CF_TEXT, wchar_t for CF_UNICODETEXT. No text in that format
// gives nullopt, which differs from an empty string.
template <typename TChar>
std::optional<std::basic_string<TChar>> ClipboardTextAs(UINT format) {
  TClipboardScope clipboard;
  const HANDLE data = GetClipboardData(format);
  if (!data) return std::nullopt;
  const auto* text = static_cast<const TChar*>(GlobalLock(data));
  if (!text) return std::nullopt;
  // The handle stays the clipboard's property, so the text is copied up to its terminator before
  // the unlock and the handle is not freed.
  std::basic_string<TChar> copy(text);
  GlobalUnlock(data);
  return copy;
}

BOOL CALLBACK CollectChild(HWND child, LPARAM context) {
  reinterpret_cast<std::vector<TChild>*>(context)->push_back({child, ClassOf(child), TextOf(child)});
  return TRUE;
}

}  // namespace

// Wine maps drive Z: to the Unix root, so the path must be absolute: "/tmp/a.dll" becomes
// "Z:\tmp\a.dll".
std::string WindowsPathOf(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// The condition is tested before the clock, so a timeout of 0 means one immediate look, and an
// effect that arrives during the last sleep still counts. A slow condition is not interrupted and
// can overrun the timeout.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (!condition()) {
    if (GetTickCount64() >= deadline) return false;
    Sleep(kPollIntervalMs);
  }
  return true;
}

// Sends at most twice and waits up to arrivalMs after each, so a failure takes about twice that
// time. The step must bear being done twice, since the first one may merely be late.
bool SendStep(const std::string& what, const std::function<void()>& send,
              const std::function<bool()>& arrived, DWORD arrivalMs) {
  send();
  if (WaitUntil(arrived, arrivalMs)) return true;
  ++retriedSteps;
  // Null when no test is running, so the log line then carries empty names.
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::cerr << "retried: " << what << " (" << (test ? test->test_suite_name() : "") << "."
            << (test ? test->name() : "") << ")" << std::endl;
  send();
  return WaitUntil(arrived, arrivalMs);
}

int RetriedSteps() { return retriedSteps; }

// On a null window or a failed query all handles and flags are zero, so callers read the fields
// without a separate error check. cbSize has to be set before the call or the query fails.
GUITHREADINFO GuiThreadInfoOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!window || !GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) {
    info = GUITHREADINFO{};
    info.cbSize = sizeof info;
  }
  return info;
}

// Being in the foreground is not enough: until its thread has made the window active and put the
// focus in it or in a child, keys have no receiver.
bool HasKeyboard(HWND topLevel) {
  if (!topLevel || GetForegroundWindow() != topLevel) return false;
  const GUITHREADINFO info = GuiThreadInfoOf(topLevel);
  return info.hwndActive == topLevel && info.hwndFocus &&
         (info.hwndFocus == topLevel || IsChild(topLevel, info.hwndFocus));
}

// The first wait lasts at most a second and comes on top of timeoutMs, so with 5000 a failure can
// take 6000 ms.
bool TakeKeyboard(HWND topLevel, DWORD timeoutMs) {
  // Usually it has, or soon will: a window that has just opened is activated as it shows.
  if (WaitUntil([&] { return HasKeyboard(topLevel); }, std::min<DWORD>(timeoutMs, 1000))) return true;
  SetForegroundWindow(topLevel);
  return WaitUntil([&] { return HasKeyboard(topLevel); }, timeoutMs);
}

// Menu windows are top-level and not children of the window they serve, so the match goes by
// thread. Null means that the thread is in no menu mode or that its menu is not yet visible.
HWND TrackedMenuOf(HWND window) {
  const GUITHREADINFO info = GuiThreadInfoOf(window);
  if (!(info.flags & (GUI_INMENUMODE | GUI_POPUPMENUMODE)) && !info.hwndMenuOwner) return nullptr;
  DWORD processId = 0;
  const DWORD threadId = GetWindowThreadProcessId(window, &processId);
  // Passing the previous hit as the second argument continues the search behind it; without that
  // the loop would find the same window again.
  for (HWND menu = FindWindowExA(nullptr, nullptr, "#32768", nullptr); menu;
       menu = FindWindowExA(nullptr, menu, "#32768", nullptr)) {
    if (GetWindowThreadProcessId(menu, nullptr) == threadId && IsWindowVisible(menu)) return menu;
  }
  return nullptr;
}

// Gathers what decides where input goes, for messages about a step that did not arrive; the flags
// are the GUI_ bits as a decimal number.
std::string InputStateOf(HWND window) {
  const GUITHREADINFO info = GuiThreadInfoOf(window);
  return "foreground " + NameOf(GetForegroundWindow()) + ", active " + NameOf(info.hwndActive) + ", focus " +
         NameOf(info.hwndFocus) + ", capture " + NameOf(info.hwndCapture) + ", menu owner " +
         NameOf(info.hwndMenuOwner) + ", flags " + std::to_string(info.flags);
}

// Uses WM_GETTEXT because GetWindowText does not fetch the text of a control in another process.
// The call waits until the window's thread answers.
std::string TextOf(HWND window) {
  const LRESULT length = SendMessageA(window, WM_GETTEXTLENGTH, 0, 0);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  const LRESULT copied = SendMessageA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  // The announced length may be larger than the text, so the number of characters copied sets the
  // final size and drops the terminator's place.
  text.resize(static_cast<size_t>(std::max<LRESULT>(copied, 0)));
  return text;
}

// The buffer starts zeroed, so a failed query gives an empty name.
std::string ClassOf(HWND window) {
  char name[256] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

// LB_GETTEXT in its ANSI form comes back as UTF-16 across processes under Wine, so ask for UTF-16.
std::vector<std::string> ListBoxItemsOf(HWND listBox) {
  std::vector<std::string> items;
  const LRESULT count = SendMessageW(listBox, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    const LRESULT length = SendMessageW(listBox, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    // LB_GETTEXTLEN answers LB_ERR, which is -1, for an index that no longer exists; raised to 0
    // it still leaves room for the terminator.
    std::wstring wide(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
    const LRESULT copied =
        SendMessageW(listBox, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(wide.data()));
    wide.resize(static_cast<size_t>(std::max<LRESULT>(copied, 0)));
    // Two bytes for each UTF-16 unit are enough in a double-byte code page: "破解存档_1.dll" has 10
    // units, gets a buffer of 21 and takes 14 bytes in code page 936.
    std::string item(wide.size() * 2 + 1, '\0');
    const int bytes = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), item.data(),
                                          static_cast<int>(item.size()), nullptr, nullptr);
    item.resize(static_cast<size_t>(std::max(bytes, 0)));
    items.push_back(item);
  }
  return items;
}

// LB_ERR, that is -1, when no entry is selected.
int ListBoxSelectionOf(HWND listBox) { return static_cast<int>(SendMessageW(listBox, LB_GETCURSEL, 0, 0)); }

POINT ScreenPointOf(HWND window, int clientX, int clientY) {
  POINT point{clientX, clientY};
  ClientToScreen(window, &point);
  return point;
}

// Halves are cut off: left 10 and right 21 give x = 15.
POINT CentreOf(const RECT& screenRect) {
  return {(screenRect.left + screenRect.right) / 2, (screenRect.top + screenRect.bottom) / 2};
}

RECT ScreenRectOf(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

// Captures a rectangle of one pixel, so it throws under the same conditions as CaptureScreenRgb.
TColour ScreenPixelAt(POINT screenPoint) {
  const std::vector<unsigned char> rgb =
      CaptureScreenRgb({screenPoint.x, screenPoint.y, screenPoint.x + 1, screenPoint.y + 1});
  return {rgb[0], rgb[1], rgb[2]};
}

// Returns three bytes a pixel, red first, rows from the top and without padding. The rectangle
// must have a width and a height, as no bitmap can be made for an empty one and the capture then
// throws.
std::vector<unsigned char> CaptureScreenRgb(const RECT& screenRect) {
  const int width = screenRect.right - screenRect.left;
  const int height = screenRect.bottom - screenRect.top;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;

  TScreenDc screen;
  TMemoryDc memory(CreateCompatibleDC(screen.Get()));
  void* bits = nullptr;
  // The pixels lie in memory that belongs to the bitmap, so they are copied into the result while
  // it still exists.
  TBitmap bitmap(CreateDIBSection(screen.Get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!memory || !bitmap) throw std::runtime_error("cannot make a bitmap for the capture");
  {
    TSelectObject selected(memory.Get(), bitmap.Get());
    BitBlt(memory.Get(), 0, 0, width, height, screen.Get(), screenRect.left, screenRect.top, SRCCOPY);
  }
  // GDI may batch its drawing; reading the bits directly before a flush could show them without
  // the copied screen.
  GdiFlush();

  const auto* bgrx = static_cast<const unsigned char*>(bits);
  std::vector<unsigned char> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  for (size_t i = 0; i < static_cast<size_t>(width) * static_cast<size_t>(height); ++i) {
    // Each source pixel is four bytes in the order blue, green, red, unused. Pixel 1 sits at bytes
    // 4 to 7, and its red, byte 6, goes to rgb[3].
    rgb[3 * i] = bgrx[4 * i + 2];
    rgb[3 * i + 1] = bgrx[4 * i + 1];
    rgb[3 * i + 2] = bgrx[4 * i];
  }
  return rgb;
}

// Takes an area as painted when its average channel value is above 128, which suits light dialogs;
// a dark one would not pass. One white and one black pixel sum to 765 against 6 * 128 = 768 and do
// not count.
bool IsPainted(const RECT& screenRect) {
  const std::vector<unsigned char> rgb = CaptureScreenRgb(screenRect);
  uint64_t sum = 0;
  for (const unsigned char value : rgb) sum += value;
  return sum > rgb.size() * 128;
}

// SetCursorPos lands on the exact pixel; the absolute move after it makes the move a real input event.
void MoveMouseTo(POINT screenPoint) {
  SetCursorPos(screenPoint.x, screenPoint.y);
  SendInputs({MouseInputAt(screenPoint, 0)});
}

// Leaves the button down until ReleaseLeftAt, so that a caller can move the mouse in between for a
// drag.
void PressLeftAt(POINT screenPoint) {
  BringUnderPointToFront(screenPoint);
  SendButton(screenPoint, MOUSEEVENTF_LEFTDOWN);
}

// Brings no window to the front, since a change of activation in mid-drag could cancel the drag.
// The release point is what the next click is compared with.
void ReleaseLeftAt(POINT screenPoint) {
  SendButton(screenPoint, MOUSEEVENTF_LEFTUP);
  NoteClick(screenPoint);
}

void ClickAt(POINT screenPoint) {
  // The possible sleep comes first, so that the keyboard check after it is still fresh when the
  // click goes out.
  HoldBackFromLastClick(screenPoint);
  BringUnderPointToFront(screenPoint);
  MoveMouseTo(screenPoint);
  SendInputs(
      {MouseInputAt(screenPoint, MOUSEEVENTF_LEFTDOWN), MouseInputAt(screenPoint, MOUSEEVENTF_LEFTUP)});
  NoteClick(screenPoint);
}

void DoubleClickAt(POINT screenPoint) {
  HoldBackFromLastClick(screenPoint);
  BringUnderPointToFront(screenPoint);
  MoveMouseTo(screenPoint);
  // All four events go in one batch, so no pause between them can exceed the double-click time.
  // The wait above keeps the first press from pairing with an earlier click.
  SendInputs({MouseInputAt(screenPoint, MOUSEEVENTF_LEFTDOWN), MouseInputAt(screenPoint, MOUSEEVENTF_LEFTUP),
              MouseInputAt(screenPoint, MOUSEEVENTF_LEFTDOWN),
              MouseInputAt(screenPoint, MOUSEEVENTF_LEFTUP)});
  NoteClick(screenPoint);
}

// Neither waits for nor notes the last click, because a right click does not pair with a left one.
void RightClickAt(POINT screenPoint) {
  BringUnderPointToFront(screenPoint);
  MoveMouseTo(screenPoint);
  SendInputs(
      {MouseInputAt(screenPoint, MOUSEEVENTF_RIGHTDOWN), MouseInputAt(screenPoint, MOUSEEVENTF_RIGHTUP)});
}

// times must not be negative, as the cast would turn it into a huge count.
void PressKey(WORD virtualKey, int times) {
  PressKeys(std::vector<WORD>(static_cast<size_t>(times), virtualKey));
}

// Each key is released before the next goes down: Down and Enter make four events. A combination
// with a held key therefore needs PressKeyWith.
void PressKeys(const std::vector<WORD>& virtualKeys) {
  WaitForKeyboardOwner();
  std::vector<INPUT> inputs;
  for (const WORD virtualKey : virtualKeys) {
    inputs.push_back(KeyInput(virtualKey, false));
    inputs.push_back(KeyInput(virtualKey, true));
  }
  SendInputs(inputs);
}

// Works for letters, digits and spaces, whose virtual-key codes equal their upper-case ASCII
// codes. Other characters would press unrelated keys: '.' is 0x2E, the code of VK_DELETE. No Shift
// is sent, so the case of the text is not carried over.
void TypeText(const std::string& text) {
  std::vector<WORD> keys;
  for (const char c : text) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    keys.push_back(static_cast<WORD>(upper == ' ' ? VK_SPACE : upper));
  }
  PressKeys(keys);
}

// Returns only with a running program whose main window has been found; otherwise it throws and
// leaves no process behind.
TApp::TApp(const std::string& exePath, const std::string& workingFolder, const TLaunch& launch) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  if (launch.showWindow) {
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = *launch.showWindow;
  }
  PROCESS_INFORMATION started{};
  // The quotes keep a path with spaces together as the program's first argument.
  std::string commandLine(1, '"');
  commandLine += exePath + "\"";
  if (!launch.arguments.empty()) commandLine += " " + launch.arguments;
  // The null environment lets the program inherit this process's variables as they are now; later
  // changes here do not reach it.
  if (!CreateProcessA(exePath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      workingFolder.c_str(), &startup, &started)) {
    throw std::runtime_error("cannot start " + exePath + ", error " + std::to_string(GetLastError()));
  }
  process_.Reset(started.hProcess);
  thread_.Reset(started.hThread);
  watched_.emplace(process_.Get());
  processId_ = started.dwProcessId;
  threadId_ = started.dwThreadId;

  WaitUntil(
      [this, &launch] {
        // Another running instance can have the same title, so each hit is also checked against
        // the new process id. A hidden window is accepted only if the launch says that the main
        // window does not show.
        for (HWND window = FindWindowExA(nullptr, nullptr, nullptr, kMainCaption); window;
             window = FindWindowExA(nullptr, window, nullptr, kMainCaption)) {
          DWORD owner = 0;
          GetWindowThreadProcessId(window, &owner);
          if (owner == processId_ && (IsWindowVisible(window) || !launch.mainWindowShows)) {
            mainWindow_ = window;
            return true;
          }
        }
        // A program that has already ended stops the wait at once instead of using up the whole
        // start timeout.
        return !IsRunning();
      },
      kStartTimeoutMs);
  // The wait also succeeds when the program exits, so the window handle decides and not the wait's
  // result.
  if (!mainWindow_) {
    // The destructor does not run for an object whose constructor throws, so the process has to be
    // ended here.
    Kill();
    throw std::runtime_error("the main window of " + exePath + " did not show");
  }
}

TApp::~TApp() { Kill(); }

HWND TApp::Control(int id) const { return GetDlgItem(mainWindow_, id); }

// GetDlgItem looks at direct children only, so a control inside a panel is reached through its
// parent.
HWND TApp::Control(int parentId, int id) const { return GetDlgItem(Control(parentId), id); }

bool TApp::IsRunning() const { return WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT; }

bool TApp::WaitForExit(DWORD timeoutMs) const {
  return WaitForSingleObject(process_.Get(), timeoutMs) == WAIT_OBJECT_0;
}

// While the program runs this is STILL_ACTIVE, so wait for the exit before judging the code.
DWORD TApp::ExitCode() const {
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(process_.Get(), &code);
  return code;
}

// Does nothing for a program that has ended, so a call ahead of the destructor's does no harm.
// TerminateProcess returns before the process is gone; the wait lets its files be released before
// a test touches them.
void TApp::Kill() {
  if (!process_ || !IsRunning()) return;
  TerminateProcess(process_.Get(), 1);
  WaitForExit(10000);
}

std::vector<HWND> TApp::OtherVisibleWindows() const {
  TWindowSearch search{processId_, mainWindow_, {}};
  EnumWindows(CollectOtherVisibleWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The tooltip's text comes back through WM_GETTEXT too, so one search finds dialogs and hints alike.
HWND TApp::WindowWithText(const std::string& text) const {
  for (HWND window : OtherVisibleWindows()) {
    if (TextOf(window) == text) return window;
  }
  return nullptr;
}

HWND TApp::WaitForWindowWithText(const std::string& text, DWORD timeoutMs) const {
  HWND found = nullptr;
  // The assignment inside the condition keeps the result of the last search, so found is null
  // after a timeout.
  WaitUntil([&] { return (found = WindowWithText(text)) != nullptr; }, timeoutMs);
  return found;
}

// GetFocus sees only the calling thread's queue, so the focus is read from the program thread's
// GUI information.
HWND TApp::FocusedWindow() const { return GuiThreadInfoOf(mainWindow_).hwndFocus; }

std::string TApp::InputState() const {
  std::string windows;
  for (const HWND window : OtherVisibleWindows()) windows += " [" + NameOf(window) + "]";
  return InputStateOf(mainWindow_) + "; other windows:" + (windows.empty() ? " none" : windows);
}

// Clicks whichever of the two windows lacks the focus, so the focus must move, and its arrival
// shows that the program has taken in the input sent before. Both windows must accept the focus on
// a click and suffer nothing else from it. A repeated click aims at the same target.
void TApp::SettleInput(HWND first, HWND second) const {
  const HWND target = FocusedWindow() == first ? second : first;
  if (!SendStep(
          "the settling click on " + NameOf(target), [&] { ClickAt(CentreOf(ScreenRectOf(target))); },
          [&] { return FocusedWindow() == target; })) {
    throw std::runtime_error("the program did not take the settling click; " + InputState());
  }
}

// Wine finds the drop's window as the deepest enabled, visible child under the point, then goes up to the
// first that accepts files; only a top-level window that accepts files takes a drop at all.
bool TApp::DropFiles(POINT screenPoint, const std::vector<std::string>& paths) const {
  // A place that takes no drop gives false; a failure of the machinery further down throws, so a
  // test can tell the two apart.
  const HWND top = GetAncestor(WindowFromPoint(screenPoint), GA_ROOT);
  if (!top || !(GetWindowLongPtrA(top, GWL_EXSTYLE) & WS_EX_ACCEPTFILES)) return false;
  HWND window = top;
  POINT point = screenPoint;
  ScreenToClient(window, &point);
  // With no child under the point the call returns the window itself, which ends the descent, as
  // does null.
  for (HWND child; (child = ChildWindowFromPointEx(window, point, CWP_SKIPDISABLED | CWP_SKIPINVISIBLE)) &&
                   child != window;) {
    // The point is relative to the parent's client area and must be converted before the child's
    // own children are searched.
    MapWindowPoints(window, child, &point, 1);
    window = child;
  }
  while (window && !(GetWindowLongPtrA(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES)) {
    window = GetAncestor(window, GA_PARENT);
  }
  if (!window) return false;

  std::wstring files;
  // DROPFILES wants each path terminated and one more null after the last: two paths become A, 0,
  // B, 0, 0.
  for (const std::string& path : paths) files += WideOf(path) + L'\0';
  files += L'\0';
  DROPFILES header{};
  header.pFiles = sizeof header;
  header.pt = screenPoint;
  ScreenToClient(window, &header.pt);
  RECT client{};
  GetClientRect(window, &client);
  // Set when the point lies on the frame or caption, outside the client area.
  header.fNC = !PtInRect(&client, header.pt);
  header.fWide = TRUE;

  char name[64];
  // The program's process id in the name keeps drops to different programs apart.
  std::snprintf(name, sizeof name, kDropRequestNameFormat, static_cast<unsigned long>(processId_));
  TKernelHandle mapping(
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(TDropRequest), name));
  if (!mapping) throw std::runtime_error("cannot make the drop's shared memory");
  const struct TUnmap {
    void operator()(TDropRequest* view) const noexcept { UnmapViewOfFile(view); }
  } unmap;
  const std::unique_ptr<TDropRequest, TUnmap> request(
      static_cast<TDropRequest*>(MapViewOfFile(mapping.Get(), FILE_MAP_ALL_ACCESS, 0, 0, 0)), unmap);
  const size_t dropSize = sizeof header + files.size() * sizeof(wchar_t);
  if (!request || dropSize > sizeof request->drop) throw std::runtime_error("the drop does not fit");
  // Window handles carry only 32 significant bits, so the DWORD loses nothing even between 32-bit
  // and 64-bit processes.
  request->window = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(window));
  request->dropSize = static_cast<DWORD>(dropSize);
  request->posted = 0;
  request->handled = 0;
  std::memcpy(request->drop, &header, sizeof header);
  // The list starts directly behind the header, which is the offset pFiles announces.
  std::memcpy(request->drop + sizeof header, files.data(), files.size() * sizeof(wchar_t));

  // The system loads the dropper into the program and calls its hook on the window's thread as that takes
  // its next message; the posted WM_NULL is that message if none other comes.
  static const HMODULE dropper = LoadLibraryA(WindowsPathOf(DROPPER_DLL).c_str());
  const auto dropOnMessage = reinterpret_cast<HOOKPROC>(
      reinterpret_cast<void*>(dropper ? GetProcAddress(dropper, "DropOnMessage") : nullptr));
  if (!dropOnMessage) throw std::runtime_error("cannot load the dropper here");
  const struct TUnhook {
    void operator()(HHOOK hook) const noexcept { UnhookWindowsHookEx(hook); }
  } unhook;
  // Declared after request and so destroyed before it: the hook is removed while the shared memory
  // is still mapped, also when one of the checks below throws.
  const std::unique_ptr<std::remove_pointer_t<HHOOK>, TUnhook> hook(
      SetWindowsHookExA(WH_GETMESSAGE, dropOnMessage, dropper, GetWindowThreadProcessId(window, nullptr)),
      unhook);
  if (!hook) throw std::runtime_error("cannot hook the program's window thread");
  PostMessageA(window, WM_NULL, 0, 0);
  // Exchanging 0 for 0 changes nothing but reads the flag with a full memory barrier, as another
  // process sets it.
  if (!WaitUntil([&] { return InterlockedCompareExchange(&request->handled, 0, 0) != 0; }, kArrivalMs))
    throw std::runtime_error("the dropper did not run in the program");
  // Meaningful only once handled is set, hence the order of the two checks.
  if (!request->posted) throw std::runtime_error("the dropper did not post the drop");
  return true;
}

// EnumChildWindows goes down through all levels, so controls inside panels are listed too.
std::vector<TChild> ChildrenOf(HWND window) {
  std::vector<TChild> children;
  EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&children));
  return children;
}

// Looks only for a visible menu window, without asking whether the thread tracks it;
// WaitForPopupMenu does ask, so a menu it returns is ready for keys.
HWND TApp::PopupMenu() const {
  for (HWND window : OtherVisibleWindows()) {
    if (ClassOf(window) == "#32768") return window;
  }
  return nullptr;
}

HWND TApp::WaitForPopupMenu(DWORD timeoutMs) const {
  HWND found = nullptr;
  WaitUntil([&] { return (found = TrackedMenuOf(mainWindow_)) != nullptr; }, timeoutMs);
  return found;
}

// The explorer-style dialog names its file name box cmb13 (a combo box with an edit) or edt1.
HWND TApp::WaitForFileDialog(DWORD timeoutMs) const {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        for (HWND window : OtherVisibleWindows()) {
          // Message boxes share the class "#32770", so the file name box is what tells a file
          // dialog from them.
          if (ClassOf(window) == "#32770" && (GetDlgItem(window, 0x47C) || GetDlgItem(window, 0x480)))
            found = window;
        }
        return found != nullptr;
      },
      timeoutMs);
  return found;
}

// The held key goes down first and comes up last: Shift down, F10 down, F10 up, Shift up. Unlike
// PressKeys this does not wait for a keyboard owner, so the target must have the keyboard already.
void PressKeyWith(WORD heldKey, WORD virtualKey) {
  SendInputs({KeyInput(heldKey, false), KeyInput(virtualKey, false), KeyInput(virtualKey, true),
              KeyInput(heldKey, true)});
}

std::optional<std::string> ClipboardAnsiText() { return ClipboardTextAs<char>(CF_TEXT); }

std::optional<std::wstring> ClipboardUnicodeText() { return ClipboardTextAs<wchar_t>(CF_UNICODETEXT); }

void PutTestTextOnClipboard(const std::string& text) {
  TClipboardScope clipboard;
  EmptyClipboard();
  // Clipboard memory has to be movable; the extra byte is for the terminator that CF_TEXT
  // requires.
  const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  if (!memory) throw std::runtime_error("no memory for the clipboard");
  std::memcpy(GlobalLock(memory), text.c_str(), text.size() + 1);
  GlobalUnlock(memory);
  // After success the system owns the memory and it must not be freed here; only a refused block
  // is still ours.
  if (!SetClipboardData(CF_TEXT, memory)) {
    GlobalFree(memory);
    throw std::runtime_error("cannot set the clipboard");
  }
}

std::wstring WideOf(const std::string& ansiText) {
  std::wstring wide(ansiText.size(), L'\0');
  // The length is given explicitly, so no terminator is converted or counted. A character takes at
  // least one byte for each UTF-16 unit, so a buffer as long as the input is enough.
  const int length = MultiByteToWideChar(CP_ACP, 0, ansiText.data(), static_cast<int>(ansiText.size()),
                                         wide.data(), static_cast<int>(wide.size()));
  wide.resize(static_cast<size_t>(std::max(length, 0)));
  return wide;
}

// The explorer-style dialog names its file name box cmb13 (a combo box with an edit) or edt1.
bool TypeIntoSaveAs(HWND dialog, const std::string& path) {
  constexpr int kFileNameCombo = 0x47C;
  constexpr int kFileNameEdit = 0x480;
  HWND fileName = nullptr;
  WaitUntil(
      [&] {
        for (const int id : {kFileNameCombo, kFileNameEdit}) {
          const HWND box = GetDlgItem(dialog, id);
          if (box && IsWindowVisible(box)) fileName = box;
        }
        return fileName != nullptr;
      },
      kArrivalMs);
  // The program reads the dialog's own focus change while it paints it, so a dialog that has the keyboard
  // and has painted can go at once without its news being read after it has gone.
  if (!fileName || !WaitUntil([&] { return IsWindowEnabled(fileName) != FALSE; }, kArrivalMs) ||
      !TakeKeyboard(dialog) || !WaitUntil([&] { return IsPainted(ScreenRectOf(dialog)); }, kArrivalMs))
    return false;
  // Sent, so the path is in the box before the posted OK is handled.
  SendMessageA(fileName, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  // Posted, because OK may bring up a further question and a sent message would block until that
  // is answered. True therefore means that OK is on its way, not that the dialog has closed.
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
  return true;
}

// False also when the dialog stays open for 10 seconds, for instance behind a question of its own.
bool SaveAs(HWND dialog, const std::string& path) {
  return TypeIntoSaveAs(dialog, path) &&
         WaitUntil([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }, 10000);
}

bool AnswerDialogWithKey(HWND dialog, WORD virtualKey) {
  if (!TakeKeyboard(dialog) || !WaitUntil([&] { return IsPainted(ScreenRectOf(dialog)); }, kArrivalMs)) {
    std::cerr << "the box " << NameOf(dialog) << " never had the keyboard: " << InputStateOf(dialog)
              << std::endl;
    return false;
  }
  // A box that is merely hidden counts as answered, as well as one that is destroyed.
  return SendStep(
      "key " + std::to_string(virtualKey) + " on the box " + NameOf(dialog), [&] { PressKey(virtualKey); },
      [&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); });
}

bool AnswerQuestion(HWND question, int answer) {
  if (!TakeKeyboard(question) || !WaitUntil([&] { return IsPainted(ScreenRectOf(question)); }, kArrivalMs)) {
    std::cerr << "the question never had the keyboard: " << InputStateOf(question) << std::endl;
    return false;
  }
  // answer is the command id of a button, such as IDYES, so neither the button's caption nor its
  // position matters. Here only the destroyed window counts as answered.
  return SendStep(
      "the answer " + std::to_string(answer) + " to the question",
      [&] { PostMessageA(question, WM_COMMAND, static_cast<WPARAM>(answer), 0); },
      [&] { return !IsWindow(question); });
}

// Posted messages are taken in order, while sent ones overtake them. Once a posted selection
// change shows up in a sent query, the messages posted earlier to the same window have been
// handled.
bool HandledPostedMessages(HWND edit) {
  const auto selection = [&] { return static_cast<DWORD>(SendMessageA(edit, EM_GETSEL, 0, 0)); };
  const DWORD before = selection();
  // The probe must differ from the present selection or its arrival could not be seen: a caret at
  // 0 is moved to 1, anything else to 0. Moving to 1 needs at least one character in the edit.
  const WPARAM probe = LOWORD(before) == 0 && HIWORD(before) == 0 ? 1 : 0;
  PostMessageA(edit, EM_SETSEL, probe, static_cast<LPARAM>(probe));
  const bool handled =
      WaitUntil([&] { return selection() == static_cast<DWORD>(MAKELONG(probe, probe)); }, kArrivalMs);
  // Puts the user's selection back, whether or not the probe arrived.
  SendMessageA(edit, EM_SETSEL, LOWORD(before), HIWORD(before));
  return handled;
}

// The release event is manual-reset and starts set, so nothing is held before Arm. The held event
// resets itself when a wait succeeds. Both names derive from name_, which must therefore be
// declared ahead of them, and the process id keeps parallel runs apart.
TWorkerHold::TWorkerHold()
    : name_("QuorlenTestWorkerHold-" + std::to_string(GetCurrentProcessId())),
      release_(CreateEventA(nullptr, TRUE, TRUE, name_.c_str())),
      held_(CreateEventA(nullptr, FALSE, FALSE, (name_ + "-held").c_str())) {
  if (!release_ || !held_) throw std::runtime_error("cannot make the events of the worker's hold");
  SetEnvironmentVariableA(kTestHoldVariable, name_.c_str());
}

// Programs started from here on no longer see the variable; the release then frees a worker that
// may still be waiting.
TWorkerHold::~TWorkerHold() {
  SetEnvironmentVariableA(kTestHoldVariable, nullptr);
  Release();
}

void TWorkerHold::Arm() {
  // The old signal is cleared before the gate closes. In the other order a worker could arrive in
  // between and have its fresh signal wiped out, and WaitUntilHeld would time out.
  ResetEvent(held_.Get());
  ResetEvent(release_.Get());
}

// Success uses up the signal, so a second call waits for another hold.
bool TWorkerHold::WaitUntilHeld(DWORD timeoutMs) const {
  return WaitForSingleObject(held_.Get(), timeoutMs) == WAIT_OBJECT_0;
}

// The event stays set until the next Arm, so workers that come later pass as well.
void TWorkerHold::Release() { SetEvent(release_.Get()); }

}  // namespace e2e
