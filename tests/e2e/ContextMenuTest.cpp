// The backup list's context menu: where a right-click opens it and where not, the keys that open it, its
// items, the file name on the clipboard and the restore that keeps the backup.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "MenuFixture.h"
#include "support/TestFiles.h"

namespace e2e {
namespace {

class ContextMenuTest : public MenuTest {
 protected:
  // The keeping restore has put the backup's bytes back: the target has their size again (it held another
  // text before). Read from its directory entry, since a test that opens the target while the program renames
  // the copy onto it makes Wine refuse that rename.
  bool TargetRestored() { return FileSizeOf(TargetPath()) == TargetBytes().size(); }
};

TEST_F(ContextMenuTest, RightClickOnAnEntrySelectsItAndOpensTheMenuThereEscClosesIt) {
  LaunchOnTarget();
  MakeBackup("1");
  MakeBackup("2");
  SelectEntry(0);

  const POINT click = OnEntry(1);
  const HWND menu = OpenMenuOn(1);
  ASSERT_NE(menu, nullptr) << "no menu opened";
  EXPECT_EQ(ListBoxSelectionOf(ListBox2()), 1);
  EXPECT_EQ(App().FocusedWindow(), ListBox2());
  const RECT bounds = ScreenRectOf(menu);
  EXPECT_NEAR(bounds.left, click.x, 2);
  EXPECT_NEAR(bounds.top, click.y, 2);

  PressInMenu({VK_ESCAPE}, "Esc", [] { return HWND{}; });
  ASSERT_TRUE(WaitUntil([&] { return App().PopupMenu() == nullptr; }, 5000));
  SettleInput();
  EXPECT_TRUE(App().OtherVisibleWindows().empty());
  EXPECT_EQ(ListItems(), (std::vector<std::string>{"破解存档_1.dll", "破解存档_2.dll"}));
  EXPECT_EQ(FileBytesOf(TargetPath()), TargetBytes());
  EXPECT_EQ(FileBytesOf(BackupFile("破解存档_2.dll")), TargetBytes());
  EXPECT_EQ(TextOf(Memo1()), "破解存档_1.dll \r\n破解存档_2.dll \r\n");
}

TEST_F(ContextMenuTest, RightClickBelowTheLastEntryOrOnAnEmptyListOpensNoMenuAndSelectsNothing) {
  LaunchOnTarget();
  RightClickAt(OnEntry(0));
  SettleInput();
  EXPECT_EQ(App().PopupMenu(), nullptr) << "a menu on the empty list";

  MakeBackup("1");
  RightClickAt(OnEntry(3));
  SettleInput();
  EXPECT_EQ(App().PopupMenu(), nullptr) << "a menu below the last entry";
  EXPECT_EQ(ListBoxSelectionOf(ListBox2()), LB_ERR);
}

TEST_F(ContextMenuTest, ShiftF10AndTheMenuKeyOpenTheMenuForTheSelectedEntryOnly) {
  LaunchOnTarget();
  MakeBackup("1");
  // The list has the focus from the start, and a click on a picture leaves it there.
  ASSERT_TRUE(WaitUntil([&] { return App().FocusedWindow() == ListBox2(); }, 5000));
  PressKey(VK_APPS);
  SettleInput();
  EXPECT_EQ(App().PopupMenu(), nullptr) << "a menu without a selected entry";

  SelectEntry(0);
  struct TKeyCase {
    const char* name;
    void (*press)();
  };
  const TKeyCase keys[] = {{"Shift+F10", [] { PressKeyWith(VK_SHIFT, VK_F10); }},
                           {"the menu key", [] { PressKey(VK_APPS); }}};
  for (const TKeyCase& key : keys) {
    SendStep(key.name, key.press, [&] { return App().WaitForPopupMenu(0) != nullptr; });
    const HWND menu = App().WaitForPopupMenu(5000);
    ASSERT_NE(menu, nullptr) << key.name << " opened no menu";
    // At the entry's lower left corner, not where the mouse rests (on the entry's middle).
    const POINT corner = ScreenPointOf(ListBox2(), 0, 21);
    EXPECT_NEAR(ScreenRectOf(menu).left, corner.x, 2) << key.name;
    EXPECT_NEAR(ScreenRectOf(menu).top, corner.y, 2) << key.name;
    PressInMenu({VK_ESCAPE}, "Esc", [] { return HWND{}; });
    ASSERT_TRUE(WaitUntil([&] { return App().PopupMenu() == nullptr; }, 5000)) << key.name;
  }
  EXPECT_EQ(ListItems(), std::vector<std::string>{"破解存档_1.dll"});
}

// Wine keeps a menu's items from other processes, so the items are told apart by what they do: the arrow
// keys walk them in order, over the separator, and round again.
TEST_F(ContextMenuTest, MenuHoldsCompareThenPortThenRestoreKeepingThenASeparatorThenCopyFileName) {
  LaunchOnTarget();
  MakeBackup("1");
  // The walk and Enter go out in one piece, so that no pointer move the program reads late comes between.
  const auto take = [&](WORD key, int times, const std::function<bool()>& taken) {
    ASSERT_NE(OpenMenuOn(0), nullptr);
    std::vector<WORD> keys(static_cast<size_t>(times), key);
    keys.push_back(VK_RETURN);
    PressInMenu(
        keys, std::to_string(times) + " steps and Enter", [&] { return OpenMenuOn(0); }, taken);
    ASSERT_TRUE(WaitUntil([&] { return App().PopupMenu() == nullptr; }, 5000));
  };
  const auto windowShows = [&] { return WindowShows(); };

  take(VK_DOWN, 1, windowShows);
  const HWND comparison = App().WaitForWindowWithText("对比 破解存档_1.dll → patchme.dll", 10000);
  ASSERT_NE(comparison, nullptr) << "the first item is not the comparison";
  CloseComparison(comparison);

  take(VK_DOWN, 2, windowShows);
  const HWND dialog = App().WaitForFileDialog(10000);
  ASSERT_NE(dialog, nullptr) << "the second item does not ask for the new version";
  CancelFileDialog(dialog);
  SettleInput();
  EXPECT_TRUE(App().OtherVisibleWindows().empty()) << "a cancelled Open dialog left a window";

  WriteFileBytes(TargetPath(), "a patch that went wrong");
  take(VK_DOWN, 3, [&] { return TargetRestored(); });
  EXPECT_TRUE(WaitUntil([&] { return FileBytesOf(TargetPath()) == TargetBytes(); }, 5000))
      << "the third item is not the keeping restore";
  EXPECT_EQ(ListItems(), std::vector<std::string>{"破解存档_1.dll"});

  for (const WORD key : {WORD{VK_DOWN}, WORD{VK_UP}}) {
    PutTestTextOnClipboard("before");
    take(key, key == VK_DOWN ? 4 : 1, [&] { return ClipboardAnsiText() != "before"; });
    EXPECT_TRUE(WaitUntil([&] { return ClipboardAnsiText() != "before"; }, 5000))
        << (key == VK_DOWN ? "the fourth item" : "the last item") << " is not the file name";
  }

  // Four items: the fifth step is the first again.
  take(VK_DOWN, 5, windowShows);
  const HWND again = App().WaitForWindowWithText("对比 破解存档_1.dll → patchme.dll", 10000);
  ASSERT_NE(again, nullptr) << "the menu holds more than four items";
  CloseComparison(again);
}

// The port names the selected backup, the target and the file chosen, each by its full path.
TEST_F(ContextMenuTest, PortTakesTheNewVersionFromTheOpenDialogAndShowsTheThreeFilesInItsWindow) {
  LaunchOnTarget();
  MakeBackup("1");
  MakeBackup("2");
  std::string patched = TargetBytes();
  patched[0x40] = '\xEB';
  WriteFileBytes(TargetPath(), patched);
  const std::string newVersion = Folder() + "\\new.dll";
  WriteFileBytes(newVersion, TargetBytes());

  Choose(0, 'P', [&] { return App().WaitForFileDialog(0) != nullptr; });
  const HWND dialog = App().WaitForFileDialog(10000);
  ASSERT_NE(dialog, nullptr) << "its key opened no Open dialog";
  ASSERT_TRUE(SaveAs(dialog, newVersion));
  const HWND window = App().WaitForWindowWithText("移植补丁 → new.dll", 20000);
  ASSERT_NE(window, nullptr) << "no port window";
  EXPECT_EQ(TextOf(GetDlgItem(window, PortControlId::kEdit1)), BackupFile("破解存档_1.dll"));
  EXPECT_EQ(TextOf(GetDlgItem(window, PortControlId::kEdit2)), TargetPath());
  EXPECT_EQ(TextOf(GetDlgItem(window, PortControlId::kEdit3)), newVersion);

  ClickButtonUntil(window, PortControlId::kButton8, "the click on 关闭", [&] { return !IsWindow(window); });
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(window); }, 10000)) << "the port window stayed";
  EXPECT_EQ(FileBytesOf(newVersion), TargetBytes());
  EXPECT_EQ(FileBytesOf(TargetPath()), patched);
  EXPECT_EQ(ListItems(), (std::vector<std::string>{"破解存档_1.dll", "破解存档_2.dll"}));
}

