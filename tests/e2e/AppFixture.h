// A test folder on drive C with its own copy of the program, a target file in it, and the notes file
// put back as it was when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Driver.h"
#include "app/ControlIds.h"

namespace e2e {

inline constexpr char kNotesFile[] = "c:\\破解备注.txt";
inline constexpr char kBackupFolderName[] = "破解备份档";
inline constexpr char kSelectionMessage[] = "未选中\r\n滚犊子，一边玩去！";

// The pictures' rectangles in the form's client area.
struct TPicture {
  int left, top, width, height;
  POINT ClientCentre() const { return {left + width / 2, top + height / 2}; }
};
inline constexpr TPicture kImage1{133, 28, 48, 47};     // make a backup
inline constexpr TPicture kImage2{171, 200, 168, 160};  // tick
inline constexpr TPicture kImage3{171, 200, 172, 174};  // cross
inline constexpr TPicture kImage4{126, 216, 48, 48};    // delete the selected backup
inline constexpr TPicture kImage5{132, 122, 48, 48};    // restore the selected backup
inline constexpr TPicture kImage6{232, 378, 48, 38};    // delete all backups
// A spot of the form itself, away from every control, label and picture.
inline constexpr POINT kBareForm{150, 400};

// Keeps the notes file's state (missing, a file with bytes, a folder) and restores it at the end.
class TNotesFileGuard {
 public:
  TNotesFileGuard() : wasFolder_(IsFolder(kNotesFile)), bytes_(FileBytesOf(kNotesFile)) {}
  TNotesFileGuard(const TNotesFileGuard&) = delete;
  TNotesFileGuard& operator=(const TNotesFileGuard&) = delete;
  ~TNotesFileGuard() {
    RemoveTree(kNotesFile);
    if (wasFolder_) CreateDirectoryA(kNotesFile, nullptr);
    if (bytes_ && !wasFolder_) WriteFileBytes(kNotesFile, *bytes_);
  }

 private:
  bool wasFolder_;
  std::optional<std::string> bytes_;
};

class AppTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The test folder's name under the tests' root: the test's own name unless a fixture gives a shorter one.
  virtual std::string FolderName() const;

  // Notes file states, set before the program starts.
  void SetNotes(const std::string& bytes) {
    RemoveTree(kNotesFile);
    WriteFileBytes(kNotesFile, bytes);
  }
  void RemoveNotes() { RemoveTree(kNotesFile); }

  // Copies the program into the test folder under this name and starts it there.
  void Launch(const std::string& exeName = "Project1.exe", const TLaunch& launch = {});
  // Starts the test folder's copy of the program once more, from another working folder if given.
  std::unique_ptr<TApp> LaunchAnother(const TLaunch& launch = {}, const std::string& workingFolder = "");
  // Starts the program and types the test's target path into Edit1.
  void LaunchOnTarget();

  std::string Folder() const { return folder_; }
  std::string TargetPath() const { return folder_ + "\\patchme.dll"; }
  std::string BackupFolder() const { return folder_ + "\\" + kBackupFolderName; }
  std::string BackupFile(const std::string& name) const { return BackupFolder() + "\\" + name; }
  // The bytes the target starts with: every byte value, so a copy that changes any is caught.
  static std::string TargetBytes();

  TApp& App() { return *app_; }
  HWND Edit1() { return app_->Control(ControlId::kGroupBox1, ControlId::kEdit1); }
  HWND Edit2() { return app_->Control(ControlId::kGroupBox1, ControlId::kEdit2); }
  HWND UpDown1() { return app_->Control(ControlId::kGroupBox1, ControlId::kUpDown1); }
  HWND Memo1() { return app_->Control(ControlId::kGroupBox2, ControlId::kMemo1); }
  HWND Memo2() { return app_->Control(ControlId::kMemo2); }
  HWND ListBox2() { return app_->Control(ControlId::kListBox2); }
  std::vector<std::string> ListItems() { return ListBoxItemsOf(ListBox2()); }

  POINT OnForm(POINT client) { return ScreenPointOf(app_->MainWindow(), client.x, client.y); }
  void ClickPicture(const TPicture& picture) { ClickAt(OnForm(picture.ClientCentre())); }
  // Clicks the picture, and once more should what the click brings not show (SendStep).
  bool ClickPictureUntil(const TPicture& picture, const std::string& what,
                         const std::function<bool()>& shown) {
    return SendStep(
        what, [&] { ClickPicture(picture); }, shown);
  }
  // Clicks the picture, once more should no box with this caption show; the box, or null.
  HWND ClickPictureForBox(const TPicture& picture, const std::string& title = "Project1");
  // Clicks the list box's entry; entries are 21 pixels high.
  void SelectEntry(int index);
  // Clicks Image1 and waits for the counter to show the number of the new backup.
  void MakeBackup(const std::string& expectedCounter);
  // Every input sent so far has been handled once this returns.
  void SettleInput() { app_->SettleInput(Memo2(), Edit1()); }

  // The selection message, checked for its caption, text and single OK button.
  HWND ExpectSelectionMessage(const std::string& title = "Project1");
  // The error display's box with this text, answered with Enter.
  void ExpectErrorBox(const std::string& text, const std::string& title = "Project1");

 private:
  std::string folder_;
  std::unique_ptr<TNotesFileGuard> notesGuard_;
  std::unique_ptr<TApp> app_;
};

}  // namespace e2e
