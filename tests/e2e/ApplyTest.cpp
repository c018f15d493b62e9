// Patch files applied from the main window: dropped onto it or chosen through its system menu, the apply
// window's statuses on a real DLL, the backup before the apply, the questions and the failures, and a
// large target on the worker with its progress and cancel. The patched DLL is loaded to show that its code
// now takes the other path.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "MenuFixture.h"
#include "PngWriter.h"
#include "WhichPathDll.h"
#include "core/Sha256.h"
#include "support/TestFiles.h"
#include "win32/Win32FileSystem.h"

namespace e2e {
namespace {

constexpr char kApplyCaption[] = "应用补丁 fix.1337 → patchme.dll";
constexpr char kDifCaption[] = "应用补丁 fix.DIF → patchme.dll";

// What WhichPath returns in the DLL at this path: 1 for the je as built, 2 for the jmp it is patched into.
int WhichPathOf(const std::string& path) {
  const TModule dll(LoadLibraryA(path.c_str()));
  if (!dll) return -1;
  const auto whichPath =
      reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(dll.Get(), "WhichPath")));
  return whichPath ? whichPath() : -1;
}

struct TPatchLine {
  uint32_t address;
  unsigned char older;
  unsigned char newer;
};

std::string X64dbgPatch(const std::string& module, const std::vector<TPatchLine>& lines) {
  std::string text = ">" + module + "\r\n";
  for (const TPatchLine& line : lines) {
    text += Hex(line.address, 8) + ":" + Hex(line.older, 2) + "->" + Hex(line.newer, 2) + "\r\n";
  }
  return text;
}

std::string IdaDif(const std::string& fileName, const std::vector<TPatchLine>& lines) {
  std::string text = "This difference file was created by IDA\r\n\r\n" + fileName + "\r\n";
  for (const TPatchLine& line : lines) {
    text += Hex(line.address, 8) + ": " + Hex(line.older, 2) + " " + Hex(line.newer, 2) + "\r\n";
  }
  return text;
}

// The line of the run at this RVA, or empty.
std::string RunLineAt(const std::string& text, uint32_t rva) {
  for (const std::string& line : LinesOf(text)) {
    if (line.find("RVA 0x" + Hex(rva, 8)) != std::string::npos) return line;
  }
  return "";
}

class ApplyTest : public MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    dll_ = WithCheckSum(ReadFileBytes(WindowsPathOf(WHICH_PATH_DLL)));
    WriteFileBytes(TargetPath(), dll_);
  }

  std::string PatchPath(const std::string& name) const { return Folder() + "\\" + name; }

  // Writes the patch file, drops it onto a bare spot of the main window and waits for the window with the
  // caption.
  HWND DropPatch(const std::string& name, const std::string& text, const std::string& caption) {
    WriteFileBytes(PatchPath(name), text);
    if (!App().DropFiles(OnForm(kBareForm), {PatchPath(name)})) return nullptr;
    return App().WaitForWindowWithText(caption, 20000);
  }

  static std::string ListTextOf(HWND window) {
    return ApplyTextOf(GetDlgItem(window, ApplyControlId::kMemo1),
                       GetDlgItem(window, ApplyControlId::kListView1));
  }
  static bool CanApply(HWND window) {
    return IsWindowEnabled(GetDlgItem(window, ApplyControlId::kButton1)) != FALSE;
  }

  // Its close button is IDCANCEL, as the comparison window's is.
  void CloseApplyWindow(HWND window) { CloseComparison(window); }

  uint32_t patchPoint_ = ExportRva("PatchPoint");
  std::string dll_;
};

