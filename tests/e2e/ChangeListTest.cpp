// The comparison's list of changes as a user works it: the columns, a selection of rows copied with Ctrl+C,
// and a pair with millions of changes scrolled to its middle and its end, the time and the memory it takes
// written to the log.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ListViewReader.h"
#include "MenuFixture.h"

namespace e2e {
namespace {

constexpr char kCaption[] = "对比 破解存档_1.dll → patchme.dll";

using ChangeListTest = MenuTest;

// The private bytes and the working set of the program, in MB.
std::pair<double, double> MemoryOf(DWORD processId) {
  TKernelHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!process || !K32GetProcessMemoryInfo(process.Get(), &counters, sizeof counters)) return {0, 0};
  return {static_cast<double>(counters.PagefileUsage) / (1 << 20),
          static_cast<double>(counters.WorkingSetSize) / (1 << 20)};
}

double MillisecondsSince(const LARGE_INTEGER& start) {
  LARGE_INTEGER now{}, frequency{};
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(now.QuadPart - start.QuadPart) /
         static_cast<double>(frequency.QuadPart);
}

LARGE_INTEGER Now() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now;
}

std::string OffsetText(uint64_t offset) { return "0x" + Hex(offset, 8); }

// A click with Ctrl or Shift, as the list receives it. Under Wine the X event of a pointer moved by the
// test can come after a key sent down and let it go again, so a modifier sent with real input may or may
// not reach the button; the message carries it for certain.
void ClickWith(HWND list, POINT screenPoint, WPARAM keys) {
  POINT at = screenPoint;
  ScreenToClient(list, &at);
  PostMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON | keys, MAKELPARAM(at.x, at.y));
  PostMessageA(list, WM_LBUTTONUP, keys, MAKELPARAM(at.x, at.y));
}

TEST_F(ChangeListTest, ColumnsShowEachPartOfTheLineAndCtrlCCopiesTheSelectedRowsAsTheirLines) {
  std::string older(5000, '\0');
  for (size_t i = 0; i < older.size(); ++i) older[i] = static_cast<char>(i % 251);
  WriteFileBytes(TargetPath(), older);
  LaunchOnTarget();
  MakeBackup("1");
  std::string newer = older;
  for (size_t i = 0; i < 40; i += 4) newer[i] = '\x5A';
  newer.replace(100, 20, std::string(20, '\x11'));
  WriteFileBytes(TargetPath(), newer);

  const HWND window = OpenComparison(0, kCaption);
  ASSERT_NE(window, nullptr);
  const TListViewReader list(RowsOf(window));
  EXPECT_EQ(list.ColumnTitles(),
            (std::vector<std::string>{"文件偏移", "节", "RVA", "VA", "原值", "新值", "指令"}));
  ASSERT_EQ(list.RowCount(), 11u);
  EXPECT_EQ(list.Row(1), (std::vector<std::string>{"0x00000004", "", "", "", "04", "5A", ""}));
  EXPECT_EQ(list.Row(10)[5], "11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 … (共 20 字节)");
  // Every column is as wide as its widest text, whole.
  const auto widthOf = [&](int column) {
    return SendMessageA(RowsOf(window), LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0);
  };
  EXPECT_GT(widthOf(5), 3 * widthOf(0) / 2);

  // Rows 2 to 4, chosen with the mouse and Shift+Down, onto the clipboard in the lines of the copy.
  ClickAt(list.OnRow(2, 20));
  ASSERT_TRUE(WaitUntil([&] { return list.IsSelected(2); }, 5000));
  PressKeyWith(VK_SHIFT, VK_DOWN);
  PressKeyWith(VK_SHIFT, VK_DOWN);
  ASSERT_TRUE(WaitUntil([&] { return list.IsSelected(4); }, 5000));
  PutTestTextOnClipboard("before");
  PressKeyWith(VK_CONTROL, 'C');
  ASSERT_TRUE(WaitUntil([&] { return ClipboardAnsiText() != "before"; }, 10000));
  const auto byteAt = [](const std::string& bytes, size_t at) {
    return Hex(static_cast<unsigned char>(bytes[at]), 2);
  };
  std::string expected;
  for (const size_t at : {8u, 12u, 16u}) {
    expected += "  文件偏移 " + OffsetText(at) + ":  " + byteAt(older, at) + " → 5A\r\n";
  }
  EXPECT_EQ(ClipboardAnsiText(), expected);

  // Ctrl+A and Ctrl+C: every row, as the copy lists them after the summary.
  PressKeyWith(VK_CONTROL, 'A');
  ASSERT_TRUE(WaitUntil([&] { return list.IsSelected(0) && list.IsSelected(10); }, 5000));
  PressKeyWith(VK_CONTROL, 'C');
  ASSERT_TRUE(WaitUntil([&] { return ClipboardAnsiText() != expected; }, 10000));
  const std::vector<std::string> lines = LinesOf(ListTextOf(window));
  std::string all;
  for (size_t i = 6; i < lines.size(); ++i) all += lines[i] + "\r\n";
  EXPECT_EQ(ClipboardAnsiText(), all);

  // The context menu: 复制所选行 copies the rows selected, 全选 selects every row again.
  ClickAt(list.OnRow(3, 20));
  ASSERT_TRUE(WaitUntil([&] { return list.IsSelected(3) && !list.IsSelected(0); }, 5000));
  const auto openMenu = [&] {
    RightClickAt(list.OnRow(3, 20));
    return App().WaitForPopupMenu(5000);
  };
  PutTestTextOnClipboard("before");
  ASSERT_NE(openMenu(), nullptr) << "no menu on the list";
  PressInMenu({'C'}, "复制所选行", openMenu, [] { return ClipboardAnsiText() != "before"; });
  EXPECT_EQ(ClipboardAnsiText(), "  文件偏移 " + OffsetText(12) + ":  " + byteAt(older, 12) + " → 5A\r\n");
  ASSERT_NE(openMenu(), nullptr) << "no menu on the list";
  PressInMenu({'A'}, "全选", openMenu, [&] { return list.IsSelected(0) && list.IsSelected(10); });
  CloseComparison(window);
}