TEST_F(ContextMenuTest, CopyFileNamePutsTheBackupsFullPathOnTheClipboardInBothForms) {
  LaunchOnTarget();
  MakeBackup("1");
  MakeBackup("2");
  PutTestTextOnClipboard("before");

  Choose(1, 'N', [&] { return ClipboardAnsiText() == BackupFile("破解存档_2.dll"); });
  const std::string path = BackupFile("破解存档_2.dll");
  EXPECT_TRUE(WaitUntil([&] { return ClipboardAnsiText() == path; }, 5000))
      << ClipboardAnsiText().value_or("");
  EXPECT_EQ(ClipboardUnicodeText(), WideOf(path));
  EXPECT_EQ(ListItems(), (std::vector<std::string>{"破解存档_1.dll", "破解存档_2.dll"}));
}

TEST_F(ContextMenuTest, RestoreKeepingPutsTheBackupOnTheTargetAndKeepsEntryFileAndTime) {
  LaunchOnTarget();
  MakeBackup("1");
  const std::string backup = BackupFile("破解存档_1.dll");
  WIN32_FILE_ATTRIBUTE_DATA before{};
  ASSERT_TRUE(GetFileAttributesExA(backup.c_str(), GetFileExInfoStandard, &before));
  WriteFileBytes(TargetPath(), "a patch that went wrong");

  Choose(0, 'K', [&] { return TargetRestored(); });
  ASSERT_TRUE(WaitUntil([&] { return FileBytesOf(TargetPath()) == TargetBytes(); }, 5000));
  SettleInput();

  EXPECT_EQ(ListItems(), std::vector<std::string>{"破解存档_1.dll"});
  EXPECT_EQ(ListBoxSelectionOf(ListBox2()), 0);
  EXPECT_EQ(FileBytesOf(backup), TargetBytes());
  WIN32_FILE_ATTRIBUTE_DATA after{};
  ASSERT_TRUE(GetFileAttributesExA(backup.c_str(), GetFileExInfoStandard, &after));
  EXPECT_EQ(CompareFileTime(&before.ftLastWriteTime, &after.ftLastWriteTime), 0);
  EXPECT_EQ(App().WindowWithText("Project1"), nullptr) << "the restore reported something";

  // Kept, it can be put back once more.
  WriteFileBytes(TargetPath(), "the next attempt");
  Choose(0, 'K', [&] { return TargetRestored(); });
  EXPECT_TRUE(WaitUntil([&] { return FileBytesOf(TargetPath()) == TargetBytes(); }, 5000));
}

