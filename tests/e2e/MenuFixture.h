// The backup list's context menu and the comparison window it opens, worked with real clicks and keys.
#pragma once

#include <cstdint>
#include <cstdio>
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

  // Right-clicks the entry and waits for the menu.
  HWND OpenMenuOn(int index) {
    RightClickAt(OnEntry(index));
    return App().WaitForPopupMenu(5000);
  }

  // Right-clicks the entry and takes the menu's item with this key letter.
  void Choose(int index, char key) {
    const HWND menu = OpenMenuOn(index);
    ASSERT_NE(menu, nullptr) << "no menu on entry " << index;
    Sleep(kMenuSettleMs);
    PressKey(static_cast<WORD>(key));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(menu); }, 5000)) << "the menu stayed up";
  }

  // Takes "对比当前文件" on the entry and waits for the window with this caption.
  HWND OpenComparison(int index, const std::string& caption) {
    Choose(index, 'C');
    return App().WaitForWindowWithText(caption, 20000);
  }

  static HWND ListOf(HWND comparison) { return GetDlgItem(comparison, CompareControlId::kMemo1); }
  static HWND RowsOf(HWND comparison) { return GetDlgItem(comparison, CompareControlId::kListView1); }
  static std::string ListTextOf(HWND comparison) {
    return ComparisonTextOf(ListOf(comparison), RowsOf(comparison));
  }

  // Clicks a button of a window of the program.
  static void ClickButton(HWND window, int id) { ClickAt(CentreOf(ScreenRectOf(GetDlgItem(window, id)))); }

  // Closes the comparison window with its button and waits until the main window is enabled again.
  void CloseComparison(HWND comparison) {
    ClickButton(comparison, CompareControlId::kButton5);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(comparison); }, 10000)) << "the comparison window stayed";
    ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(App().MainWindow()) != FALSE; }, 5000));
  }

  // Cancels a file dialog and waits until it has gone.
  static void CancelFileDialog(HWND dialog) {
    Sleep(kMenuSettleMs);
    PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }, 10000))
        << "the file dialog stayed";
  }

  // Esc pressed right after a task on the worker was started cancels it; cancelled or not, it is over within
  // a second, and a window it opens would show by then.
  void CancelWithEscAndExpectNoWindow(const std::string& task) {
    PressKey(VK_ESCAPE);
    Sleep(1000);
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

  // A menu that has just opened takes a key only once the program has seen it open.
  static constexpr DWORD kMenuSettleMs = 200;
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
