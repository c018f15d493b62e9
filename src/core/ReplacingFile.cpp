/*
 * Collects output in a buffer, writes it in pieces to a temporary file and moves that onto the
 * target in Commit. Errors leave through Fail as an exception that names the target, not the
 * temporary file. Until committed_ is set, the destructor removes the temporary file.
 */
#include "core/ReplacingFile.h"

#include "core/Errors.h"

namespace {

// Beside the output, so that the final move stays on one volume and is a rename.
constexpr int kTemporaryNamesTried = 100;

}  // namespace

TReplacingFile::TReplacingFile(IFileSystem& fileSystem, const std::string& path)
    : fileSystem_(fileSystem), path_(path) {
  std::string name;
  for (int number = 1; number <= kTemporaryNamesTried && name.empty(); ++number) {
    // For "out.txt" the first name tried is "out.txt.~1.tmp".
    const std::string candidate = path_ + ".~" + std::to_string(number) + ".tmp";
    if (!fileSystem_.IsExistingFile(candidate)) name = candidate;
  }
  if (name.empty()) Fail(SystemError::kFileExists);
  TOpenResult created = fileSystem_.CreateForWriting(name);
  if (!created.file) Fail(created.error);
  temporaryPath_ = std::move(name);
  file_ = std::move(created.file);
  // The extra quarter lets an append run past kChunkBytes before the flush without the buffer
  // having to grow.
  buffer_.reserve(kChunkBytes + kChunkBytes / 4);
}

TReplacingFile::~TReplacingFile() {
  if (committed_ || temporaryPath_.empty()) return;
  // Closed first, since Windows does not normally delete a file that is still open.
  file_.reset();
  fileSystem_.RemoveFile(temporaryPath_);
}

void TReplacingFile::Fail(uint32_t error) {
  throw EFileOperationError("Cannot write file \"" + path_ + "\". " + fileSystem_.DescribeError(error),
                            error);
}

void TReplacingFile::Flush() {
  if (buffer_.empty()) return;
  if (const uint32_t error = file_->Write(buffer_)) Fail(error);
  buffer_.clear();
}

// Call it once, after the last write: file_ is null from here on.
void TReplacingFile::Commit() {
  Flush();
  const uint32_t closeError = file_->Close();
  file_.reset();
  if (closeError) Fail(closeError);
  if (const uint32_t error = fileSystem_.MoveReplacing(temporaryPath_, path_)) Fail(error);
  committed_ = true;
}
