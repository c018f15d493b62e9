// The backup list's context menu and the comparison window it opens, worked with real clicks and keys.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "AppFixture.h"
#include "ListViewReader.h"
#include "win32/Win32FileSystem.h"

namespace e2e {

class MenuTest : public AppTest {
 protected:
  // The screen point in the middle of the list box's entry; entries are 21 pixels high.
  POINT OnEntry(int index) {
    constexpr int kItemHeight = 21;
    RECT client{};
    GetClientRect(ListBox2(), &client);
    return ScreenPointOf(ListBox2(), client.right / 2, index * kItemHeight + kItemHeight / 2);
  }

  // Right-clicks the entry and waits for the program to track the menu.
  HWND OpenMenuOn(int index) {
    SendStep(
        "the right-click on entry " + std::to_string(index), [&] { RightClickAt(OnEntry(index)); },
        [&] { return App().WaitForPopupMenu(0) != nullptr; });
    return App().WaitForPopupMenu(0);
  }

  // Alt+Space, sent once more should the program not track the system menu.
  HWND OpenSystemMenu() {
    SendStep(
        "Alt+Space", [] { PressKeyWith(VK_MENU, VK_SPACE); },
        [&] { return App().WaitForPopupMenu(0) != nullptr; });
    return App().WaitForPopupMenu(0);
  }

  // The keys, in one go, in the menu the program tracks, until the menu has closed and `taken` holds (by
  // default once it has closed). A menu that closed without taking them (cancelled by news the program read
  // late) is opened again with `reopen` and given them once more.
  void PressInMenu(const std::vector<WORD>& keys, const std::string& what,
                   const std::function<HWND()>& reopen, const std::function<bool()>& taken = nullptr) {
    const auto press = [&] {
      if (App().WaitForPopupMenu(0) || reopen()) PressKeys(keys);
    };
    ASSERT_TRUE(SendStep(what, press, [&] { return App().PopupMenu() == nullptr && (!taken || taken()); }))
        << "the menu did not take " << what << "; " << App().InputState();
  }

  // Takes the item with this key letter from the menu on the entry (PressInMenu).
  void Choose(int index, char key, const std::function<bool()>& taken = nullptr) {
    ASSERT_NE(OpenMenuOn(index), nullptr) << "no menu on entry " << index << "; " << App().InputState();
    PressInMenu(
        {static_cast<WORD>(key)},
        std::string("item ") + key + " of the menu on entry " + std::to_string(index),
        [&] { return OpenMenuOn(index); }, taken);
  }

  // A window of the program other than its main window and a menu: what most items open.
  bool WindowShows() {
    for (const HWND window : App().OtherVisibleWindows())
      if (ClassOf(window) != "#32768" && ClassOf(window) != TOOLTIPS_CLASSA) return true;
    return false;
  }

  // Takes "对比当前文件" on the entry and waits for the window with this caption and its hashes.
  HWND OpenComparison(int index, const std::string& caption) {
    Choose(index, 'C', [&] { return WindowShows(); });
    return WithHashesShown(App().WaitForWindowWithText(caption, 20000), CompareControlId::kMemo1);
  }

  // The window once its summary shows the files' SHA-256. Until then a hash's longer line can wrap the
  // summary onto one more line, and the list under it moves away from where a click was aimed.
  static HWND WithHashesShown(HWND window, int summaryId) {
    if (!window) return nullptr;
    const HWND summary = GetDlgItem(window, summaryId);
    if (!WaitUntil([&] { return TextOf(summary).find("计算中") == std::string::npos; }, 60000))
      ADD_FAILURE() << "the hashes never showed: " << TextOf(summary);
    return window;
  }

  static HWND ListOf(HWND comparison) { return GetDlgItem(comparison, CompareControlId::kMemo1); }
  static HWND RowsOf(HWND comparison) { return GetDlgItem(comparison, CompareControlId::kListView1); }
  static std::string ListTextOf(HWND comparison) {
    return ComparisonTextOf(ListOf(comparison), RowsOf(comparison));
  }

  // Clicks a button of a window of the program.
  static void ClickButton(HWND window, int id) { ClickAt(CentreOf(ScreenRectOf(GetDlgItem(window, id)))); }

  // Clicks the button, once more should `done` not come (SendStep).
  static bool ClickButtonUntil(HWND window, int id, const std::string& what,
                               const std::function<bool()>& done) {
    return SendStep(
        what, [&] { ClickButton(window, id); }, done);
  }