// Rows chosen as in any list: Ctrl adds a row, Shift the rows from the last one chosen, Ctrl with a key
// moves the focus alone; Ctrl+C copies exactly the chosen rows.
TEST_F(ChangeListTest, ShiftAndCtrlChooseRowsAsInAnyListAndCtrlCCopiesExactlyThose) {
  std::string older(40, '\0');
  for (size_t i = 0; i < older.size(); ++i) older[i] = static_cast<char>(i);
  WriteFileBytes(TargetPath(), older);
  LaunchOnTarget();
  MakeBackup("1");
  std::string newer = older;
  for (size_t i = 0; i < newer.size(); i += 2) newer[i] = '\x5A';  // 20 changes, row r at offset 2r
  WriteFileBytes(TargetPath(), newer);

  const HWND window = OpenComparison(0, kCaption);
  ASSERT_NE(window, nullptr);
  const HWND rows = RowsOf(window);
  const TListViewReader list(rows);
  ASSERT_EQ(list.RowCount(), 20u);
  const auto selected = [&] {
    std::vector<size_t> chosen;
    for (size_t row = 0; row < 20; ++row) {
      if (list.IsSelected(row)) chosen.push_back(row);
    }
    return chosen;
  };
  // Gives up with the rows that are selected, so that a failure names them.
  const auto becomes = [&](const std::vector<size_t>& wanted) -> testing::AssertionResult {
    if (WaitUntil([&] { return selected() == wanted; }, 5000)) return testing::AssertionSuccess();
    std::string shown = "selected:";
    for (const size_t row : selected()) shown.append(" ").append(std::to_string(row));
    return testing::AssertionFailure() << shown;
  };

  ClickAt(list.OnRow(1, 20));
  ASSERT_TRUE(becomes({1}));
  ClickWith(rows, list.OnRow(3, 20), MK_CONTROL);
  ASSERT_TRUE(becomes({1, 3}));
  ClickWith(rows, list.OnRow(6, 20), MK_SHIFT);
  ASSERT_TRUE(becomes({3, 4, 5, 6})) << "Shift takes the rows from the last row clicked";
  ClickWith(rows, list.OnRow(9, 20), MK_CONTROL);
  ASSERT_TRUE(becomes({3, 4, 5, 6, 9}));
  PressKeyWith(VK_CONTROL, VK_DOWN);
  PressKeyWith(VK_CONTROL, VK_DOWN);
  PressKeyWith(VK_CONTROL, VK_SPACE);
  ASSERT_TRUE(becomes({3, 4, 5, 6, 9, 11})) << "Ctrl+Down moves the focus alone, Ctrl+Space adds its row";
  ClickWith(rows, list.OnRow(13, 20), MK_CONTROL | MK_SHIFT);
  ASSERT_TRUE(becomes({3, 4, 5, 6, 9, 11, 12, 13}));
  ClickWith(rows, list.OnRow(5, 20), MK_CONTROL);
  ASSERT_TRUE(becomes({3, 4, 6, 9, 11, 12, 13})) << "Ctrl takes a chosen row out";

  PutTestTextOnClipboard("before");
  PressKeyWith(VK_CONTROL, 'C');
  ASSERT_TRUE(WaitUntil([&] { return ClipboardAnsiText() != "before"; }, 10000));
  std::string expected;
  for (const size_t row : {3u, 4u, 6u, 9u, 11u, 12u, 13u}) {
    expected += "  文件偏移 " + OffsetText(2 * row) + ":  " + Hex(2 * row, 2) + " → 5A\r\n";
  }
  EXPECT_EQ(ClipboardAnsiText(), expected);

  PressKeyWith(VK_SHIFT, VK_UP);
  EXPECT_TRUE(becomes({4, 5})) << "Shift+Up from the focus, row 5, back to the last row chosen";
  PressKey(VK_END);
  EXPECT_TRUE(becomes({19}));
  PressKeyWith(VK_SHIFT, VK_HOME);
  std::vector<size_t> every(20);
  for (size_t row = 0; row < every.size(); ++row) every[row] = row;
  EXPECT_TRUE(becomes(every));
  ClickAt(list.OnRow(7, 20));
  EXPECT_TRUE(becomes({7}));
  CloseComparison(window);
}