TEST_F(ApplyTest, DroppedPatchTurnsTheJeIntoJmpAfterABackupAndTheDllThenTakesTheOtherPath) {
  LaunchOnTarget();
  const HWND window =
      DropPatch("fix.1337", X64dbgPatch("patchme.dll", {{patchPoint_, 0x74, 0xEB}}), kApplyCaption);
  ASSERT_NE(window, nullptr) << "no apply window";
  const std::pair<int, const char*> buttons[] = {{ApplyControlId::kButton1, "应用(&A)"},
                                                 {ApplyControlId::kButton2, "复制(&C)"},
                                                 {ApplyControlId::kButton3, "关闭"}};
  for (const auto& [id, text] : buttons) EXPECT_EQ(TextOf(GetDlgItem(window, id)), text);
  const std::string line = RunLineAt(ListTextOf(window), patchPoint_);
  EXPECT_TRUE(EndsWith(line, "74 → EB  可应用")) << ListTextOf(window);
  EXPECT_NE(ListTextOf(window).find(TargetPath()), std::string::npos) << ListTextOf(window);
  EXPECT_FALSE(IsWindowEnabled(App().MainWindow())) << "the apply window is not modal";
  ASSERT_TRUE(CanApply(window));

  SetWindowTextA(Memo1(), "");
  ClickButtonUntil(window, ApplyControlId::kButton1, "the click on 应用",
                   [&] { return PathExists(BackupFile("破解存档_1.dll")); });
  // The backup and its note line come first, the apply's line after it.
  const std::string notes = "破解存档_1.dll \r\n已应用补丁 fix.1337：1 处，1 字节\r\n";
  EXPECT_TRUE(WaitUntil([&] { return TextOf(Memo1()) == notes; }, 20000)) << TextOf(Memo1());
  EXPECT_EQ(ListItems(), std::vector<std::string>{"破解存档_1.dll"});
  EXPECT_EQ(TextOf(Edit2()), "1");
  EXPECT_EQ(FileBytesOf(BackupFile("破解存档_1.dll")), dll_);

  // The window shows the file as it now is: the run applied, nothing left to apply.
  EXPECT_TRUE(WaitUntil(
      [&] { return EndsWith(RunLineAt(ListTextOf(window), patchPoint_), "74 → EB  已应用"); }, 10000))
      << ListTextOf(window);
  EXPECT_FALSE(CanApply(window));
  CloseApplyWindow(window);

  // The je is a jmp, and the CheckSum is that of the bytes as they now are.
  std::string expected = dll_;
  expected[FileOffsetOfRva(dll_, patchPoint_)] = '\xEB';
  EXPECT_EQ(FileBytesOf(TargetPath()), WithCheckSum(expected));
  EXPECT_EQ(WhichPathOf(BackupFile("破解存档_1.dll")), 1);
  EXPECT_EQ(WhichPathOf(TargetPath()), 2);
}

// The README's screenshot comes from this fixture's test: a short folder keeps the target's path and hash in
// sight.
class ApplyScreenshotTest : public ApplyTest {
 protected:
  std::string FolderName() const override { return "apply"; }
};

