/*
 * Loads the notes text and later appends only what the box holds around it. LoadNotes keeps the
 * text it returns in saved_, and SaveNotes looks for that block in the box text to tell what is
 * new. Before any load or save has set saved_, the whole box text counts as new.
 */
#include "core/backup/NotesFile.h"

#include "core/Errors.h"
#include "core/backup/NotesText.h"

std::optional<std::string> TNotesFile::LoadNotes() {
  if (!fileSystem_.IsExistingFile(path_)) return std::nullopt;
  TOpenResult opened = fileSystem_.OpenForReading(path_);
  if (!opened.file) {
    throw EFOpenError("Cannot open file \"" + path_ + "\". " + fileSystem_.DescribeError(opened.error));
  }
  std::string content;
  if (const uint32_t error = opened.file->ReadAll(content)) throw EInOutError(error);
  if (const uint32_t error = opened.file->Close()) throw EInOutError(error);

  content.resize(CutAtNul(content).size());
  std::string text = NormaliseLineBreaks(std::move(content), codePage_);
  // Kept as cut and normalised, not as the file's raw bytes, because the box receives this form
  // and is later searched for it.
  saved_ = text;
  return text;
}

std::optional<TNotesFile::TAppendedParts> TNotesFile::AppendedParts(const std::optional<std::string>& saved,
                                                                    std::string_view boxText) {
  if (!saved) return TAppendedParts{boxText, {}};
  // With "A" saved and "xAy" in the box, the parts are "x" and "y". An empty saved text is found
  // at 0, so the whole box text comes after it.
  const std::size_t at = boxText.find(*saved);
  if (at == std::string_view::npos) return TAppendedParts{boxText, {}};
  const TAppendedParts parts{boxText.substr(0, at), boxText.substr(at + saved->size())};
  if (parts.before.empty() && parts.after.empty()) return std::nullopt;
  return parts;
}

std::optional<std::string> TNotesFile::TextToAppend(const std::optional<std::string>& saved,
                                                    std::string_view boxText) {
  const std::optional<TAppendedParts> parts = AppendedParts(saved, boxText);
  if (!parts) return std::nullopt;
  return std::string(parts->before).append(parts->after);
}

void TNotesFile::SaveNotes(std::string boxText) {
  const std::optional<TAppendedParts> parts = AppendedParts(saved_, boxText);
  if (!parts) return;
  Append({parts->before, parts->after, "\r\n"});
  // Moved only now, since the parts are views into boxText. If Append throws, saved_ stays as it
  // was and the next save tries the same text again.
  saved_ = std::move(boxText);
}

// The pieces are written straight from the box's text: a large box is never copied to be saved.
void TNotesFile::Append(std::initializer_list<std::string_view> pieces) {
  TOpenResult opened = fileSystem_.IsExistingFile(path_) ? fileSystem_.OpenForAppending(path_)
                                                         : fileSystem_.CreateForWriting(path_);
  if (!opened.file) throw EInOutError(opened.error);
  for (const std::string_view piece : pieces) {
    if (piece.empty()) continue;
    if (const uint32_t error = opened.file->Write(piece)) throw EInOutError(error);
  }
  if (const uint32_t error = opened.file->Close()) throw EInOutError(error);
}

std::string TNotesFile::NoteLineFor(std::string_view backupName) { return std::string(backupName) + " \r\n"; }
