// The one narrow interface through which the core reaches the operating system's files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// System error codes the core tells apart; the values are Windows' own.
namespace SystemError {
inline constexpr uint32_t kNone = 0;
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kPathNotFound = 3;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kSharingViolation = 32;
inline constexpr uint32_t kLockViolation = 33;
inline constexpr uint32_t kFileExists = 80;
inline constexpr uint32_t kDiskFull = 112;
inline constexpr uint32_t kAlreadyExists = 183;
// A write that the system accepted only in part; shown as "Disk full", as the platform's text files do.
inline constexpr uint32_t kShortWrite = 101;
}  // namespace SystemError

struct TOpenResult;

// An open file. Destroying it closes it, so a file whose write failed is still released.
class IOpenFile {
 public:
  virtual ~IOpenFile() = default;
  // Each returns 0 or the system error code.
  virtual uint32_t ReadAll(std::string& content) = 0;
  virtual uint32_t Write(std::string_view bytes) = 0;  // all bytes or an error, never a silent short write
  virtual uint32_t Close() = 0;
  // Reads at most `capacity` bytes from the current position; `got` is 0 at the end of the file.
  virtual uint32_t ReadSome(char* buffer, std::size_t capacity, std::size_t& got) = 0;
  virtual uint32_t SizeOf(uint64_t& size) = 0;
  // Reads at most `capacity` bytes at `offset`, without regard to the current position, which is left
  // anywhere; `got` is 0 at or past the end of the file. One thread at a time: another thread reads through
  // the file opened again (OpenAgainForReading).
  virtual uint32_t ReadAt(uint64_t offset, char* buffer, std::size_t capacity, std::size_t& got) = 0;
  // Writes all bytes at `offset`, or fails; never a silent short write.
  virtual uint32_t WriteAt(uint64_t offset, std::string_view bytes) = 0;
  // This very file opened once more for reading, so that another thread can read it at the same time:
  // not its path looked up again, which may name another file by now.
  virtual TOpenResult OpenAgainForReading() = 0;
};

struct TOpenResult {
  std::unique_ptr<IOpenFile> file;  // null on failure
  uint32_t error = SystemError::kNone;
};

// Something below a folder that could not be removed.
struct TRemoveFailure {
  std::string path;
  uint32_t error;
};

// A program that has a file open, as the system names it.
struct THoldingProcess {
  std::string processName;  // the executable's file name
  uint32_t processId;
};

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;

  // Each returns 0 or the system error code.
  virtual uint32_t MakeFolder(const std::string& path) = 0;  // kAlreadyExists when it is there
  // Copies bytes, attributes and last-write time; fails with kFileExists rather than replace,
  // and leaves no partial copy behind.
  virtual uint32_t CopyToNewFile(const std::string& from, const std::string& to) = 0;
  // Renames `from` onto `to` in one step, replacing `to`; `to` never goes missing on the way. `to` takes the
  // attributes of `from`. Windows refuses to replace a read-only `to` (Wine, as root, does not).
  virtual uint32_t MoveReplacing(const std::string& from, const std::string& to) = 0;
  // Deletes a file (read-only included); succeeds only when the name is really gone.
  virtual uint32_t RemoveFile(const std::string& path) = 0;
  // Removes a folder with everything below it; links found inside are removed, never followed.
  // A missing folder is no failure.
  virtual std::vector<TRemoveFailure> RemoveTree(const std::string& path) = 0;

  // Whether the file has the read-only attribute (Windows then neither writes it nor renames a file onto it).
  virtual uint32_t ReadOnlyOf(const std::string& path, bool& readOnly) = 0;
  // Sets or clears the read-only attribute; the file's other attributes stay as they are.
  virtual uint32_t SetReadOnly(const std::string& path, bool readOnly) = 0;

  // Whether the path names an existing file rather than a folder.
  virtual bool IsExistingFile(const std::string& path) = 0;

  // Opens an existing file for reading; others may read it meanwhile, not write.
  virtual TOpenResult OpenForReading(const std::string& path) = 0;
  // Opens an existing file for reading and writing with the write position at its end; sharing as above.
  virtual TOpenResult OpenForAppending(const std::string& path) = 0;
  // Creates the file empty (replacing one) for writing; sharing as above.
  virtual TOpenResult CreateForWriting(const std::string& path) = 0;

  // The system's description of an error code, without line break or final period.
  virtual std::string DescribeError(uint32_t errorCode) = 0;

  // The programs that have the file open; empty when the system cannot say.
  virtual std::vector<THoldingProcess> HoldersOf(const std::string& path) = 0;
};
