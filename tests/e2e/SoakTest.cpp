// Rounds of backup, restore, delete and delete-all on a large target, checked against a model after every
// round: the target and each listed backup hold exactly the bytes they should, the list matches the disk,
// and the notes file holds what was saved. QUORLEN_SOAK_ROUNDS and QUORLEN_SOAK_SECONDS set its length
// (`make soak`); by default it is the short form that every test run goes through.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AppFixture.h"
#include "SoakSettings.h"
#include "support/TestFiles.h"

namespace e2e {
namespace {

constexpr DWORD kWaitMs = 10000;

class SoakTest : public AppTest {
 protected:
  // One attempt at patching: a few bytes of the target change, as a debugger's patch changes them.
  void PatchTarget(int attempt) {
    const std::string stamp = "attempt " + std::to_string(attempt);
    const std::size_t at =
        (static_cast<std::size_t>(attempt) * 7919u * 4096u) % (target_.size() - stamp.size());
    target_.replace(at, stamp.size(), stamp);
    WriteFileBytes(TargetPath(), target_);
    targetHash_ = HashOfBytes(target_);
  }

  void Backup() {
    ++counter_;
    MakeBackup(std::to_string(counter_));
    const std::string name = "破解存档_" + std::to_string(counter_) + ".dll";
    listed_.push_back(name);
    backupHashes_[name] = targetHash_;
    notesLines_ += name + " \r\n";
  }

  // What the program shows besides its window (an error box, say) and where its input goes, for a wait
  // that ran out.
  std::string OtherWindowsText() {
    std::string text;
    for (const HWND window : App().OtherVisibleWindows()) {
      text += '[';
      text += TextOf(window) + ": " + TextOf(GetDlgItem(window, 0xFFFF)) + "] ";
    }
    GUITHREADINFO input{};
    input.cbSize = sizeof input;
    GetGUIThreadInfo(GetWindowThreadProcessId(App().MainWindow(), nullptr), &input);
    const auto name = [](HWND window) {
      return window ? ClassOf(window) + " \"" + TextOf(window) + "\"" : "none";
    };
    return (text.empty() ? "no other window" : text) + "; active " + name(input.hwndActive) + ", focus " +
           name(input.hwndFocus) + ", capture " + name(input.hwndCapture) + ", foreground " +
           name(GetForegroundWindow()) + ", selection " + std::to_string(ListBoxSelectionOf(ListBox2()));
  }

  // Clicks the picture and expects the program's error box, its text starting so; answers it.
  void ClickAndExpectRefusal(const TPicture& picture, const std::string& textStart) {
    ClickPictureForBox(picture);
    const HWND box = App().WaitForWindowWithText("Project1", kWaitMs);
    ASSERT_NE(box, nullptr) << "the click did not act; " << OtherWindowsText();
    const std::string text = TextOf(GetDlgItem(box, 0xFFFF));
    EXPECT_EQ(text.rfind(textStart, 0), 0u) << text;
    EXPECT_TRUE(AnswerDialogWithKey(box, VK_RETURN));
  }

  // Selects the entry and clicks the picture that takes it out of the list; true once it has gone.
  bool TakeOutOfList(int entry, const TPicture& picture, const char* operation) {
    SelectEntry(entry);
    ClickPictureUntil(picture, std::string("the click for the ") + operation,
                      [&] { return ListItems().size() == listed_.size() - 1; });
    const std::string name = listed_[static_cast<std::size_t>(entry)];
    const bool gone = WaitUntil([&] { return ListItems().size() == listed_.size() - 1; }, kWaitMs);
    EXPECT_TRUE(gone) << operation << " of " << name << ": " << OtherWindowsText();
    if (!gone) return false;
    listed_.erase(listed_.begin() + entry);
    backupHashes_.erase(name);
    return true;
  }

  void Restore(int entry) {
    const std::string name = listed_[static_cast<std::size_t>(entry)];
    const uint64_t restoredHash = backupHashes_[name];
    if (!TakeOutOfList(entry, kImage5, "restore")) return;
    targetHash_ = restoredHash;
    target_ = ReadFileBytes(TargetPath());
  }

  void Delete(int entry) { TakeOutOfList(entry, kImage4, "delete"); }