TEST_F(ApplyScreenshotTest, EveryStatusIsShownAndTheRestIsAppliedOnlyAfterTheQuestionSaysYes) {
  const uint32_t pointer = ExportRva("RelocatedPointer");
  const auto pointerByte = static_cast<unsigned char>(dll_[FileOffsetOfRva(dll_, pointer)]);
  constexpr uint32_t kNowhere = 0x00F00000;
  LaunchOnTarget();
  // After the je (74 01) come ret (C3) and mov eax, 2 (B8 02 00 00 00).
  const HWND window = DropPatch("fix.1337",
                                X64dbgPatch("patchme.dll", {{patchPoint_, 0x74, 0xEB},
                                                            {patchPoint_ + 2, 0x90, 0xC3},
                                                            {patchPoint_ + 4, 0x00, 0x90},
                                                            {pointer, pointerByte, 0x00},
                                                            {kNowhere, 0x00, 0x90}}),
                                kApplyCaption);
  ASSERT_NE(window, nullptr) << "no apply window";
  const std::string text = ListTextOf(window);
  // The target's size and hash start under its path, as in the comparison's summary.
  ASSERT_GE(LinesOf(text).size(), 2u) << text;
  EXPECT_EQ(LinesOf(text)[0], "目标文件：" + TargetPath());
  EXPECT_EQ(LinesOf(text)[1],
            std::string(10, ' ') + std::to_string(dll_.size()) + " 字节，SHA-256 " + HexOf(Sha256Of(dll_)));
  EXPECT_TRUE(EndsWith(RunLineAt(text, patchPoint_), "  可应用")) << text;
  EXPECT_TRUE(EndsWith(RunLineAt(text, patchPoint_ + 2), "  已应用")) << text;
  EXPECT_TRUE(EndsWith(RunLineAt(text, patchPoint_ + 4), "  原值不符（文件中为 02）")) << text;
  EXPECT_TRUE(EndsWith(RunLineAt(text, pointer), "  可应用（与重定位项重叠）")) << text;
  EXPECT_TRUE(EndsWith(RunLineAt(text, kNowhere), "  文件中没有此地址")) << text;

  CreateDirectoryA(WindowsPathOf(SCREENSHOT_DIR).c_str(), nullptr);
  const RECT frame = ScreenRectOf(window);
  ASSERT_TRUE(WaitUntil([&] { return IsPainted(frame); }, 20000)) << "the window did not paint";
  EXPECT_TRUE(WritePng(WindowsPathOf(SCREENSHOT_DIR) + "\\screenshot-apply.png", frame.right - frame.left,
                       frame.bottom - frame.top, CaptureScreenRgb(frame)));

  // "No" leaves everything as it was: no backup, no note, the same bytes.
  SetWindowTextA(Memo1(), "");
  ClickButtonUntil(window, ApplyControlId::kButton1, "the click on 应用",
                   [&] { return IsWindowEnabled(window) == FALSE; });
  HWND question = WaitForQuestion(App());
  ASSERT_NE(question, nullptr) << "no question before a partial apply";
  EXPECT_EQ(TextOf(GetDlgItem(question, 0xFFFF)),
            "有 2 处不能应用（原值不符或文件中没有此地址），只应用其余 2 处吗？");
  EXPECT_EQ(TextOf(question), "Project1");
  AnswerQuestion(question, IDNO);
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(question); }, 10000));
  // The box's answer has been handled once the window behind it is enabled again.
  ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(window) != FALSE; }, 10000));
  EXPECT_TRUE(ListItems().empty());
  EXPECT_EQ(TextOf(Memo1()), "");
  EXPECT_EQ(FileBytesOf(TargetPath()), dll_);

  ClickButtonUntil(window, ApplyControlId::kButton1, "the click on 应用",
                   [&] { return IsWindowEnabled(window) == FALSE; });
  question = WaitForQuestion(App());
  ASSERT_NE(question, nullptr);
  AnswerQuestion(question, IDYES);
  EXPECT_TRUE(WaitUntil(
      [&] { return TextOf(Memo1()) == "破解存档_1.dll \r\n已应用补丁 fix.1337：2 处，2 字节\r\n"; }, 20000))
      << TextOf(Memo1());
  EXPECT_TRUE(
      WaitUntil([&] { return EndsWith(RunLineAt(ListTextOf(window), patchPoint_), "  已应用"); }, 10000));
  const std::string after = ListTextOf(window);
  EXPECT_TRUE(EndsWith(RunLineAt(after, pointer), "  已应用（与重定位项重叠）")) << after;
  EXPECT_TRUE(EndsWith(RunLineAt(after, patchPoint_ + 4), "  原值不符（文件中为 02）")) << after;
  EXPECT_FALSE(CanApply(window));
  CloseApplyWindow(window);

  std::string expected = dll_;
  expected[FileOffsetOfRva(dll_, patchPoint_)] = '\xEB';
  expected[FileOffsetOfRva(dll_, pointer)] = '\0';
  EXPECT_EQ(FileBytesOf(TargetPath()), WithCheckSum(expected));
  EXPECT_EQ(FileBytesOf(BackupFile("破解存档_1.dll")), dll_);
}

