/*
 * Gives each end-to-end test its own folder, starts a copy of the program there and drives its
 * windows from outside. SetUp must have filled the folder before Launch copies the executable in,
 * and TearDown lets go of the program before deleting that folder. The actions in between click on
 * the screen and then wait for a visible effect, such as a selection, a counter or a new window,
 * instead of sleeping for a fixed time. The window checks look dialogs up by caption and inspect
 * their child controls.
 */
#include "AppFixture.h"

#include <algorithm>

namespace e2e {
namespace {

constexpr char kTestRoot[] = "C:\\e2e";

// Test names of parameterised cases hold '/', which a folder name cannot.
std::string FolderNameOfCurrentTest() {
  // GoogleTest returns null here when no test is running, so this may be called only from a test
  // or its SetUp and TearDown.
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

}  // namespace

std::string AppTest::FolderName() const { return FolderNameOfCurrentTest(); }

void AppTest::SetUp() {
  // The result is ignored because the root usually remains from an earlier test. It has to come
  // first, as CreateDirectoryA makes only the last level of a path.
  CreateDirectoryA(kTestRoot, nullptr);
  folder_ = std::string(kTestRoot) + "\\" + FolderName();
  // A folder left by an interrupted run would make the creation below fail.
  RemoveTree(folder_);
  ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), nullptr)) << folder_;
  WriteFileBytes(TargetPath(), TargetBytes());
  notesGuard_ = std::make_unique<TNotesFileGuard>();
  RemoveNotes();
}

void AppTest::TearDown() {
  // The program goes first, since Windows will not delete the executable of a running process.
  app_.reset();
  notesGuard_.reset();
  RemoveTree(folder_);
}

void AppTest::Launch(const std::string& exeName, const TLaunch& launch) {
  const std::string exe = folder_ + "\\" + exeName;
  ASSERT_TRUE(CopyFileA(WindowsPathOf(PROJECT1_EXE).c_str(), exe.c_str(), FALSE)) << GetLastError();
  app_ = std::make_unique<TApp>(exe, folder_, launch);
}

// Copies nothing: it relies on an earlier Launch having put Project1.exe in the folder. The caller
// owns the result, and app_ is untouched.
std::unique_ptr<TApp> AppTest::LaunchAnother(const TLaunch& launch, const std::string& workingFolder) {
  return std::make_unique<TApp>(folder_ + "\\Project1.exe", workingFolder.empty() ? folder_ : workingFolder,
                                launch);
}

void AppTest::LaunchOnTarget() {
  Launch();
  SetWindowTextA(Edit1(), TargetPath().c_str());
}

std::string AppTest::TargetBytes() {
  std::string bytes;
  // Within a block of 256 bytes each value occurs once, and i / 256 shifts the next block by one:
  // offset 0 holds 0, offset 256 holds 1. A copy with blocks swapped or repeated therefore
  // differs.
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
  return bytes;
}

void AppTest::SelectEntry(int index) {
  constexpr int kItemHeight = 21;
  RECT client{};
  GetClientRect(ListBox2(), &client);
  // Aims at the middle of the row, counted from 0: entry 2 gives y = 2 * 21 + 10 = 52. This holds
  // only while the list is not scrolled and the row is in view.
  const POINT entry = ScreenPointOf(ListBox2(), client.right / 2, index * kItemHeight + kItemHeight / 2);
  ASSERT_TRUE(SendStep(
      "the click on entry " + std::to_string(index), [&] { ClickAt(entry); },
      [&] { return ListBoxSelectionOf(ListBox2()) == index; }))
      << "entry " << index << "; " << app_->InputState();
}

// The copy is made under its new name from the start, so the click has arrived once that file is there,
// however long a large target takes.
void AppTest::MakeBackup(const std::string& expectedCounter) {
  // Counted before the click, so that the wait below can ask for exactly one more entry. The
  // backup file must not exist yet, or the click would seem to have arrived at once.
  const size_t entries = ListItems().size();
  const std::string newBackup = BackupFile("破解存档_" + expectedCounter + ".dll");
  ASSERT_TRUE(ClickPictureUntil(kImage1, "the click on Image1 for backup " + expectedCounter, [&] {
    return TextOf(Edit2()) == expectedCounter || PathExists(newBackup);
  })) << app_->InputState();
  ASSERT_TRUE(WaitUntil(
      [&] { return TextOf(Edit2()) == expectedCounter && ListItems().size() == entries + 1; }, kArrivalMs))
      << "counter " << TextOf(Edit2()) << ", " << ListItems().size() << " entries";
}

HWND AppTest::ClickPictureForBox(const TPicture& picture, const std::string& title) {
  HWND box = nullptr;
  // The condition stores the handle it finds in box, so a click without effect returns null and
  // the caller has to check.
  ClickPictureUntil(picture, "the click on a picture for the box " + title,
                    [&] { return (box = app_->WindowWithText(title)) != nullptr; });
  return box;
}

// Leaves the dialog open and returns it for the caller to dismiss. The missing dialog is reported
// with ADD_FAILURE because fatal assertions work only in functions returning void.
HWND AppTest::ExpectSelectionMessage(const std::string& title) {
  HWND dialog = app_->WaitForWindowWithText(title, kArrivalMs);
  if (!dialog) {
    ADD_FAILURE() << "no selection message with the caption " << title;
    return nullptr;
  }
  int buttons = 0;
  bool textFound = false;
  for (const TChild& child : ChildrenOf(dialog)) {
    std::string className = child.className;
    // Window class names ignore case, so "Button" and "BUTTON" must count as the same.
    std::transform(className.begin(), className.end(), className.begin(), ::toupper);
    if (className == "BUTTON") {
      ++buttons;
      EXPECT_EQ(child.text, "OK");
    }
    if (className == "STATIC") {
      if (child.text == kSelectionMessage) textFound = true;
      const LONG_PTR style = GetWindowLongPtrA(child.window, GWL_STYLE);
      // The low style bits are a number, not flags: SS_CENTER is 1, SS_RIGHT 2 and SS_ICON 3, so
      // the masked value is compared whole.
      EXPECT_FALSE(IsWindowVisible(child.window) && (style & SS_TYPEMASK) == SS_ICON)
          << "the message has an icon";
    }
  }
  EXPECT_EQ(buttons, 1);
  EXPECT_TRUE(textFound) << "no static text holds the selection message";

  // Centred on the screen, give or take the rounding of an odd size.
  const POINT centre = CentreOf(ScreenRectOf(dialog));
  EXPECT_NEAR(centre.x, GetSystemMetrics(SM_CXSCREEN) / 2, 2);
  EXPECT_NEAR(centre.y, GetSystemMetrics(SM_CYSCREEN) / 2, 2);
  return dialog;
}

// Unlike the selection message, this box is closed here, by the Return key, once its text and icon
// are checked. A missing icon control fails too, since IsWindowVisible is false for a null handle.
void AppTest::ExpectErrorBox(const std::string& text, const std::string& title) {
  HWND box = app_->WaitForWindowWithText(title, kArrivalMs);
  ASSERT_NE(box, nullptr) << "no error box with the caption " << title;
  EXPECT_EQ(TextOf(GetDlgItem(box, 0xFFFF)), text);
  constexpr int kMessageBoxIconId = 1088;
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(box, kMessageBoxIconId))) << "the error box shows no icon";
  EXPECT_TRUE(AnswerDialogWithKey(box, VK_RETURN));
}

}  // namespace e2e