  void DeleteAll() {
    ClickPictureUntil(kImage6, "the click for the delete-all", [&] { return ListItems().empty(); });
    ASSERT_TRUE(WaitUntil([&] { return ListItems().empty() && !PathExists(BackupFolder()); }, kWaitMs));
    listed_.clear();
    backupHashes_.clear();
  }

  // The window, the disk and the model agree; returns the bytes verified.
  uint64_t Verify(int round) {
    EXPECT_EQ(ListItems(), listed_) << "round " << round;
    EXPECT_EQ(HashOfFile(TargetPath()), targetHash_) << "round " << round;
    std::set<std::string> onDisk;
    WIN32_FIND_DATAA entry;
    TFindHandle find(FindFirstFileA((BackupFolder() + "\\*").c_str(), &entry));
    if (find) {
      do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) onDisk.insert(entry.cFileName);
      } while (FindNextFileA(find.Get(), &entry));
    }
    EXPECT_EQ(onDisk, std::set<std::string>(listed_.begin(), listed_.end())) << "round " << round;
    uint64_t verified = target_.size();
    for (const auto& [name, hash] : backupHashes_) {
      EXPECT_EQ(HashOfFile(BackupFile(name)), hash) << name << " in round " << round;
      verified += target_.size();
    }
    return verified;
  }

