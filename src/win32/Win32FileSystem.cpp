#include "win32/Win32FileSystem.h"

#include <windows.h>

#include <algorithm>
#include <new>

#include "core/TextRules.h"
#include "win32/FileHolders.h"
#include "win32/Handle.h"
#include "win32/SystemCodePage.h"

namespace {

constexpr DWORD kIoChunk = 1u << 20;

uint32_t LastError() { return static_cast<uint32_t>(GetLastError()); }

bool NameExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Wine reports a delete or rmdir on a read-only mount as done; the name still being there tells the truth.
uint32_t VerifiedGone(BOOL succeeded, const std::string& path) {
  if (!succeeded) return LastError();
  return NameExists(path) ? SystemError::kAccessDenied : SystemError::kNone;
}

// A synchronous handle takes the offset of a read or write from an OVERLAPPED without an event.
OVERLAPPED OverlappedAt(uint64_t offset) noexcept {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

class TWin32File : public IOpenFile {
 public:
  explicit TWin32File(TFileHandle handle) noexcept : handle_(std::move(handle)) {}

  // The string is sized from the file first, so that the text is read in place rather than into a string that
  // keeps growing; whatever the file gained since then is appended.
  uint32_t ReadAll(std::string& content) override {
    content.clear();
    try {
      LARGE_INTEGER size{};
      if (GetFileSizeEx(handle_.Get(), &size) &&
          static_cast<unsigned long long>(size.QuadPart) < content.max_size()) {
        content.resize(static_cast<std::size_t>(size.QuadPart));
      }
      std::size_t filled = 0;
      while (filled < content.size()) {
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(content.size() - filled, kIoChunk));
        DWORD read = 0;
        if (!ReadFile(handle_.Get(), content.data() + filled, wanted, &read, nullptr)) return LastError();
        if (read == 0) break;
        filled += read;
      }
      content.resize(filled);
      std::string chunk(kIoChunk, '\0');
      for (;;) {
        DWORD read = 0;
        if (!ReadFile(handle_.Get(), chunk.data(), kIoChunk, &read, nullptr)) return LastError();
        if (read == 0) return SystemError::kNone;
        content.append(chunk.data(), read);
      }
    } catch (const std::bad_alloc&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
  }

  // A write that the system takes only in part counts as a failure: Wine's first answer to a full disk.
  uint32_t Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kIoChunk));
      DWORD written = 0;
      if (!WriteFile(handle_.Get(), bytes.data(), size, &written, nullptr)) return LastError();
      if (written != size) return SystemError::kShortWrite;
      bytes.remove_prefix(size);
    }
    return SystemError::kNone;
  }

  uint32_t Close() override { return CloseHandle(handle_.Release()) ? SystemError::kNone : LastError(); }

  uint32_t ReadSome(char* buffer, std::size_t capacity, std::size_t& got) override {
    got = 0;
    DWORD read = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(capacity, kIoChunk));
    if (!ReadFile(handle_.Get(), buffer, wanted, &read, nullptr)) return LastError();
    got = read;
    return SystemError::kNone;
  }

  uint32_t SizeOf(uint64_t& size) override {
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(handle_.Get(), &length)) return LastError();
    size = static_cast<uint64_t>(length.QuadPart);
    return SystemError::kNone;
  }

  // The position set, then read from: under Wine a ReadFile given its offset in an OVERLAPPED takes some
  // 20 microseconds more, a round trip to the server, than one that reads from the position. A read past
  // the end succeeds with nothing read, as at the end.
  uint32_t ReadAt(uint64_t offset, char* buffer, std::size_t capacity, std::size_t& got) override {
    got = 0;
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(handle_.Get(), position, nullptr, FILE_BEGIN)) return LastError();
    DWORD read = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(capacity, kIoChunk));
    if (!ReadFile(handle_.Get(), buffer, wanted, &read, nullptr)) return LastError();
    got = read;
    return SystemError::kNone;
  }

  uint32_t WriteAt(uint64_t offset, std::string_view bytes) override {
    while (!bytes.empty()) {
      const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kIoChunk));
      OVERLAPPED at = OverlappedAt(offset);
      DWORD written = 0;
      if (!WriteFile(handle_.Get(), bytes.data(), size, &written, &at)) return LastError();
      if (written != size) return SystemError::kShortWrite;
      bytes.remove_prefix(size);
      offset += size;
    }
    return SystemError::kNone;
  }

  // A handle of its own on the same file: reads on one handle opened without overlapping are taken one at
  // a time by the system.
  TOpenResult OpenAgainForReading() override {
    TFileHandle again(ReOpenFile(handle_.Get(), GENERIC_READ, FILE_SHARE_READ, 0));
    if (!again) return {nullptr, LastError()};
    return {std::make_unique<TWin32File>(std::move(again)), SystemError::kNone};
  }

 private:
  TFileHandle handle_;
};

enum class TWritePosition { Start, End };