// Three applicable runs, checked at first, and one that cannot be applied, which has no box. Space on a
// selected row and a click on a box uncheck two; the context menu checks none, then all; only the checked run
// is written, after a question that counts the unchecked runs and the others apart.
TEST_F(ApplyTest, OnlyTheCheckedRunsAreAppliedAndSpaceAClickOnTheBoxAndTheMenuChangeThem) {
  constexpr uint32_t kNowhere = 0x00F00000;
  LaunchOnTarget();
  const HWND window = DropPatch("fix.1337",
                                X64dbgPatch("patchme.dll", {{patchPoint_, 0x74, 0xEB},
                                                            {patchPoint_ + 2, 0xC3, 0x90},
                                                            {patchPoint_ + 4, 0x02, 0x03},
                                                            {kNowhere, 0x00, 0x90}}),
                                kApplyCaption);
  ASSERT_NE(window, nullptr) << "no apply window";
  const HWND rows = GetDlgItem(window, ApplyControlId::kListView1);
  const TListViewReader list(rows);
  EXPECT_EQ(list.ColumnTitles(), (std::vector<std::string>{"状态", "文件偏移", "节", "RVA", "VA", "原值",
                                                           "新值", "文件中", "指令"}));
  ASSERT_EQ(list.RowCount(), 4u);
  EXPECT_EQ(list.TextAt(0, 0), "可应用");
  EXPECT_EQ(list.TextAt(0, 3), "0x" + Hex(patchPoint_, 8));
  EXPECT_EQ(list.TextAt(3, 0), "文件中没有此地址");
  const auto checks = [&] {
    std::vector<bool> checked;
    for (size_t row = 0; row < 4; ++row) checked.push_back(list.IsChecked(row));
    return checked;
  };
  EXPECT_EQ(checks(), (std::vector<bool>{true, true, true, false}));

  ClickAt(list.OnRow(1, 120));
  ASSERT_TRUE(WaitUntil([&] { return list.IsSelected(1); }, 5000));
  PressKey(VK_SPACE);
  EXPECT_TRUE(WaitUntil([&] { return checks() == std::vector<bool>{true, false, true, false}; }, 5000));
  ClickAt(list.OnRow(2, 10));
  EXPECT_TRUE(WaitUntil([&] { return checks() == std::vector<bool>{true, false, false, false}; }, 5000));
  // Space on the run without a box changes nothing; the Space after it, on the first row, shows it was taken.
  ClickAt(list.OnRow(3, 120));
  ASSERT_TRUE(WaitUntil([&] { return list.IsSelected(3); }, 5000));
  PressKey(VK_SPACE);
  PressKey(VK_UP, 3);
  PressKey(VK_SPACE);
  EXPECT_TRUE(WaitUntil([&] { return checks() == std::vector<bool>(4, false); }, 5000))
      << "a run that cannot be applied has no box";

  // 全不选 leaves nothing to apply; 全选 checks every applicable run again.
  const auto openMenu = [&] {
    RightClickAt(list.OnRow(0, 120));
    return App().WaitForPopupMenu(5000);
  };
  const auto chooseFromMenu = [&](char key) {
    ASSERT_NE(openMenu(), nullptr) << "no menu on the list";
    PressInMenu({static_cast<WORD>(key)}, std::string("item ") + key + " of the list's menu", openMenu);
  };
  chooseFromMenu('N');
  EXPECT_TRUE(WaitUntil([&] { return checks() == std::vector<bool>(4, false); }, 5000));
  EXPECT_FALSE(CanApply(window));
  chooseFromMenu('A');
  EXPECT_TRUE(WaitUntil([&] { return checks() == std::vector<bool>{true, true, true, false}; }, 5000));
  EXPECT_TRUE(CanApply(window));
  ClickAt(list.OnRow(1, 10));
  EXPECT_TRUE(WaitUntil([&] { return checks() == std::vector<bool>{true, false, true, false}; }, 5000));
  ClickAt(list.OnRow(2, 10));
  EXPECT_TRUE(WaitUntil([&] { return checks() == std::vector<bool>{true, false, false, false}; }, 5000));

  SetWindowTextA(Memo1(), "");
  ClickButton(window, ApplyControlId::kButton1);
  const HWND question = WaitForQuestion(App());
  ASSERT_NE(question, nullptr) << "no question before a partial apply";
  EXPECT_EQ(TextOf(GetDlgItem(question, 0xFFFF)),
            "有 2 处未勾选，1 处不能应用（原值不符或文件中没有此地址），只应用勾选的 1 处吗？");
  PostMessageA(question, WM_COMMAND, IDYES, 0);
  EXPECT_TRUE(WaitUntil(
      [&] { return TextOf(Memo1()) == "破解存档_1.dll \r\n已应用补丁 fix.1337：1 处，1 字节\r\n"; }, 20000))
      << TextOf(Memo1());
  EXPECT_TRUE(WaitUntil(
      [&] { return EndsWith(RunLineAt(ListTextOf(window), patchPoint_), "74 → EB  已应用"); }, 10000))
      << ListTextOf(window);
  EXPECT_TRUE(EndsWith(RunLineAt(ListTextOf(window), patchPoint_ + 2), "  可应用")) << ListTextOf(window);
  CloseApplyWindow(window);
  std::string expected = dll_;
  expected[FileOffsetOfRva(dll_, patchPoint_)] = '\xEB';
  EXPECT_EQ(FileBytesOf(TargetPath()), WithCheckSum(expected));
}