  // Closes the comparison window with its button and waits until the main window is enabled again.
  void CloseComparison(HWND comparison) {
    ASSERT_TRUE(ClickButtonUntil(comparison, CompareControlId::kButton5, "the click on the close button",
                                 [&] { return !IsWindow(comparison); }))
        << "the comparison window stayed; " << App().InputState();
    ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(App().MainWindow()) != FALSE; }, kArrivalMs));
  }

  // Cancels a file dialog once it can take the keyboard, and waits until it has gone.
  static void CancelFileDialog(HWND dialog) {
    ASSERT_TRUE(TakeKeyboard(dialog)) << "the file dialog never had the keyboard; " << InputStateOf(dialog);
    PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }, 10000))
        << "the file dialog stayed";
  }

  // The progress window of a task on the worker, or null.
  HWND WaitForProgressWindow(DWORD timeoutMs) {
    HWND found = nullptr;
    WaitUntil(
        [&] {
          for (const HWND window : App().OtherVisibleWindows())
            if (ClassOf(window) == "TProgressForm") found = window;
          return found != nullptr;
        },
        timeoutMs);
    return found;
  }

  // Esc on the progress window of a task the hold keeps from starting: the cancel has provably come before
  // the task could end. Once the window shows it has taken the cancel, the task goes on, stops at its first
  // block, and no window of its result opens.
  void CancelHeldTaskWithEsc(TWorkerHold& hold, const std::string& task) {
    ASSERT_TRUE(hold.WaitUntilHeld(60000)) << "the " << task << " never started on the worker";
    const HWND progress = WaitForProgressWindow(kArrivalMs);
    ASSERT_NE(progress, nullptr) << "no progress window for the " << task << "; " << App().InputState();
    ASSERT_TRUE(TakeKeyboard(progress))
        << "the progress window never had the keyboard; " << App().InputState();
    const HWND cancel = GetDlgItem(progress, ProgressControlId::kButton1);
    ASSERT_TRUE(SendStep(
        "Esc on the progress window of the " + task, [] { PressKey(VK_ESCAPE); },
        [&] { return IsWindowEnabled(cancel) == FALSE; }))
        << "the progress window did not take Esc; " << App().InputState();
    hold.Release();
  }

  // Esc on the progress window of a held task that would open a window: none opens.
  void CancelWithEscAndExpectNoWindow(TWorkerHold& hold, const std::string& task) {
    ASSERT_NO_FATAL_FAILURE(CancelHeldTaskWithEsc(hold, task));
    ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(App().MainWindow()) != FALSE; }, 60000))
        << "the cancelled " << task << " showed its window";
    SettleInput();
    EXPECT_TRUE(App().OtherVisibleWindows().empty()) << "the cancelled " << task << " showed its window";
  }

  // The error box of a write onto a file another program holds: it names the file and the system's cause,
  // which Wine gives as a sharing violation or access denied; Enter dismisses it.
  void ExpectHeldFileError(const std::string& path) {
    const HWND box = App().WaitForWindowWithText("Project1", 20000);
    ASSERT_NE(box, nullptr) << "no error box";
    const std::string message = TextOf(GetDlgItem(box, 0xFFFF));
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_TRUE(message.find(SystemErrorDescription(ERROR_ACCESS_DENIED)) != std::string::npos ||
                message.find(SystemErrorDescription(ERROR_SHARING_VIOLATION)) != std::string::npos)
        << message;
    EXPECT_TRUE(AnswerDialogWithKey(box, VK_RETURN));
  }
};

// Upper-case hexadecimal, zero-padded to this many digits.
inline std::string Hex(uint64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// Lines of a text joined by CR LF.
inline std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

inline bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A file's lines, the empty one after its last line end left out.
inline std::vector<std::string> FileLinesOf(const std::string& path) {
  std::vector<std::string> lines = LinesOf(FileBytesOf(path).value_or("(no file)"));
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The visible window of the program with Yes and No: the system message box of a question.
inline HWND WaitForQuestion(const TApp& app) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        for (HWND window : app.OtherVisibleWindows())
          if (GetDlgItem(window, IDYES) && GetDlgItem(window, IDNO)) found = window;
        return found != nullptr;
      },
      10000);
  return found;
}

}  // namespace e2e
