// The end of a run: closing saves the notes and then plays the tune before the process ends; a failed
// save keeps the window open; the end of the session saves without the tune.
#include <gtest/gtest.h>

#include <string>

#include "AppFixture.h"

namespace e2e {
namespace {

constexpr DWORD kTuneMs = 12800;
constexpr ULONGLONG kTuneLowerBoundMs = 12000;  // the tune's length less what the clock may round off

using ShutdownTest = AppTest;

std::string NotesNow() { return FileBytesOf(kNotesFile).value_or("(no notes file)"); }

TEST_F(ShutdownTest, CloseSavesTheNotesFirstThenPlaysTheTuneThenExitsWithZero) {
  SetNotes("earlier\r\n");
  LaunchOnTarget();
  ASSERT_EQ(TextOf(Memo1()), "earlier\r\n");
  SetWindowTextA(Memo1(), "earlier\r\nthis run");

  const ULONGLONG closedMs = GetTickCount64();
  PostMessageA(App().MainWindow(), WM_CLOSE, 0, 0);
  // The earlier bytes stay as they were and only what the box holds beyond them is appended, ended by
  // CR LF: the file does not take a second copy of the earlier notes.
  const auto saved = [] { return NotesNow() == "earlier\r\nthis run\r\n"; };
  ASSERT_TRUE(WaitUntil(saved, 10000)) << NotesNow();
  EXPECT_TRUE(App().IsRunning()) << "the notes were not saved before the tune";
  const std::string savedNotes = NotesNow();

  ASSERT_TRUE(App().WaitForExit(kTuneMs + 20000));
  EXPECT_GE(GetTickCount64() - closedMs, kTuneLowerBoundMs);
  EXPECT_EQ(App().ExitCode(), 0u);
  EXPECT_EQ(NotesNow(), savedNotes) << "the notes were written again after the tune";
}

TEST_F(ShutdownTest, FailedSaveKeepsTheWindowOpenAndTheNextCloseSavesAndExits) {
  ASSERT_TRUE(CreateDirectoryA(kNotesFile, nullptr));
  LaunchOnTarget();
  EXPECT_EQ(TextOf(Memo1()), "");
  SetWindowTextA(Memo1(), "keep me");

  PostMessageA(App().MainWindow(), WM_CLOSE, 0, 0);
  ExpectErrorBox("File access denied.");
  // A window busy with the tune would not answer.
  DWORD_PTR answer = 0;
  EXPECT_TRUE(SendMessageTimeoutA(App().MainWindow(), WM_NULL, 0, 0, SMTO_NORMAL, 5000, &answer));
  EXPECT_TRUE(App().IsRunning());
  EXPECT_TRUE(IsWindowVisible(App().MainWindow()));
  EXPECT_EQ(TextOf(Memo1()), "keep me");
  EXPECT_TRUE(IsFolder(kNotesFile));

  ASSERT_TRUE(RemoveDirectoryA(kNotesFile));
  const ULONGLONG closedMs = GetTickCount64();
  PostMessageA(App().MainWindow(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(WaitUntil([&] { return FileBytesOf(kNotesFile) == "keep me\r\n"; }, 10000)) << NotesNow();
  ASSERT_TRUE(App().WaitForExit(kTuneMs + 20000));
  EXPECT_GE(GetTickCount64() - closedMs, kTuneLowerBoundMs);
  EXPECT_EQ(App().ExitCode(), 0u);
}

TEST_F(ShutdownTest, EndOfSessionSavesTheNotesWithoutTheTune) {
  LaunchOnTarget();
  SetWindowTextA(Memo1(), "session notes");

  DWORD_PTR answer = 0;
  ASSERT_TRUE(SendMessageTimeoutA(App().MainWindow(), WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 5000, &answer));
  EXPECT_NE(answer, 0u) << "the program refused the end of the session";
  // A handler that played the tune would hold this call for its whole length.
  EXPECT_TRUE(SendMessageTimeoutA(App().MainWindow(), WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 8000, &answer))
      << "the end of the session took as long as the tune";
  EXPECT_TRUE(WaitUntil([&] { return FileBytesOf(kNotesFile) == "session notes\r\n"; }, 5000)) << NotesNow();
}

}  // namespace
}  // namespace e2e