TEST_F(ApplyTest, AnyOtherDroppedFileBecomesTheTargetAndADifIsAppliedByFileOffset) {
  Launch();
  WriteFileBytes(TargetPath(), TargetBytes());
  const std::string other = Folder() + "\\other.bin";
  WriteFileBytes(other, "other");
  ASSERT_TRUE(App().DropFiles(OnForm(kBareForm), {other}));
  EXPECT_TRUE(WaitUntil([&] { return TextOf(Edit1()) == other; }, 10000)) << TextOf(Edit1());
  // Of several files the first is taken, wherever on the window they are dropped.
  ASSERT_TRUE(App().DropFiles(CentreOf(ScreenRectOf(Memo2())), {TargetPath(), other}));
  EXPECT_TRUE(WaitUntil([&] { return TextOf(Edit1()) == TargetPath(); }, 10000)) << TextOf(Edit1());
  EXPECT_TRUE(ListItems().empty());

  // The extension is told in either case.
  const auto older = static_cast<unsigned char>(TargetBytes()[0x10]);
  const HWND window =
      DropPatch("fix.DIF", IdaDif("patchme.dll", {{0x10, older, 0xEB}, {5000, 0x00, 0x90}}), kDifCaption);
  ASSERT_NE(window, nullptr) << "no apply window";
  const std::vector<std::string> lines = LinesOf(ListTextOf(window));
  const auto lineWith = [&](const std::string& part) {
    for (const std::string& line : lines)
      if (line.find(part) != std::string::npos) return line;
    return std::string();
  };
  EXPECT_TRUE(EndsWith(lineWith("0x00000010"), Hex(older, 2) + " → EB  可应用")) << ListTextOf(window);
  EXPECT_TRUE(EndsWith(lineWith("0x00001388"), "  文件中没有此地址")) << ListTextOf(window);
  ClickButtonUntil(window, ApplyControlId::kButton1, "the click on 应用",
                   [&] { return IsWindowEnabled(window) == FALSE; });
  const HWND question = WaitForQuestion(App());
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(TextOf(GetDlgItem(question, 0xFFFF)),
            "有 1 处不能应用（原值不符或文件中没有此地址），只应用其余 1 处吗？");
  AnswerQuestion(question, IDYES);
  std::string expected = TargetBytes();
  expected[0x10] = '\xEB';
  // The window planned afresh shows the apply done; polling the file before would hold it open against the
  // program's rename, which Wine then refuses.
  EXPECT_TRUE(WaitUntil([&] { return !CanApply(window); }, 20000));
  EXPECT_EQ(FileBytesOf(TargetPath()), expected);
  CloseApplyWindow(window);
  EXPECT_EQ(ListItems(), std::vector<std::string>{"破解存档_1.dll"});
  EXPECT_EQ(FileBytesOf(BackupFile("破解存档_1.dll")), TargetBytes());
}

TEST_F(ApplyTest, SystemMenuItemBelowTheStandardOnesAsksForThePatchFileInTheOpenDialog) {
  LaunchOnTarget();
  WriteFileBytes(PatchPath("fix.1337"), X64dbgPatch("patchme.dll", {{patchPoint_, 0x74, 0xEB}}));
  struct TMenuCase {
    const char* name;
    std::vector<WORD> keys;
  };
  const TMenuCase cases[] = {{"its key", {'P'}}, {"the last item", {VK_UP, VK_RETURN}}};
  const auto dialogShows = [&] { return App().WaitForFileDialog(0) != nullptr; };
  for (const TMenuCase& item : cases) {
    // The main window must have the keyboard again (the apply window of the case before has just closed).
    SettleInput();
    const HWND menu = OpenSystemMenu();
    ASSERT_NE(menu, nullptr) << "Alt+Space opened no system menu";
    PressInMenu(
        item.keys, item.name, [&] { return OpenSystemMenu(); }, dialogShows);
    const HWND dialog = App().WaitForFileDialog(10000);
    ASSERT_NE(dialog, nullptr) << item.name << " opened no Open dialog";
    ASSERT_TRUE(SaveAs(dialog, PatchPath("fix.1337")));
    const HWND window = App().WaitForWindowWithText(kApplyCaption, 20000);
    ASSERT_NE(window, nullptr) << item.name << ": no apply window";
    EXPECT_TRUE(EndsWith(RunLineAt(ListTextOf(window), patchPoint_), "  可应用"));
    CloseApplyWindow(window);
  }

  // Cancelled, the dialog leaves nothing behind.
  SettleInput();
  ASSERT_NE(OpenSystemMenu(), nullptr);
  PressInMenu(
      {'P'}, "its key", [&] { return OpenSystemMenu(); }, dialogShows);
  const HWND dialog = App().WaitForFileDialog(10000);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(TakeKeyboard(dialog)) << App().InputState();
  PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }, 10000));
  SettleInput();
  EXPECT_TRUE(App().OtherVisibleWindows().empty());
  EXPECT_EQ(FileBytesOf(TargetPath()), dll_);
}

