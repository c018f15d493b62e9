/*
 * Checks how notes are loaded from a file into a text box and how the box is saved back. Saving
 * only appends: the store remembers the text it last loaded or saved, takes that out of the box's
 * text and writes the rest with a line break. The order of calls therefore decides what is
 * written. The fake file system shows the bytes that result and can make a chosen operation fail.
 */
#include <gtest/gtest.h>

#include "core/Errors.h"
#include "core/backup/NotesFile.h"
#include "FakeFileSystem.h"

namespace {

using Op = TFakeFileSystem::Operation;

class NotesFileTest : public testing::Test {
 protected:
  // Creates an empty file when there is none, so tests for a missing file must use FileExists().
  std::string& File() { return fs.files[kNotesPath]; }
  bool FileExists() const { return fs.files.count(kNotesPath) != 0; }

  TFakeFileSystem fs;
  TNotesFile notes{fs, TCodePage::Cp936()};
};

TEST_F(NotesFileTest, FirstRunWithoutFileCreatesItAtClose) {
  EXPECT_EQ(notes.LoadNotes(), std::nullopt);
  notes.SaveNotes("A");
  EXPECT_EQ(File(), "A\r\n");
}

// With no file loaded, even an empty box is written, as a bare line break; an empty text that was
// loaded would write nothing.
TEST_F(NotesFileTest, EmptyBoxWithoutFileAppendsOneLineBreak) {
  EXPECT_EQ(notes.LoadNotes(), std::nullopt);
  notes.SaveNotes("");
  EXPECT_EQ(File(), "\r\n");
}

TEST_F(NotesFileTest, LoadNormalisesLineBreaksAndCutsAtNul) {
  File() = "one\ntwo\rthree\r\n";
  EXPECT_EQ(notes.LoadNotes(), "one\r\ntwo\r\nthree\r\n");
  // The length of 12 is given so that the string keeps its NUL and the five bytes after it.
  File() = std::string("before\0after", 12);
  EXPECT_EQ(notes.LoadNotes(), "before");
}

TEST_F(NotesFileTest, AFolderWithTheNameIsNoNotesFile) {
  fs.folders.insert(kNotesPath);
  EXPECT_EQ(notes.LoadNotes(), std::nullopt);
}

// Only a missing file counts as having no notes; one that is there but cannot be opened is an
// error.
TEST_F(NotesFileTest, FileThatCannotBeOpenedRaisesFileOpenError) {
  File() = "held by another program";
  fs.FailNext(Op::OpenRead, SystemError::kSharingViolation);
  try {
    notes.LoadNotes();
    FAIL();
  } catch (const EFOpenError& error) {
    EXPECT_EQ(std::string(error.what()), std::string("Cannot open file \"") + kNotesPath + "\". error 32");
  }
}

// A second run must not append a copy of everything the first already wrote.
TEST_F(NotesFileTest, SaveAppendsOnlyWhatTheBoxHoldsBeyondTheLoadedText) {
  File() = "A\r\n";
  const std::string loaded = *notes.LoadNotes();
  EXPECT_EQ(loaded, "A\r\n");
  notes.SaveNotes(loaded + "B");
  EXPECT_EQ(File(), "A\r\nB\r\n");
}

// The loaded text is found in the middle of the box. What stands before and after it is joined and
// appended, so the new line ends up below the old notes in the file.
TEST_F(NotesFileTest, NoteLinesInsertedBeforeTheLoadedTextAreKept) {
  File() = "old notes\r\n";
  const std::string loaded = *notes.LoadNotes();
  notes.SaveNotes(TNotesFile::NoteLineFor("破解存档_1.dll") + loaded + "tail");
  EXPECT_EQ(File(), "old notes\r\n破解存档_1.dll \r\ntail\r\n");
}

TEST_F(NotesFileTest, UnchangedBoxWritesNothing) {
  File() = "keep\r\n";
  notes.SaveNotes(*notes.LoadNotes());
  EXPECT_EQ(File(), "keep\r\n");
}

// One changed letter is enough for the loaded text not to be found, so the whole box is appended
// and the old line stays in the file as well.
TEST_F(NotesFileTest, EditedLoadedTextIsAppendedWhole) {
  File() = "first line\r\n";
  notes.LoadNotes();
  notes.SaveNotes("first LINE\r\nmore");
  EXPECT_EQ(File(), "first line\r\nfirst LINE\r\nmore\r\n");
}

// The box shows only "kept", but since saving appends and does not rewrite, the hidden bytes
// survive.
TEST_F(NotesFileTest, BytesAfterTheNulStayInTheFile) {
  const std::string original("kept\0binary", 11);
  File() = original;
  const std::string loaded = *notes.LoadNotes();
  notes.SaveNotes(loaded + "\r\nnew");
  EXPECT_EQ(File(), original + "\r\nnew\r\n");
}

// The second save finds nothing new. The third takes "one" out of the box and appends the line
// break and "two", which gives an empty line because the first save had already ended its line.
TEST_F(NotesFileTest, SecondSaveAppendsOnlyWhatCameAfterTheFirst) {
  notes.LoadNotes();
  notes.SaveNotes("one");
  notes.SaveNotes("one");
  notes.SaveNotes("one\r\ntwo");
  EXPECT_EQ(File(), "one\r\n\r\ntwo\r\n");
}

TEST(NotesAppendRule, Table) {
  using Saved = std::optional<std::string>;
  EXPECT_EQ(TNotesFile::TextToAppend(std::nullopt, "box"), "box");
  EXPECT_EQ(TNotesFile::TextToAppend(Saved(""), "box"), "box");
  EXPECT_EQ(TNotesFile::TextToAppend(Saved(""), ""), std::nullopt);
  EXPECT_EQ(TNotesFile::TextToAppend(Saved("A\r\n"), "A\r\n"), std::nullopt);
  // The text is taken out where it stands, leaving "x " and "y"; in the next case the final LF is
  // missing, so nothing matches and all of it is appended.
  EXPECT_EQ(TNotesFile::TextToAppend(Saved("A\r\n"), "x A\r\ny"), "x y");
  EXPECT_EQ(TNotesFile::TextToAppend(Saved("A\r\n"), "A\r"), "A\r");
}

struct TSaveFailure {
  Op operation;
  uint32_t code;
  const char* message;
};

class NotesSaveFailure : public testing::TestWithParam<TSaveFailure> {};

// After a failure no file may stay open, and the failed text must not count as saved, or the retry
// would write nothing.
TEST_P(NotesSaveFailure, RaisesInOutErrorReleasesTheFileAndCanBeRetried) {
  TFakeFileSystem fs;
  TNotesFile notes(fs, TCodePage::Cp936());
  fs.files[kNotesPath] = "earlier\r\n";
  notes.LoadNotes();
  fs.FailNext(GetParam().operation, GetParam().code);
  try {
    notes.SaveNotes("earlier\r\nnew");
    FAIL();
  } catch (const EInOutError& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().message);
    EXPECT_EQ(error.ErrorCode(), GetParam().code);
  }
  EXPECT_EQ(fs.openFiles, 0);
  notes.SaveNotes("earlier\r\nnew");
  // Only the first 9 and last 5 bytes are compared, so the middle may hold text from the failed
  // attempt.
  EXPECT_EQ(fs.files[kNotesPath].substr(0, 9), "earlier\r\n");
  EXPECT_EQ(fs.files[kNotesPath].substr(fs.files[kNotesPath].size() - 5), "new\r\n");
}