TEST_F(ContextMenuTest, RestoreKeepingOntoATargetHeldWithoutSharingShowsTheErrorAndChangesNothing) {
  LaunchOnTarget();
  MakeBackup("1");
  WriteFileBytes(TargetPath(), "the current attempt");
  {
    const TFileHolder holder(TargetPath(), GENERIC_READ, 0);
    Choose(0, 'K', [&] { return App().WindowWithText("Project1") != nullptr; });
    const HWND box = App().WaitForWindowWithText("Project1", 10000);
    ASSERT_NE(box, nullptr) << "no error box";
    const std::string message = TextOf(GetDlgItem(box, 0xFFFF));
    EXPECT_NE(message.find(TargetPath()), std::string::npos) << message;
    EXPECT_TRUE(AnswerDialogWithKey(box, VK_RETURN));
  }
  EXPECT_EQ(FileBytesOf(TargetPath()), "the current attempt");
  EXPECT_EQ(FileBytesOf(BackupFile("破解存档_1.dll")), TargetBytes());
  EXPECT_EQ(ListItems(), std::vector<std::string>{"破解存档_1.dll"});
  // Nothing but the target, the program and the backup folder is left in the target's folder.
  EXPECT_EQ(NamesIn(Folder()), (std::set<std::string>{"Project1.exe", "patchme.dll", kBackupFolderName}));
}

}  // namespace
}  // namespace e2e