TEST_F(ApplyTest, FailedBackupStopsTheApplyAndAHeldTargetShowsTheSystemsCauseAndKeepsItsBytes) {
  LaunchOnTarget();
  const HWND window =
      DropPatch("fix.1337", X64dbgPatch("patchme.dll", {{patchPoint_, 0x74, 0xEB}}), kApplyCaption);
  ASSERT_NE(window, nullptr) << "no apply window";
  SetWindowTextA(Memo1(), "");
  // A counter that is no number stops the backup with its usual message, and nothing is applied.
  SetWindowTextA(Edit2(), "abc");
  ClickButtonUntil(window, ApplyControlId::kButton1, "the click on 应用",
                   [&] { return IsWindowEnabled(window) == FALSE; });
  ExpectErrorBox("'abc' is not a valid integer value.");
  ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(window) != FALSE; }, 10000));
  EXPECT_EQ(FileBytesOf(TargetPath()), dll_);
  EXPECT_TRUE(ListItems().empty());
  EXPECT_EQ(TextOf(Memo1()), "");
  SetWindowTextA(Edit2(), "0");
  {
    const TFileHolder holder(TargetPath(), GENERIC_READ, FILE_SHARE_READ);
    ClickButtonUntil(window, ApplyControlId::kButton1, "the click on 应用",
                     [&] { return PathExists(BackupFile("破解存档_1.dll")); });
    ASSERT_NO_FATAL_FAILURE(ExpectHeldFileError(TargetPath()));
  }
  EXPECT_EQ(FileBytesOf(TargetPath()), dll_);
  EXPECT_EQ(ListItems(), std::vector<std::string>{"破解存档_1.dll"});
  EXPECT_EQ(FileBytesOf(BackupFile("破解存档_1.dll")), dll_);
  EXPECT_EQ(TextOf(Memo1()), "破解存档_1.dll \r\n");
  EXPECT_EQ(NamesIn(Folder()),
            (std::set<std::string>{"Project1.exe", "patchme.dll", "fix.1337", kBackupFolderName}));
  // Nothing was applied, so the run still can be.
  EXPECT_TRUE(EndsWith(RunLineAt(ListTextOf(window), patchPoint_), "  可应用"));
  EXPECT_TRUE(CanApply(window));
  CloseApplyWindow(window);
}