// Every other byte of a 48 MB pair: 25,165,824 changes, each a row. The times run from the input to the rows
// shown read back from the list; they and the memory go to the log, and the benchmark table.
TEST_F(ChangeListTest, MillionsOfChangesAreEachARowThatTheThumbEndAndPageDownReach) {
  constexpr size_t kPairBytes = size_t{48} << 20;
  constexpr size_t kChanges = kPairBytes / 2;
  std::string older(kPairBytes, '\0');
  for (size_t i = 0; i < older.size(); ++i) older[i] = static_cast<char>(i * 7 + (i >> 12));
  WriteFileBytes(TargetPath(), older);
  LaunchOnTarget();
  MakeBackup("1");
  std::string newer = older;
  for (size_t i = 0; i < newer.size(); i += 2) newer[i] = static_cast<char>(~newer[i]);
  WriteFileBytes(TargetPath(), newer);
  older.clear();
  const auto before = MemoryOf(App().ProcessId());

  const HWND window = OpenComparison(0, kCaption);
  ASSERT_NE(window, nullptr);
  const HWND rows = RowsOf(window);
  const TListViewReader list(rows);
  ASSERT_EQ(list.RowCount(), kChanges);
  EXPECT_NE(TextOf(ListOf(window)).find("25165824 处改动，共 25165824 字节"), std::string::npos);
  EXPECT_EQ(list.TextAt(0, 0), "0x00000000");
  ClickAt(list.OnRow(0, 20));
  ASSERT_TRUE(WaitUntil([&] { return list.IsSelected(0); }, 5000));

  // The rows on screen read back: each row's offset is twice its number.
  const auto shownRowsRight = [&] {
    const size_t top = list.TopRow();
    for (size_t row = top; row < top + list.RowsPerPage() && row < kChanges; ++row) {
      if (list.TextAt(row, 0) != OffsetText(2 * row)) return false;
    }
    return true;
  };
  std::printf("[ bench    ] memory before the window: %.1f MB private, %.1f MB working set\n", before.first,
              before.second);
  const auto opened = MemoryOf(App().ProcessId());
  std::printf("[ bench    ] memory with the window:   %.1f MB private, %.1f MB working set\n", opened.first,
              opened.second);

  // The thumb dragged from the top to the middle of the bar.
  // The thumb starts under the top arrow, a few pixels high at the least; the bar ends over the horizontal
  // one.
  const RECT frame = ScreenRectOf(rows);
  const int edge = GetSystemMetrics(SM_CXEDGE);
  const int arrow = GetSystemMetrics(SM_CYVSCROLL);
  const int x = frame.right - edge - GetSystemMetrics(SM_CXVSCROLL) / 2;
  const int trackTop = frame.top + edge + arrow;
  const int trackBottom = frame.bottom - edge - GetSystemMetrics(SM_CYHSCROLL) - arrow;
  const int thumbY = trackTop + 2;
  const int middleY = (trackTop + trackBottom) / 2;
  PressLeftAt(POINT{x, thumbY});
  MoveMouseTo(POINT{x, (thumbY + middleY) / 2});
  LARGE_INTEGER start = Now();
  MoveMouseTo(POINT{x, middleY});
  ReleaseLeftAt(POINT{x, middleY});
  ASSERT_TRUE(
      WaitUntil([&] { return list.TopRow() > kChanges / 3 && list.TopRow() < 2 * kChanges / 3; }, 10000))
      << list.TopRow();
  EXPECT_TRUE(shownRowsRight());
  std::printf("[ bench    ] thumb to the middle (row %zu): %.1f ms\n", list.TopRow(),
              MillisecondsSince(start));
  // The test's own share of each time: the page read back through the program's memory.
  start = Now();
  EXPECT_TRUE(shownRowsRight());
  std::printf("[ bench    ] a page of rows read back: %.1f ms\n", MillisecondsSince(start));

  const size_t middle = list.TopRow();
  start = Now();
  ClickAt(list.OnRow(middle + 1, 20));
  ASSERT_TRUE(WaitUntil([&] { return list.IsSelected(middle + 1); }, 5000));
  std::printf("[ bench    ] a click on a row: %.1f ms\n", MillisecondsSince(start));
  // The first Page Down takes the selection to the page's last row, the second one scrolls.
  PressKey(VK_NEXT);
  ASSERT_TRUE(WaitUntil([&] { return list.IsSelected(middle + list.RowsPerPage() - 1); }, 5000));
  start = Now();
  PressKey(VK_NEXT);
  ASSERT_TRUE(WaitUntil([&] { return list.TopRow() > middle; }, 10000));
  EXPECT_TRUE(shownRowsRight());
  std::printf("[ bench    ] Page Down (row %zu): %.1f ms\n", list.TopRow(), MillisecondsSince(start));

  start = Now();
  PressKey(VK_END);
  ASSERT_TRUE(WaitUntil([&] { return list.IsSelected(kChanges - 1); }, 10000));
  ASSERT_TRUE(WaitUntil([&] { return list.TopRow() + list.RowsPerPage() >= kChanges; }, 10000));
  EXPECT_TRUE(shownRowsRight());
  std::printf("[ bench    ] End (row %zu): %.1f ms\n", list.TopRow(), MillisecondsSince(start));
  EXPECT_EQ(list.TextAt(kChanges - 1, 0), OffsetText(kPairBytes - 2));

  // Every row chosen and then one: the list holds the choice as a run of rows, not row by row.
  start = Now();
  PressKeyWith(VK_CONTROL, 'A');
  ASSERT_TRUE(WaitUntil([&] { return list.IsSelected(0) && list.IsSelected(middle); }, 10000));
  std::printf("[ bench    ] Ctrl+A: %.1f ms\n", MillisecondsSince(start));
  const size_t top = list.TopRow();
  start = Now();
  ClickAt(list.OnRow(top + 2, 20));
  ASSERT_TRUE(WaitUntil([&] { return !list.IsSelected(top + 1) && list.IsSelected(top + 2); }, 10000));
  std::printf("[ bench    ] a click after Ctrl+A: %.1f ms\n", MillisecondsSince(start));
  EXPECT_FALSE(list.IsSelected(0));
  start = Now();
  PressKeyWith(VK_SHIFT, VK_HOME);
  ASSERT_TRUE(WaitUntil([&] { return list.IsSelected(0) && list.TopRow() == 0; }, 10000));
  std::printf("[ bench    ] Shift+Home (%zu rows chosen): %.1f ms\n", top + 3, MillisecondsSince(start));
  EXPECT_TRUE(list.IsSelected(top + 2));
  EXPECT_FALSE(list.IsSelected(top + 3));

  const auto scrolled = MemoryOf(App().ProcessId());
  std::printf("[ bench    ] memory after scrolling:   %.1f MB private, %.1f MB working set\n", scrolled.first,
              scrolled.second);
  CloseComparison(window);
}

}  // namespace
}  // namespace e2e