// Some codes have their own wording and the rest read "I/O error" with the number: 101 is "Disk
// full", but 112 is not translated.
INSTANTIATE_TEST_SUITE_P(Codes, NotesSaveFailure,
                         testing::Values(TSaveFailure{Op::OpenAppend, 2, "File not found"},
                                         TSaveFailure{Op::OpenAppend, 3, "Invalid filename"},
                                         TSaveFailure{Op::OpenAppend, 4, "Too many open files"},
                                         TSaveFailure{Op::OpenAppend, 5, "File access denied"},
                                         TSaveFailure{Op::OpenAppend, 32, "I/O error 32"},
                                         TSaveFailure{Op::Write, 101, "Disk full"},
                                         TSaveFailure{Op::Write, 112, "I/O error 112"},
                                         TSaveFailure{Op::Close, 100, "Read beyond end of file"},
                                         TSaveFailure{Op::Close, 106, "Invalid numeric input"}));

TEST_F(NotesFileTest, CreateFailureWhenThereIsNoFile) {
  fs.FailNext(Op::Create, SystemError::kAccessDenied);
  try {
    notes.SaveNotes("x");
    FAIL();
  } catch (const EInOutError& error) {
    EXPECT_EQ(std::string(error.what()), "File access denied");
  }
  EXPECT_FALSE(FileExists());
}

TEST(NoteLine, IsNameBlankCrLf) {
  EXPECT_EQ(TNotesFile::NoteLineFor("破解存档_3.dll"), "破解存档_3.dll \r\n");
}

}  // namespace
