// The notes file "c:\破解备注.txt": read into the notes box at start, appended to at close.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/CodePage.h"
#include "core/FileSystem.h"

inline constexpr char kNotesPath[] = "c:\\破解备注.txt";

class TNotesFile {
 public:
  TNotesFile(IFileSystem& fileSystem, TCodePage codePage, std::string path = kNotesPath)
      : fileSystem_(fileSystem), codePage_(codePage), path_(std::move(path)) {}

  const std::string& Path() const noexcept { return path_; }

  // The text for the notes box, or nothing when there is no notes file. Line breaks become CR LF and
  // the text ends before its first NUL. Throws EFOpenError when the file exists but cannot be opened.
  std::optional<std::string> LoadNotes();

  // Appends what the box holds beyond the text already in the file, then CR LF; bytes already in the
  // file are never rewritten. Throws EInOutError; the file is released either way.
  void SaveNotes(std::string boxText);

  // The line a backup adds to the notes: its name, a blank, CR LF.
  static std::string NoteLineFor(std::string_view backupName);

  // What a save appends for the box text, given the text that the file already holds: the box without
  // that text where it still stands whole in it, nothing where the box holds nothing more, else the
  // whole box (also when the file holds none of it).
  static std::optional<std::string> TextToAppend(const std::optional<std::string>& saved,
                                                 std::string_view boxText);

 private:
  // The box's text around the block the file already holds.
  struct TAppendedParts {
    std::string_view before;
    std::string_view after;
  };
  static std::optional<TAppendedParts> AppendedParts(const std::optional<std::string>& saved,
                                                     std::string_view boxText);

  void Append(std::initializer_list<std::string_view> pieces);

  IFileSystem& fileSystem_;
  TCodePage codePage_;
  std::string path_;
  std::optional<std::string> saved_;  // the part of the box's text that the file already holds
};
