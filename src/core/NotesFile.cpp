/*
 * Loads a notes file as text with normalised line breaks, and later appends only what the box
 * holds beyond the text last loaded or saved. saved_ carries that text from LoadNotes to
 * SaveNotes, where TextToAppend looks for it in the box. When it no longer occurs there in one
 * piece, the whole box text is appended.
 */
#include "core/NotesFile.h"

#include "core/Errors.h"
#include "core/TextRules.h"

std::optional<std::string> TNotesFile::LoadNotes() {
  if (!fileSystem_.IsExistingFile(path_)) return std::nullopt;
  TOpenResult opened = fileSystem_.OpenForReading(path_);
  if (!opened.file) {
    throw EFOpenError("Cannot open file \"" + path_ + "\". " + fileSystem_.DescribeError(opened.error));
  }
  std::string content;
  if (const uint32_t error = opened.file->ReadAll(content)) throw EInOutError(error);
  if (const uint32_t error = opened.file->Close()) throw EInOutError(error);

  std::string text(CutAtNul(NormaliseLineBreaks(content, codePage_)));
  saved_ = text;
  return text;
}

std::optional<std::string> TNotesFile::TextToAppend(const std::optional<std::string>& saved,
                                                    std::string_view boxText) {
  if (!saved) return std::string(boxText);
  const std::size_t at = boxText.find(*saved);
  if (at == std::string_view::npos) return std::string(boxText);
  // Cuts out the first match only: with "ab" saved and "xaby" in the box, at is 1 and the result
  // is "xy".
  std::string beyond = std::string(boxText.substr(0, at)) + std::string(boxText.substr(at + saved->size()));
  if (beyond.empty()) return std::nullopt;
  return beyond;
}

void TNotesFile::SaveNotes(std::string_view boxText) {
  const std::optional<std::string> text = TextToAppend(saved_, boxText);
  if (!text) return;
  Append(*text + "\r\n");
  // Set after Append has returned, so a failed save leaves the old text as the basis for the next
  // one. The line break added to the file is not part of it.
  saved_ = std::string(boxText);
}

void TNotesFile::Append(std::string_view bytes) {
  TOpenResult opened = fileSystem_.IsExistingFile(path_) ? fileSystem_.OpenForAppending(path_)
                                                         : fileSystem_.CreateForWriting(path_);
  if (!opened.file) throw EInOutError(opened.error);
  if (const uint32_t error = opened.file->Write(bytes)) throw EInOutError(error);
  if (const uint32_t error = opened.file->Close()) throw EInOutError(error);
}

std::string TNotesFile::NoteLineFor(std::string_view backupName) { return std::string(backupName) + " \r\n"; }