TEST_F(ApplyTest, PatchForAnotherModuleAsksFirstOneForSeveralListsThemAndNoPatchFileIsAnError) {
  LaunchOnTarget();
  // The module's name is compared as Windows compares file names.
  HWND window = DropPatch("upper.1337", X64dbgPatch("PATCHME.DLL", {{patchPoint_, 0x74, 0xEB}}),
                          "应用补丁 upper.1337 → patchme.dll");
  ASSERT_NE(window, nullptr) << "the module in upper case was not taken for the target";
  CloseApplyWindow(window);

  WriteFileBytes(PatchPath("other.1337"), X64dbgPatch("other.dll", {{patchPoint_, 0x74, 0xEB}}));
  for (const int answer : {IDNO, IDYES}) {
    ASSERT_TRUE(App().DropFiles(OnForm(kBareForm), {PatchPath("other.1337")}));
    const HWND question = WaitForQuestion(App());
    ASSERT_NE(question, nullptr) << "no question for another module";
    EXPECT_EQ(
        TextOf(GetDlgItem(question, 0xFFFF)),
        "补丁文件 other.1337 是 other.dll 的补丁，不是 patchme.dll 的。\r\n仍然把它应用到 patchme.dll 吗？");
    AnswerQuestion(question, answer);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(question); }, 10000));
  }
  window = App().WaitForWindowWithText("应用补丁 other.1337 → patchme.dll", 20000);
  ASSERT_NE(window, nullptr) << "Yes opened no apply window";
  CloseApplyWindow(window);

  WriteFileBytes(PatchPath("two.1337"),
                 X64dbgPatch("a.dll", {{0x1000, 0x74, 0xEB}}) + X64dbgPatch("b.dll", {{0x1000, 0x74, 0xEB}}));
  ASSERT_TRUE(App().DropFiles(OnForm(kBareForm), {PatchPath("two.1337")}));
  const HWND box = App().WaitForWindowWithText("Project1", 10000);
  ASSERT_NE(box, nullptr) << "no box listing the modules";
  std::string boxText;
  for (const TChild& child : ChildrenOf(box)) boxText += child.text;
  EXPECT_NE(
      boxText.find("补丁文件 two.1337 中没有 patchme.dll 的补丁，它修改的是这些模块：\r\na.dll\r\nb.dll"),
      std::string::npos)
      << boxText;
  EXPECT_TRUE(AnswerDialogWithKey(box, VK_RETURN));

  WriteFileBytes(PatchPath("bad.1337"), "no patch at all\r\n");
  ASSERT_TRUE(App().DropFiles(OnForm(kBareForm), {PatchPath("bad.1337")}));
  const HWND error = App().WaitForWindowWithText("Project1", 10000);
  ASSERT_NE(error, nullptr) << "no error for a file that is no patch file";
  const std::string message = TextOf(GetDlgItem(error, 0xFFFF));
  EXPECT_NE(message.find("bad.1337"), std::string::npos) << message;
  EXPECT_TRUE(AnswerDialogWithKey(error, VK_RETURN));
  SettleInput();
  EXPECT_TRUE(App().OtherVisibleWindows().empty());
  EXPECT_TRUE(ListItems().empty());
  EXPECT_EQ(FileBytesOf(TargetPath()), dll_);
}

TEST_F(ApplyTest, DropOntoTheMainWindowWhileTheApplyWindowIsUpIsRefused) {
  LaunchOnTarget();
  const HWND window =
      DropPatch("fix.1337", X64dbgPatch("patchme.dll", {{patchPoint_, 0x74, 0xEB}}), kApplyCaption);
  ASSERT_NE(window, nullptr) << "no apply window";
  // Above the apply window, on the main window's label of the list.
  const POINT uncovered = OnForm({20, 10});
  ASSERT_LT(uncovered.y, ScreenRectOf(window).top);
  const std::string other = Folder() + "\\other.bin";
  WriteFileBytes(other, "other");
  ASSERT_TRUE(App().DropFiles(uncovered, {other}));
  ASSERT_TRUE(App().DropFiles(uncovered, {PatchPath("fix.1337")}));
  ASSERT_TRUE(HandledPostedMessages(GetDlgItem(window, ApplyControlId::kMemo1)))
      << "the drops were not handled";
  EXPECT_EQ(App().OtherVisibleWindows(), std::vector<HWND>{window});
  CloseApplyWindow(window);
  SettleInput();
  EXPECT_EQ(TextOf(Edit1()), TargetPath());
  EXPECT_TRUE(App().OtherVisibleWindows().empty());
}