// Others may read the file while it is open, never write it.
TOpenResult Open(const std::string& path, DWORD access, DWORD disposition, TWritePosition position) {
  TFileHandle handle(CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return {nullptr, LastError()};
  if (position == TWritePosition::End) {
    LARGE_INTEGER end{};
    if (!SetFilePointerEx(handle.Get(), end, nullptr, FILE_END)) return {nullptr, LastError()};
  }
  return {std::make_unique<TWin32File>(std::move(handle)), SystemError::kNone};
}

std::vector<WIN32_FIND_DATAA> EntriesOf(const std::string& folder) {
  std::vector<WIN32_FIND_DATAA> entries;
  WIN32_FIND_DATAA data;
  TFindHandle find(FindFirstFileA((folder + "\\*").c_str(), &data));
  if (!find) return entries;
  do {
    const std::string_view name = data.cFileName;
    if (name != "." && name != "..") entries.push_back(data);
  } while (FindNextFileA(find.Get(), &data));
  return entries;
}

// Deletes a file whatever its attributes; read-only, hidden and system files go too.
uint32_t DeleteAnyFile(const std::string& path, DWORD attributes) {
  if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) {
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  const uint32_t error = VerifiedGone(DeleteFileA(path.c_str()), path);
  if (error != SystemError::kNone && NameExists(path)) SetFileAttributesA(path.c_str(), attributes);
  return error;
}

// Removes a folder and what is below it. A link (reparse point) is removed itself and never entered,
// so what it points to survives. Returns whether everything went.
bool RemoveFolder(const std::string& folder, DWORD attributes, std::vector<TRemoveFailure>& failures) {
  const std::size_t failuresBefore = failures.size();
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    for (const WIN32_FIND_DATAA& entry : EntriesOf(folder)) {
      const std::string path = folder + "\\" + entry.cFileName;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveFolder(path, entry.dwFileAttributes, failures);
      } else if (const uint32_t error = DeleteAnyFile(path, entry.dwFileAttributes)) {
        failures.push_back({path, error});
      }
    }
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesA(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
  const uint32_t error = VerifiedGone(RemoveDirectoryA(folder.c_str()), folder);
  // A folder left only because something in it stayed is already accounted for by that thing.
  if (error != SystemError::kNone && !(error == ERROR_DIR_NOT_EMPTY && failures.size() > failuresBefore)) {
    failures.push_back({folder, error});
  }
  return failures.size() == failuresBefore;
}

}  // namespace

uint32_t TWin32FileSystem::MakeFolder(const std::string& path) {
  return CreateDirectoryA(path.c_str(), nullptr) ? SystemError::kNone : LastError();
}

uint32_t TWin32FileSystem::CopyToNewFile(const std::string& from, const std::string& to) {
  // Wine checks the source before the destination, so an existing backup is detected first here:
  // the clean-up of a failed copy below must never remove a file that was there before.
  if (NameExists(to)) return SystemError::kFileExists;
  if (CopyFileA(from.c_str(), to.c_str(), TRUE)) return SystemError::kNone;
  const uint32_t error = LastError();
  if (error != SystemError::kFileExists && error != SystemError::kAlreadyExists) {
    const DWORD attributes = GetFileAttributesA(to.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      DeleteAnyFile(to, attributes);  // a partial copy, as a full disk leaves behind
    }
  }
  return error;
}

uint32_t TWin32FileSystem::MoveReplacing(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) ? SystemError::kNone : LastError();
}

uint32_t TWin32FileSystem::RemoveFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return SystemError::kAccessDenied;
  return DeleteAnyFile(path, attributes);
}

std::vector<TRemoveFailure> TWin32FileSystem::RemoveTree(const std::string& path) {
  std::vector<TRemoveFailure> failures;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const uint32_t error = LastError();
    if (error != SystemError::kFileNotFound && error != SystemError::kPathNotFound)
      failures.push_back({path, error});
  } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    failures.push_back({path, ERROR_DIRECTORY});
  } else {
    RemoveFolder(path, attributes, failures);
  }
  return failures;
}

uint32_t TWin32FileSystem::ReadOnlyOf(const std::string& path, bool& readOnly) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  return SystemError::kNone;
}

uint32_t TWin32FileSystem::SetReadOnly(const std::string& path, bool readOnly) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  if (((attributes & FILE_ATTRIBUTE_READONLY) != 0) == readOnly) return SystemError::kNone;
  // Only these can be set this way (compression, encryption and the like have calls of their own and stay).
  constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY;
  DWORD wanted = (attributes & kSettable) | (readOnly ? FILE_ATTRIBUTE_READONLY : 0);
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;  // what a file without any other attribute is set to
  return SetFileAttributesA(path.c_str(), wanted) ? SystemError::kNone : LastError();
}

bool TWin32FileSystem::IsExistingFile(const std::string& path) {
  if (path.find_first_of("*?") != std::string::npos) return false;  // a pattern, not a name
  WIN32_FIND_DATAA data;
  TFindHandle find(FindFirstFileA(path.c_str(), &data));
  return find && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

TOpenResult TWin32FileSystem::OpenForReading(const std::string& path) {
  return Open(path, GENERIC_READ, OPEN_EXISTING, TWritePosition::Start);
}

TOpenResult TWin32FileSystem::OpenForAppending(const std::string& path) {
  return Open(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, TWritePosition::End);
}

TOpenResult TWin32FileSystem::CreateForWriting(const std::string& path) {
  return Open(path, GENERIC_WRITE, CREATE_ALWAYS, TWritePosition::Start);
}

std::optional<uint64_t> FileSizeOf(const std::string& path) noexcept {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
}

std::string FullPathOf(const std::string& path) {
  const DWORD needed = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::string full(needed, '\0');
  const DWORD length = GetFullPathNameA(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  return full;
}

std::string SystemErrorDescription(uint32_t errorCode) {
  char* buffer = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      errorCode, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return "System error " + std::to_string(errorCode);
  std::string text(buffer, length);
  LocalFree(buffer);
  return WithoutFinalPeriod(text, SystemCodePage());
}

std::string TWin32FileSystem::DescribeError(uint32_t errorCode) { return SystemErrorDescription(errorCode); }

std::vector<THoldingProcess> TWin32FileSystem::HoldersOf(const std::string& path) {
  return HoldersOfFile(path);
}
