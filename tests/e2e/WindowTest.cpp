// The main window driven by real clicks and keys: backups, restores, deletions, the selection message,
// the error display, the status pictures, the spin control and the hints.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "AppFixture.h"
#include "PngWriter.h"

namespace e2e {
namespace {

// Runs the program as a separate process, sends it mouse and keyboard input, and compares its
// controls and the files on disk with what the action should leave. Notes or files needed at the
// start are laid out before the launch; then a test acts, waits for the visible effect and checks
// the rest. The waits matter because the program handles input in its own time, and where nothing
// should happen the input is left to settle before the check.
const std::vector<std::string> kHelpLines = {
    "      本程序为解决破解过程中遇到的某些DLL",
    "文件无法一次性修改成功而设计自动创建备份",
    "副本并把备注信息写入【C:\\破解备注.txt】",
    "        您可以把它放到OllyDBG的工具菜单中 ",
    "方便调用。最后助你们享受破解过程，好好",
    "渡过你在Ostrevel的每一天，这样生活才能",
    "更有质量。",
    "   ",
    "使用说明：",
    "使用时请点选左侧列表，执行相应操作。",
    "",
    "",
    "作者：Veltram",
    "生产日期：2018-7-30",
};

// Splits at CR LF and leaves a lone CR or LF inside its line. The rest after the last break is
// added too, even when empty: "a\r\nb\r\n" gives "a", "b" and "", and an empty text gives one
// empty line.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

std::string NoteLine(const std::string& name) { return name + " \r\n"; }

struct TToolSearch {
  DWORD processId;
  HWND found;
};

BOOL CALLBACK FindHintControl(HWND window, LPARAM context) {
  auto& search = *reinterpret_cast<TToolSearch*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // Other programs have tooltip windows too, so the class alone is not enough.
  if (owner == search.processId && ClassOf(window) == TOOLTIPS_CLASSA) search.found = window;
  return search.found ? FALSE : TRUE;
}

// The delay before a hint shows, as the program's hint control holds it; 0 when it has none.
DWORD HintDelayOf(const TApp& app) {
  TToolSearch search{app.ProcessId(), nullptr};
  EnumWindows(FindHintControl, reinterpret_cast<LPARAM>(&search));
  // The message carries plain numbers and no pointers, so it can be sent to a window of another
  // process.
  return search.found ? static_cast<DWORD>(SendMessageA(search.found, TTM_GETDELAYTIME, TTDT_INITIAL, 0)) : 0;
}

class WindowTest : public AppTest {
 protected:
  // Clicks into the field, once more should it not take the focus.
  void ClickInto(HWND field) {
    SendStep(
        "the click into " + ClassOf(field), [&] { ClickAt(CentreOf(ScreenRectOf(field))); },
        [&] { return App().FocusedWindow() == field; });
  }
};

TEST_F(WindowTest, StartsWithTheDefaultsTheHelpTextAndTheNormalisedNotes) {
  // The notes mix a lone LF, a CR LF and a lone CR. The box must show each as one CR LF, so the
  // pair that is already right must not be doubled.
  SetNotes("第一行\n第二行\r\n第三行\rend\r\n");
  Launch();

  EXPECT_EQ(TextOf(Edit1()), "B:\\DU6\\6.2.0.128\\chrome.dll");
  EXPECT_EQ(TextOf(Edit2()), "0");
  EXPECT_TRUE(ListItems().empty());
  EXPECT_EQ(TextOf(Memo1()), "第一行\r\n第二行\r\n第三行\r\nend\r\n");

  std::vector<std::string> help = LinesOf(TextOf(Memo2()));
  // A help text ending in a line break splits into 15 entries, the last one empty, against the 14
  // expected; that one extra is accepted.
  if (help.size() == kHelpLines.size() + 1 && help.back().empty()) help.pop_back();  // a closing line break
  EXPECT_EQ(help, kHelpLines);
  EXPECT_EQ(TextOf(App().MainWindow()), "《Quorlen》Ver2.0");
  const RECT frame = ScreenRectOf(App().MainWindow());
  EXPECT_EQ(frame.left, 262);
  EXPECT_EQ(frame.top, 65);
  EXPECT_EQ(frame.right - frame.left, 642);
  EXPECT_EQ(frame.bottom - frame.top, 461);
}

TEST_F(WindowTest, ThreeClicksMakeThreeNumberedCopiesListedAndNotedAtTheCaret) {
  // With "A" at 0, CR at 1 and LF at 2, "B" is at 3, so the selection from 3 to 4 below covers
  // just "B".
  SetNotes("A\r\nB");
  LaunchOnTarget();
  // The caret before "B" with "B" selected: the lines go in before it and "B" stays.
  SendMessageA(Memo1(), EM_SETSEL, 3, 4);

  MakeBackup("1");
  MakeBackup("2");
  MakeBackup("3");

  EXPECT_EQ(TextOf(Edit2()), "3");
  EXPECT_EQ(ListItems(), (std::vector<std::string>{"破解存档_1.dll", "破解存档_2.dll", "破解存档_3.dll"}));
  // The lines stand in the order of the clicks, so the caret must move past each inserted line; if
  // it stayed put, number 3 would come first.
  EXPECT_EQ(TextOf(Memo1()), "A\r\n" + NoteLine("破解存档_1.dll") + NoteLine("破解存档_2.dll") +
                                 NoteLine("破解存档_3.dll") + "B");
  for (const char* name : {"破解存档_1.dll", "破解存档_2.dll", "破解存档_3.dll"}) {
    EXPECT_EQ(FileBytesOf(BackupFile(name)), TargetBytes()) << name;
  }

  // The screenshot shows the window alone, without a hint over it.
  MoveMouseTo(OnForm(kBareForm));
  ASSERT_TRUE(WaitUntil([&] { return App().OtherVisibleWindows().empty(); }, 5000));
  const RECT frame = ScreenRectOf(App().MainWindow());
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  CreateDirectoryA(WindowsPathOf(SCREENSHOT_DIR).c_str(), nullptr);
  const std::string screenshot = WindowsPathOf(SCREENSHOT_DIR) + "\\screenshot.png";
  EXPECT_TRUE(WritePng(screenshot, width, height, CaptureScreenRgb(frame))) << screenshot;
}

TEST_F(WindowTest, DoubleClickMakesOneBackup) {
  LaunchOnTarget();
  DoubleClickAt(OnForm(kImage1.ClientCentre()));
  // The counter reads "1" as soon as the first backup is made, and a second could still follow.
  // Settling the input afterwards gives a wrong second one time to show up.
  ASSERT_TRUE(WaitUntil([&] { return TextOf(Edit2()) == "1"; }, 5000));
  SettleInput();

  EXPECT_EQ(TextOf(Edit2()), "1");
  EXPECT_EQ(ListItems(), std::vector<std::string>{"破解存档_1.dll"});
  EXPECT_FALSE(IsFile(BackupFile("破解存档_2.dll")));
}

TEST_F(WindowTest, OnlyALeftPressAndReleaseBothOverThePictureClickIt) {
  LaunchOnTarget();
  const POINT picture = OnForm(kImage1.ClientCentre());

  // Three incomplete clicks follow: the right button, a left press on the picture released off it,
  // and a left press off the picture released on it. Input settles after each, so one gesture is
  // done with before the next starts.
  RightClickAt(picture);
  SettleInput();
  PressLeftAt(picture);
  MoveMouseTo(OnForm(kBareForm));
  ReleaseLeftAt(OnForm(kBareForm));
  SettleInput();
  PressLeftAt(OnForm(kBareForm));
  MoveMouseTo(picture);
  ReleaseLeftAt(picture);
  SettleInput();

  EXPECT_EQ(TextOf(Edit2()), "0");
  EXPECT_TRUE(ListItems().empty());
  EXPECT_FALSE(IsFolder(BackupFolder()));
}

TEST_F(WindowTest, TypedCounterThatIsNoNumberShowsTheConversionErrorAndChangesNothing) {
  SetNotes("notes");
  LaunchOnTarget();
  ClickInto(Edit2());
  ASSERT_TRUE(WaitUntil([&] { return App().FocusedWindow() == Edit2(); }, 5000));
  PressKey(VK_END);
  // The field holds "0", so the first Backspace empties it and the other two find nothing to
  // delete.
  PressKey(VK_BACK, 3);
  TypeText("abc");
  ASSERT_TRUE(WaitUntil([&] { return TextOf(Edit2()) == "abc"; }, 5000)) << TextOf(Edit2());

  ClickPictureForBox(kImage1);
  ExpectErrorBox("'abc' is not a valid integer value.");

  EXPECT_EQ(TextOf(Edit2()), "abc");
  EXPECT_TRUE(ListItems().empty());
  EXPECT_EQ(TextOf(Memo1()), "notes");
  EXPECT_FALSE(IsFile(BackupFile("破解存档_1.dll")));
}

TEST_F(WindowTest, MissingTargetShowsAnErrorAndLeavesCounterAndListAlone) {
  LaunchOnTarget();
  const std::string missing = Folder() + "\\missing.dll";
  SetWindowTextA(Edit1(), missing.c_str());

  ClickPictureForBox(kImage1);
  HWND box = App().WaitForWindowWithText("Project1", 5000);
  ASSERT_NE(box, nullptr);
  EXPECT_NE(TextOf(GetDlgItem(box, 0xFFFF)).find(missing), std::string::npos)
      << TextOf(GetDlgItem(box, 0xFFFF));
  EXPECT_TRUE(AnswerDialogWithKey(box, VK_RETURN));

  EXPECT_EQ(TextOf(Edit2()), "0");
  EXPECT_TRUE(ListItems().empty());
  EXPECT_EQ(TextOf(Memo1()), "");
}

TEST_F(WindowTest, BackupSkipsANumberWhoseFileExistsAndShowsTheNumberUsed) {
  CreateDirectoryA(BackupFolder().c_str(), nullptr);
  WriteFileBytes(BackupFile("破解存档_1.dll"), "an earlier run's backup");
  LaunchOnTarget();

  // The counter starts at 0 and number 1 is taken by the file written above, so the backup gets
  // number 2.
  MakeBackup("2");

  EXPECT_EQ(ListItems(), std::vector<std::string>{"破解存档_2.dll"});
  EXPECT_EQ(TextOf(Memo1()), NoteLine("破解存档_2.dll"));
  EXPECT_EQ(FileBytesOf(BackupFile("破解存档_1.dll")), "an earlier run's backup");
  EXPECT_EQ(FileBytesOf(BackupFile("破解存档_2.dll")), TargetBytes());
}

TEST_F(WindowTest, RestorePutsTheSelectedBackupBackOverTheTarget) {
  LaunchOnTarget();
  MakeBackup("1");
  // The target must differ from the backup before the restore, or the comparison with TargetBytes
  // would hold even if nothing were copied.
  WriteFileBytes(TargetPath(), "a patch that went wrong");
  SelectEntry(0);

  ClickPictureUntil(kImage5, "the click on Image5", [&] { return ListItems().empty(); });
  ASSERT_TRUE(WaitUntil([&] { return ListItems().empty(); }, 5000));

  EXPECT_EQ(FileBytesOf(TargetPath()), TargetBytes());
  EXPECT_FALSE(IsFile(BackupFile("破解存档_1.dll")));
  EXPECT_EQ(TextOf(Edit2()), "1");
}

TEST_F(WindowTest, RestoreAndDeleteWithoutSelectionShowTheSelectionMessage) {
  LaunchOnTarget();
  MakeBackup("1");

  ClickPictureForBox(kImage5);
  HWND dialog = ExpectSelectionMessage();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(AnswerDialogWithKey(dialog, VK_RETURN));

  ClickPictureForBox(kImage4);
  dialog = ExpectSelectionMessage();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(AnswerDialogWithKey(dialog, VK_ESCAPE));

  EXPECT_EQ(ListItems(), std::vector<std::string>{"破解存档_1.dll"});
  EXPECT_EQ(FileBytesOf(BackupFile("破解存档_1.dll")), TargetBytes());
  EXPECT_EQ(FileBytesOf(TargetPath()), TargetBytes());
}

TEST_F(WindowTest, DeleteRemovesOnlyTheSelectedBackupAndLeavesNoSelection) {
  LaunchOnTarget();
  MakeBackup("1");
  MakeBackup("2");
  SelectEntry(1);

  ClickPictureUntil(kImage4, "the click on Image4", [&] { return ListItems().size() == 1; });
  ASSERT_TRUE(WaitUntil([&] { return ListItems().size() == 1; }, 5000));

  EXPECT_EQ(ListItems(), std::vector<std::string>{"破解存档_1.dll"});
  EXPECT_FALSE(IsFile(BackupFile("破解存档_2.dll")));
  EXPECT_EQ(FileBytesOf(BackupFile("破解存档_1.dll")), TargetBytes());

  // With one entry left, another click on delete must ask for a selection; had the selection
  // passed to the remaining entry, that click would delete it.
  ClickPictureForBox(kImage4);
  HWND dialog = ExpectSelectionMessage();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(AnswerDialogWithKey(dialog, VK_ESCAPE));
  EXPECT_EQ(ListItems(), std::vector<std::string>{"破解存档_1.dll"});
}

TEST_F(WindowTest, DeleteAllRemovesTheWholeFolderWithOrWithoutSelection) {
  LaunchOnTarget();
  MakeBackup("1");
  MakeBackup("2");
  // This file is on disk but not in the list, so deleting just the listed backups would leave it,
  // and the folder, behind.
  WriteFileBytes(BackupFile("破解存档_9.dll"), "from an earlier run");
  SelectEntry(0);

  ClickPictureUntil(kImage6, "the click on Image6", [&] { return ListItems().empty(); });
  ASSERT_TRUE(WaitUntil([&] { return ListItems().empty(); }, 5000));
  EXPECT_TRUE(WaitUntil([&] { return !IsFolder(BackupFolder()); }, 10000));

  MakeBackup("3");
  ClickPictureUntil(kImage6, "the click on Image6", [&] { return ListItems().empty(); });
  ASSERT_TRUE(WaitUntil([&] { return ListItems().empty(); }, 5000));
  EXPECT_TRUE(WaitUntil([&] { return !IsFolder(BackupFolder()); }, 10000));
  SettleInput();
  EXPECT_EQ(App().WindowWithText("Project1"), nullptr) << "delete all asked or reported something";
  EXPECT_EQ(FileBytesOf(TargetPath()), TargetBytes());
}

// One channel must lead both others by a margin: (40, 160, 60) is green as 160 exceeds 90 and 110,
// while white and grey, with equal channels, are neither green nor red.
bool IsGreen(TColour c) { return c.green > c.red + 50 && c.green > c.blue + 50; }
bool IsRed(TColour c) { return c.red > c.green + 80 && c.red > c.blue + 80; }

// The taskbar shows the application title: its button belongs to an unowned window that carries the title
// and owns the main window, so the main window has no button of its own.
TEST_F(WindowTest, TaskbarButtonCarriesTheApplicationTitle) {
  Launch();
  const HWND owner = GetWindow(App().MainWindow(), GW_OWNER);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(GetWindow(owner, GW_OWNER), nullptr);
  EXPECT_TRUE(IsWindowVisible(owner));
  // WS_EX_TOOLWINDOW would keep the owner off the taskbar, and WS_EX_APPWINDOW would give the
  // owned main window a button of its own.
  EXPECT_FALSE(GetWindowLongPtrA(owner, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  EXPECT_FALSE(GetWindowLongPtrA(App().MainWindow(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
  EXPECT_EQ(TextOf(owner), "Project1");
  RECT bounds{};
  GetWindowRect(owner, &bounds);
  EXPECT_EQ(bounds.right - bounds.left, 0);
  EXPECT_EQ(bounds.bottom - bounds.top, 0);
}

TEST_F(WindowTest, StatusPictureTogglesBetweenTickAndCross) {
  LaunchOnTarget();
  // A point on the tick's stroke that lies on the cross's red bar as well.
  const POINT probe = OnForm({kImage2.left + 70, kImage2.top + 110});
  ASSERT_TRUE(WaitUntil([&] { return IsGreen(ScreenPixelAt(probe)); }, 5000));

  ClickPictureUntil(kImage2, "the click on the tick", [&] { return IsRed(ScreenPixelAt(probe)); });
  EXPECT_TRUE(WaitUntil([&] { return IsRed(ScreenPixelAt(probe)); }, 5000));
  ClickPictureUntil(kImage3, "the click on the cross", [&] { return IsGreen(ScreenPixelAt(probe)); });
  EXPECT_TRUE(WaitUntil([&] { return IsGreen(ScreenPixelAt(probe)); }, 5000));

  SettleInput();
  EXPECT_EQ(TextOf(Edit2()), "0");
  EXPECT_TRUE(ListItems().empty());
}

TEST_F(WindowTest, SpinControlStepsTheCounterWithinZeroToHundred) {
  LaunchOnTarget();
  RECT arrows = ScreenRectOf(UpDown1());
  SendStep(
      "the click on the upper arrow",
      [&] {
        // A quarter of the way down is the middle of the upper arrow: for a control from y 100 to
        // 124 the click lands at 106, and the arrows meet at 112.
        ClickAt({(arrows.left + arrows.right) / 2, arrows.top + (arrows.bottom - arrows.top) / 4});
      },
      [&] { return TextOf(Edit2()) == "1"; });
  ASSERT_TRUE(WaitUntil([&] { return TextOf(Edit2()) == "1"; }, 5000)) << TextOf(Edit2());

  ClickInto(Edit2());
  ASSERT_TRUE(WaitUntil([&] { return App().FocusedWindow() == Edit2(); }, 5000));
  // From 1, the first press reaches 0, and the other two must neither go below it nor wrap round
  // to 100.
  PressKey(VK_DOWN, 3);
  SettleInput();
  EXPECT_EQ(TextOf(Edit2()), "0");

  ClickInto(Edit2());
  ASSERT_TRUE(WaitUntil([&] { return App().FocusedWindow() == Edit2(); }, 5000));
  PressKey(VK_UP, 105);
  SettleInput();
  EXPECT_EQ(TextOf(Edit2()), "100");
  EXPECT_TRUE(ListItems().empty());
}

TEST_F(WindowTest, HintsShowOverTheFourActionPicturesOnly) {
  LaunchOnTarget();
  struct THintCase {
    const TPicture& picture;
    const char* hint;
  };
  const THintCase cases[] = {
      {kImage1, "创建备份目录、生成备份文件并压缩加入注释"},
      {kImage4, "删除所选文件"},
      {kImage5, "还原所选文件回原目录"},
      {kImage6, "删除整个文件夹"},
  };
  MoveMouseTo(OnForm(kBareForm));
  // The time is taken before the mouse moves onto the picture, so the measured span can be longer
  // than the actual rest but not shorter.
  const ULONGLONG restedMs = GetTickCount64();
  MoveMouseTo(OnForm(kImage1.ClientCentre()));
  ASSERT_NE(App().WaitForWindowWithText(cases[0].hint, 3000), nullptr);
  EXPECT_GE(GetTickCount64() - restedMs, 400u) << "shown before the mouse rested";

  for (const THintCase& c : cases) {
    MoveMouseTo(OnForm(kBareForm));
    ASSERT_TRUE(WaitUntil([&] { return App().OtherVisibleWindows().empty(); }, 5000)) << "a hint stayed up";
    MoveMouseTo(OnForm(c.picture.ClientCentre()));
    EXPECT_NE(App().WaitForWindowWithText(c.hint, 3000), nullptr) << c.hint;
  }

  MoveMouseTo(OnForm(kBareForm));
  ASSERT_TRUE(WaitUntil([&] { return App().OtherVisibleWindows().empty(); }, 5000));
  MoveMouseTo(OnForm(kImage2.ClientCentre()));
  // Only the hint's own delay can show that none comes: three times the delay the hint control holds is long
  // enough for one that would show, and a hint that does ends the wait.
  const DWORD hintDelayMs = HintDelayOf(App());
  // A delay of 0 would make the wait below end at once and prove nothing.
  ASSERT_GT(hintDelayMs, 0u) << "no hint control";
  // The result is dropped because running out of time is the good outcome; the loop below turns a
  // window that did appear into a failure. A delay of 500 ms would make this wait last 1500 ms at
  // most.
  WaitUntil([&] { return !App().OtherVisibleWindows().empty(); }, 3 * hintDelayMs);
  for (HWND window : App().OtherVisibleWindows()) ADD_FAILURE() << "a hint over the tick: " << TextOf(window);
}

// The window may open under a mouse that already rests on a picture: its hint shows all the same, after
// the hint delay, without the mouse moving.
TEST_F(WindowTest, HintShowsWhenTheWindowOpensUnderTheMouseOnAPicture) {
  // The window opens at (262, 65); its client area starts inside the frame, below the caption.
  RECT frame{};
  AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT);
  const POINT centre = kImage1.ClientCentre();
  // The adjusted empty rectangle has a negative left and top, so subtracting them adds the frame.
  // With left -8, top -31 and a centre of (50, 40), the point is 262 + 8 + 50 = 320 and 65 + 31 +
  // 40 = 136.
  const POINT onPicture{262 - frame.left + centre.x, 65 - frame.top + centre.y};
  MoveMouseTo(onPicture);
  Launch();
  const ULONGLONG shownMs = GetTickCount64();
  // The point was worked out before the window existed; these checks confirm that the picture
  // really opened under the mouse.
  ASSERT_EQ(OnForm(centre).x, onPicture.x);
  ASSERT_EQ(OnForm(centre).y, onPicture.y);

  EXPECT_NE(App().WaitForWindowWithText("创建备份目录、生成备份文件并压缩加入注释", 3000), nullptr);
  EXPECT_GE(GetTickCount64() - shownMs, 400u) << "shown before the mouse rested";
}

struct TTitleCase {
  const char* exeName;
  const char* title;
};

class TitleTest : public AppTest, public testing::WithParamInterface<TTitleCase> {};

TEST_P(TitleTest, SelectionMessageCaptionIsTheProgramFileNameCutAtTheFirstDot) {
  Launch(GetParam().exeName);
  ClickPictureForBox(kImage5, GetParam().title);
  EXPECT_NE(ExpectSelectionMessage(GetParam().title), nullptr);
}

// "x.tool.exe" tells the first dot from the last, which would give "x.tool". The name in capitals
// is expected back with just its first letter large.
INSTANTIATE_TEST_SUITE_P(ProgramFileNames, TitleTest,
                         testing::Values(TTitleCase{"x.tool.exe", "x"}, TTitleCase{"TOOL.EXE", "Tool"}),
                         [](const testing::TestParamInfo<TTitleCase>& param) {
                           // Test names within a suite must differ, and any index above 0 gives
                           // "UpperCase", so a third case needs a name of its own here.
                           return param.index == 0 ? std::string("SeveralDots") : std::string("UpperCase");
                         });

}  // namespace
}  // namespace e2e
