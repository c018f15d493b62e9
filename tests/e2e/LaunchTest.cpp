// Started as a debugger's tools menu starts it: from any working folder, with arguments it ignores,
// hidden or minimised, and beside another instance; and worked from the keyboard.
#include <gtest/gtest.h>

#include <string>

#include "AppFixture.h"

namespace e2e {
namespace {

using LaunchTest = AppTest;

constexpr DWORD kWaitMs = 10000;  // generous: a loaded machine delays input

TLaunch WithArguments(const std::string& arguments) {
  TLaunch launch;
  launch.arguments = arguments;
  return launch;
}

// mainWindowShows must be false for a start that leaves the main window hidden; otherwise the
// launch would wait for a window that does not become visible.
TLaunch ShownAs(WORD showWindow, bool mainWindowShows) {
  TLaunch launch;
  launch.showWindow = showWindow;
  launch.mainWindowShows = mainWindowShows;
  return launch;
}

TEST_F(LaunchTest, SecondInstanceFromAnotherFolderWithArgumentsWorksBesideTheFirst) {
  LaunchOnTarget();
  const std::unique_ptr<TApp> second =
      LaunchAnother(WithArguments("C:\\some\\patch.dll --flag /x \"quoted argument\""), "C:\\windows");
  // Different handles prove that the second TApp found its own window, not the one already on the
  // screen.
  ASSERT_NE(second->MainWindow(), App().MainWindow());

  // The later window lies on top, so the click on the backup picture reaches the second instance.
  const HWND secondEdit1 = second->Control(ControlId::kGroupBox1, ControlId::kEdit1);
  const HWND secondEdit2 = second->Control(ControlId::kGroupBox1, ControlId::kEdit2);
  EXPECT_EQ(TextOf(secondEdit1), "B:\\DU6\\6.2.0.128\\chrome.dll");
  SetWindowTextA(secondEdit1, TargetPath().c_str());
  // The click goes out again only if Edit2 has not become "1" within the bound. The result is
  // dropped because the assertion below decides, and prints what Edit2 holds.
  SendStep(
      "the click on the second instance's Image1",
      [&] {
        ClickAt(ScreenPointOf(second->MainWindow(), kImage1.ClientCentre().x, kImage1.ClientCentre().y));
      },
      [&] { return TextOf(secondEdit2) == "1"; });
  ASSERT_TRUE(WaitUntil([&] { return TextOf(secondEdit2) == "1"; }, kWaitMs)) << TextOf(secondEdit2);
  EXPECT_EQ(ListBoxItemsOf(second->Control(ControlId::kListBox2)),
            std::vector<std::string>{"破解存档_1.dll"});
  EXPECT_EQ(FileBytesOf(BackupFile("破解存档_1.dll")), TargetBytes());

  // WM_NULL has no effect, but it is answered only when the first instance's thread handles
  // messages, so a reply shows that it still responds. Its count of "0" and empty list then show
  // that the second instance's backup did not reach it.
  DWORD_PTR answer = 0;
  EXPECT_TRUE(SendMessageTimeoutA(App().MainWindow(), WM_NULL, 0, 0, SMTO_NORMAL, kWaitMs, &answer));
  EXPECT_EQ(TextOf(Edit2()), "0");
  EXPECT_TRUE(ListItems().empty());
}

TEST_F(LaunchTest, StartedHiddenStillShowsTheWindow) {
  Launch("Project1.exe", ShownAs(SW_HIDE, true));
  EXPECT_TRUE(IsWindowVisible(App().MainWindow()));
  EXPECT_FALSE(IsIconic(App().MainWindow()));
}

TEST_F(LaunchTest, StartedMinimisedKeepsTheTaskbarButtonUntilRestored) {
  Launch("Project1.exe", ShownAs(SW_SHOWMINNOACTIVE, false));
  // The minimised state is on the owner of the main window, not on the main window itself, which
  // stays hidden. So IsIconic is asked of the owner, and the restore command is posted to it.
  const HWND taskbarWindow = GetWindow(App().MainWindow(), GW_OWNER);
  ASSERT_NE(taskbarWindow, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return IsIconic(taskbarWindow) != FALSE; }, kWaitMs));
  EXPECT_TRUE(IsWindowVisible(taskbarWindow));
  EXPECT_FALSE(IsWindowVisible(App().MainWindow()));

  PostMessageA(taskbarWindow, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(App().MainWindow()) != FALSE; }, kWaitMs));
  EXPECT_FALSE(IsIconic(taskbarWindow));
}

TEST_F(LaunchTest, TabWalksTheFieldsInOrderFromTheList) {
  Launch();
  ASSERT_TRUE(WaitUntil([&] { return App().FocusedWindow() == ListBox2(); }, kWaitMs));
  // The list box comes last as well, so five presses close the circle. Waiting for the focus after
  // each press ties a failure to one step.
  for (const HWND next : {Edit1(), Edit2(), Memo1(), Memo2(), ListBox2()}) {
    PressKey(VK_TAB);
    EXPECT_TRUE(WaitUntil([&] { return App().FocusedWindow() == next; }, kWaitMs))
        << "focus is on control " << GetDlgCtrlID(App().FocusedWindow());
  }
}

TEST_F(LaunchTest, EscapeDoesNotCloseTheMainWindow) {
  Launch();
  for (const HWND field : {Edit1(), Memo1(), ListBox2()}) {
    SendStep(
        "the click into a field", [&] { ClickAt(CentreOf(ScreenRectOf(field))); },
        [&] { return App().FocusedWindow() == field; });
    ASSERT_TRUE(WaitUntil([&] { return App().FocusedWindow() == field; }, kWaitMs));
    PressKey(VK_ESCAPE);
    // The checks after the loop are for things that must not happen, so they would pass too early
    // if Escape were still waiting to be handled.
    SettleInput();
  }
  EXPECT_TRUE(App().IsRunning());
  EXPECT_TRUE(IsWindowVisible(App().MainWindow()));
  // A dialog or message box opened by Escape would also fail the test.
  EXPECT_TRUE(App().OtherVisibleWindows().empty());
}

}  // namespace
}  // namespace e2e