  // The box and the file must hold the note lines; closing saves them and the tune ends the process.
  void CloseAndCheckNotes() {
    EXPECT_EQ(TextOf(Memo1()), notesLines_);
    PostMessageA(App().MainWindow(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(App().WaitForExit(30000));
    EXPECT_EQ(App().ExitCode(), 0u);
    EXPECT_EQ(FileBytesOf(kNotesFile), notesLines_ + "\r\n");
  }

  std::string target_ = RandomBytes(50u << 20, 11);
  uint64_t targetHash_ = 0;
  int counter_ = 0;
  std::vector<std::string> listed_;
  std::map<std::string, uint64_t> backupHashes_;
  std::string notesLines_;
};

TEST_F(SoakTest, RoundsOfEveryOperationOnALargeTargetLoseNothing) {
  const int rounds = SoakRounds();
  const ULONGLONG deadline = GetTickCount64() + 1000ull * static_cast<ULONGLONG>(SoakSecondsAtMost());
  PatchTarget(0);
  LaunchOnTarget();

  uint64_t bytesVerified = 0;
  int round = 0;
  for (; round < rounds && GetTickCount64() < deadline && !HasFailure(); ++round) {
    PatchTarget(3 * round + 1);
    Backup();
    PatchTarget(3 * round + 2);
    Backup();
    PatchTarget(3 * round + 3);
    Restore(0);  // the oldest listed attempt comes back over the target
    if (listed_.size() > 3) Delete(static_cast<int>(listed_.size()) - 1);
    if (round % 5 == 4) DeleteAll();
    bytesVerified += Verify(round);
  }
  std::cout << "soak: " << round << " rounds, " << bytesVerified / (1u << 20) << " MiB verified, "
            << (HasFailure() ? "stopped by a failure (see above)" : "no failure") << '\n';
  CloseAndCheckNotes();
}

// A debugger holds the target as a loaded DLL: the restore is refused and shown, and nothing changes.
TEST_F(SoakTest, RestoreOntoATargetHeldByAnotherProcessLosesNothing) {
  PatchTarget(1);
  LaunchOnTarget();
  Backup();
  PatchTarget(2);
  {
    TFileHolder debugger(TargetPath(), GENERIC_READ, FILE_SHARE_READ);
    SelectEntry(0);
    ASSERT_NO_FATAL_FAILURE(ClickAndExpectRefusal(kImage5, "Cannot restore file"));
  }
  Verify(0);
  Restore(0);
  Verify(1);
}

// Keeps every core busy, plus one thread more, for as long as it lives: the load under which the
// program falls behind with its window-system events.
class TBusyCores {
 public:
  TBusyCores() {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    for (DWORD i = 0; i <= system.dwNumberOfProcessors; ++i) {
      threads_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  TBusyCores(const TBusyCores&) = delete;
  TBusyCores& operator=(const TBusyCores&) = delete;
  ~TBusyCores() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// A list click, at once a picture click, and the box it brings answered, over and over on a loaded
// machine: every picture click must act. Input the driver sent used to overtake window-system events
// the busy program had not yet read; a late pointer move or a late loss of focus then cost a click.
TEST_F(SoakTest, EveryClickRightAfterAnotherActsOnALoadedMachine) {
  const int rounds = SoakRounds();
  PatchTarget(1);
  LaunchOnTarget();
  Backup();
  TFileHolder debugger(TargetPath(), GENERIC_READ, FILE_SHARE_READ);
  TBusyCores load;
  int round = 0;
  for (; round < rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    SelectEntry(0);
    ASSERT_NO_FATAL_FAILURE(ClickAndExpectRefusal(kImage5, "Cannot restore file"));
  }
  std::cout << "clicks under load: " << round << " rounds\n";
}

// A disk that fills up (a 64 KiB drive Q: made by the Win32 fixture script, as root): the backup is
// refused and shown, no partial copy stays, counter and list stay as they were.
TEST_F(SoakTest, BackupOntoAFullDiskLosesNothing) {
  if (!PathExists("Q:\\full-disk-fixture"))
    GTEST_SKIP() << "no full-disk drive (needs root to mount a tmpfs)";
  const std::string target = "Q:\\soak-target.dll";
  const std::string bytes = RandomBytes(40000, 5);
  WriteFileBytes(target, bytes);
  Launch();
  SetWindowTextA(Edit1(), target.c_str());
  ASSERT_NO_FATAL_FAILURE(ClickAndExpectRefusal(kImage1, "Cannot copy file"));
  EXPECT_EQ(TextOf(Edit2()), "0");
  EXPECT_TRUE(ListItems().empty());
  EXPECT_FALSE(PathExists("Q:\\破解备份档\\破解存档_1.dll"));
  EXPECT_EQ(FileBytesOf(target), bytes);
  RemoveTree(target);
  RemoveTree("Q:\\破解备份档");
}

// 50 MB of notes: Wine's edit control takes about half a minute for them, so this runs with the long
// tests only (QUORLEN_LONG_TESTS=1, as `make soak` sets). The box takes them all, or the window says
// "Text exceeds memo capacity." and starts empty; either way closing leaves the file as it was.
TEST_F(SoakTest, FiftyMegabytesOfNotesLoadOrAreRefusedWithoutLoss) {
  if (!std::getenv("QUORLEN_LONG_TESTS")) GTEST_SKIP() << "a long test: set QUORLEN_LONG_TESTS=1";
  std::string notes;
  while (notes.size() < (50u << 20)) notes += "C:\\破解备份档\\module.dll 已备份 OK\r\n";
  SetNotes(notes);
  // The error display opens while the window is made, before it shows: wait for either.
  TLaunch launch;
  launch.mainWindowShows = false;
  Launch("Project1.exe", launch);
  HWND box = nullptr;
  ASSERT_TRUE(WaitUntil(
      [&] {
        box = App().WindowWithText("Project1");
        return box || IsWindowVisible(App().MainWindow());
      },
      300000));
  if (box) {
    EXPECT_EQ(TextOf(GetDlgItem(box, 0xFFFF)), "Text exceeds memo capacity.");
    EXPECT_TRUE(AnswerDialogWithKey(box, VK_RETURN));
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(App().MainWindow()) != FALSE; }, 10000));
    EXPECT_EQ(GetWindowTextLengthA(Memo1()), 0);
    std::cout << "50 MB of notes: refused with \"Text exceeds memo capacity.\"\n";
  } else {
    // GetWindowTextLength across processes gives up on a box this large and says 0; ask with time to spare.
    DWORD_PTR length = 0;
    EXPECT_TRUE(SendMessageTimeoutA(Memo1(), WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 120000, &length));
    EXPECT_EQ(length, notes.size());
    std::cout << "50 MB of notes: loaded whole\n";
  }
  PostMessageA(App().MainWindow(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(App().WaitForExit(300000));
  const std::optional<std::string> after = FileBytesOf(kNotesFile);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->substr(0, notes.size()), notes) << "the earlier notes changed";
  EXPECT_LE(after->size(), notes.size() + 2) << "the loaded notes were appended again";
}

}  // namespace
}  // namespace e2e