// Both long tasks run behind the progress window, and Esc queued behind what starts them reaches it as soon
// as it is up. Had the apply run on the window's own thread, Esc would reach the apply window after it and
// close it, the run applied.
TEST_F(ApplyTest, LargeTargetIsPlannedAndAppliedOnTheWorkerWhoseCancelLeavesTheTargetAsItWas) {
  // The DLL with 40 MB of overlay after it, which the CheckSum covers too.
  std::string large = dll_;
  large.resize(40u << 20);
  for (size_t i = dll_.size(); i < large.size(); i += 4096) large[i] = static_cast<char>(i >> 12);
  large = WithCheckSum(large);
  WriteFileBytes(TargetPath(), large);
  TWorkerHold hold;
  LaunchOnTarget();
  WriteFileBytes(PatchPath("fix.1337"), X64dbgPatch("patchme.dll", {{patchPoint_, 0x74, 0xEB}}));

  hold.Arm();
  ASSERT_TRUE(App().DropFiles(OnForm(kBareForm), {PatchPath("fix.1337")}));
  CancelWithEscAndExpectNoWindow(hold, "plan");

  const HWND window =
      DropPatch("fix.1337", X64dbgPatch("patchme.dll", {{patchPoint_, 0x74, 0xEB}}), kApplyCaption);
  ASSERT_NE(window, nullptr) << "no apply window";
  SetWindowTextA(Memo1(), "");
  // The apply stops before the target is replaced, after the backup.
  hold.Arm();
  ClickButtonUntil(window, ApplyControlId::kButton1, "the click on 应用",
                   [&] { return PathExists(BackupFile("破解存档_1.dll")); });
  ASSERT_NO_FATAL_FAILURE(CancelHeldTaskWithEsc(hold, "apply"));
  ASSERT_TRUE(WaitUntil([&] { return TextOf(Edit2()) == "1"; }, 20000)) << "no backup";
  ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(window) != FALSE; }, 60000)) << "the apply did not end";
  EXPECT_TRUE(WaitUntil([&] { return App().OtherVisibleWindows() == std::vector<HWND>{window}; }, 10000));
  EXPECT_EQ(HashOfFile(TargetPath()), HashOfBytes(large)) << "the cancelled apply changed the target";
  EXPECT_EQ(NamesIn(Folder()),
            (std::set<std::string>{"Project1.exe", "patchme.dll", "fix.1337", kBackupFolderName}));
  EXPECT_EQ(TextOf(Memo1()), "破解存档_1.dll \r\n");
  EXPECT_TRUE(CanApply(window));

  // Left to run, it ends with the run applied.
  ClickButtonUntil(window, ApplyControlId::kButton1, "the click on 应用",
                   [&] { return PathExists(BackupFile("破解存档_2.dll")); });
  EXPECT_TRUE(
      WaitUntil([&] { return EndsWith(RunLineAt(ListTextOf(window), patchPoint_), "  已应用"); }, 60000))
      << ListTextOf(window);
  EXPECT_EQ(TextOf(Memo1()), "破解存档_1.dll \r\n破解存档_2.dll \r\n已应用补丁 fix.1337：1 处，1 字节\r\n");
  CloseApplyWindow(window);
  large[FileOffsetOfRva(dll_, patchPoint_)] = '\xEB';
  EXPECT_EQ(HashOfFile(TargetPath()), HashOfBytes(WithCheckSum(large)));
}

TEST_F(ApplyTest, ManyRunsAreAllListedAndCopiedInFull) {
  std::string target(30000, '\0');
  for (size_t i = 0; i < target.size(); ++i) target[i] = static_cast<char>(i % 251);
  WriteFileBytes(TargetPath(), target);
  LaunchOnTarget();
  std::vector<TPatchLine> lines;
  for (uint32_t at = 0; at < target.size(); at += 2) {
    const auto older = static_cast<unsigned char>(target[at]);
    lines.push_back({at, older, static_cast<unsigned char>(~older)});
  }
  const HWND window = DropPatch("many.dif", IdaDif("patchme.dll", lines), "应用补丁 many.dif → patchme.dll");
  ASSERT_NE(window, nullptr) << "no apply window";
  const std::vector<std::string> shown = LinesOf(ListTextOf(window));
  ASSERT_GT(shown.size(), 15000u);
  EXPECT_NE(shown.back().find("文件偏移 0x0000752E"), std::string::npos) << shown.back();

  PutTestTextOnClipboard("before");
  ClickButtonUntil(window, ApplyControlId::kButton2, "the click on 复制",
                   [&] { return ClipboardAnsiText() != "before"; });
  ASSERT_TRUE(WaitUntil([&] { return ClipboardAnsiText() != "before"; }, 20000));
  const std::string copied = ClipboardAnsiText().value_or("");
  const std::vector<std::string> copiedLines = LinesOf(copied);
  ASSERT_EQ(copiedLines.size(), shown.size() + 1) << "every run, each line ended by CR LF";
  EXPECT_EQ(copiedLines[shown.size() - 1], shown.back());
  EXPECT_NE(copiedLines[copiedLines.size() - 2].find("文件偏移 0x0000752E"), std::string::npos);
  EXPECT_EQ(copiedLines.back(), "");
  EXPECT_EQ(ClipboardUnicodeText(), WideOf(copied));
  CloseApplyWindow(window);
}

}  // namespace
}  // namespace e2e
