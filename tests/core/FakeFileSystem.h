// An in-memory file system for the core's tests; any operation can be told to fail with a system error code.
// The read-only attribute acts as on Windows: such a file cannot be opened for writing nor replaced.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/FileSystem.h"

class TFakeFileSystem : public IFileSystem {
 public:
  enum class Operation {
    MakeFolder,
    Copy,
    Move,
    Remove,
    RemoveTree,
    OpenRead,
    OpenAppend,
    Create,
    Read,
    Write,
    Close,
    Attributes
  };

  std::map<std::string, std::string> files;  // full path -> content; paths compared as given
  std::set<std::string> folders;
  std::set<std::string> readOnly;  // the files with the read-only attribute
  // One line per call, for order checks; of an open file's calls, only Close, ReadAt and WriteAt are listed,
  // and of the queries, none.
  std::vector<std::string> calls;
  int openFiles = 0;

  // The next call of that operation fails with the code (once).
  void FailNext(Operation operation, uint32_t error) { failures_[operation] = error; }
  // Reading that file through ReadSome fails once it reaches `offset`, and on every read after.
  void FailReadingAt(const std::string& path, uint64_t offset, uint32_t error) {
    readFailures_[path] = {offset, error};
  }
  void SetRemoveTreeFailures(std::vector<TRemoveFailure> failures) {
    removeTreeFailures_ = std::move(failures);
  }

  uint32_t MakeFolder(const std::string& path) override {
    calls.push_back("MakeFolder " + path);
    if (uint32_t e = TakeFailure(Operation::MakeFolder)) return e;
    return folders.insert(path).second ? 0 : SystemError::kAlreadyExists;
  }
  uint32_t CopyToNewFile(const std::string& from, const std::string& to) override {
    calls.push_back("Copy " + from + " -> " + to);
    if (uint32_t e = TakeFailure(Operation::Copy)) return e;
    if (!files.count(from)) return SystemError::kFileNotFound;
    if (files.count(to)) return SystemError::kFileExists;
    files[to] = files[from];
    if (readOnly.count(from)) readOnly.insert(to);
    return 0;
  }
  uint32_t MoveReplacing(const std::string& from, const std::string& to) override {
    calls.push_back("Move " + from + " -> " + to);
    if (uint32_t e = TakeFailure(Operation::Move)) return e;
    if (!files.count(from)) return SystemError::kFileNotFound;
    if (readOnly.count(to)) return SystemError::kAccessDenied;
    files[to] = files[from];
    files.erase(from);
    if (readOnly.erase(from)) readOnly.insert(to);
    return 0;
  }
  uint32_t RemoveFile(const std::string& path) override {
    calls.push_back("Remove " + path);
    if (uint32_t e = TakeFailure(Operation::Remove)) return e;
    readOnly.erase(path);
    return files.erase(path) ? 0 : SystemError::kFileNotFound;
  }
  std::vector<TRemoveFailure> RemoveTree(const std::string& path) override {
    calls.push_back("RemoveTree " + path);
    if (uint32_t e = TakeFailure(Operation::RemoveTree)) return {{path, e}};
    std::erase_if(files, [&](const auto& entry) { return entry.first.rfind(path + "\\", 0) == 0; });
    folders.erase(path);
    return removeTreeFailures_;
  }
  uint32_t ReadOnlyOf(const std::string& path, bool& isReadOnly) override {
    if (uint32_t e = TakeFailure(Operation::Attributes)) return e;
    if (!files.count(path)) return SystemError::kFileNotFound;
    isReadOnly = readOnly.count(path) != 0;
    return 0;
  }
  uint32_t SetReadOnly(const std::string& path, bool isReadOnly) override {
    calls.push_back(std::string(isReadOnly ? "SetReadOnly " : "ClearReadOnly ") + path);
    if (uint32_t e = TakeFailure(Operation::Attributes)) return e;
    if (!files.count(path)) return SystemError::kFileNotFound;
    if (isReadOnly) {
      readOnly.insert(path);
    } else {
      readOnly.erase(path);
    }
    return 0;
  }
  bool IsExistingFile(const std::string& path) override { return files.count(path) != 0; }

  TOpenResult OpenForReading(const std::string& path) override {
    calls.push_back("OpenRead " + path);
    return Open(Operation::OpenRead, path, false);
  }
  TOpenResult OpenForAppending(const std::string& path) override {
    calls.push_back("OpenAppend " + path);
    return Open(Operation::OpenAppend, path, false);
  }
  TOpenResult CreateForWriting(const std::string& path) override {
    return Open(Operation::Create, path, true);
  }

  std::string DescribeError(uint32_t errorCode) override { return "error " + std::to_string(errorCode); }

 private:
  class TFakeFile : public IOpenFile {
   public:
    TFakeFile(TFakeFileSystem& owner, std::string path) : owner_(owner), path_(std::move(path)) {
      ++owner_.openFiles;
    }
    ~TFakeFile() override {
      if (open_) --owner_.openFiles;
    }
    uint32_t ReadAll(std::string& content) override {
      if (uint32_t e = owner_.TakeFailure(Operation::Read)) return e;
      content = owner_.files[path_];
      return 0;
    }
    uint32_t Write(std::string_view bytes) override {
      if (uint32_t e = owner_.TakeFailure(Operation::Write)) return e;
      owner_.files[path_] += bytes;
      return 0;
    }
    uint32_t Close() override {
      owner_.calls.push_back("Close " + path_);
      open_ = false;
      --owner_.openFiles;
      return owner_.TakeFailure(Operation::Close);
    }
    // Both take a failure told for Read; ReadSome also the one told for this file's offset.
    uint32_t ReadSome(char* buffer, std::size_t capacity, std::size_t& got) override {
      const std::lock_guard<std::mutex> lock(owner_.readLock_.mutex);
      got = 0;
      if (uint32_t e = owner_.TakeFailure(Operation::Read)) return e;
      const std::string& content = owner_.files[path_];
      std::size_t end = std::min(content.size(), position_ + capacity);
      if (auto it = owner_.readFailures_.find(path_); it != owner_.readFailures_.end()) {
        if (position_ >= it->second.first && position_ < content.size()) return it->second.second;
        end = std::min<std::size_t>(end, std::max(position_, static_cast<std::size_t>(it->second.first)));
      }
      if (end <= position_) return 0;
      // A short read now and then, as a real file may give.
      if (end - position_ > 1 && (position_ / 7) % 3 == 1) --end;
      got = end - position_;
      std::memcpy(buffer, content.data() + position_, got);
      position_ = end;
      return 0;
    }
    uint32_t SizeOf(uint64_t& size) override {
      if (uint32_t e = owner_.TakeFailure(Operation::Read)) return e;
      size = owner_.files[path_].size();
      return 0;
    }
    // Takes a failure told for Read, and the one told for this file's offset once a read reaches it.
    uint32_t ReadAt(uint64_t offset, char* buffer, std::size_t capacity, std::size_t& got) override {
      const std::lock_guard<std::mutex> lock(owner_.readLock_.mutex);
      owner_.calls.push_back("ReadAt " + path_ + " " + std::to_string(offset));
      got = 0;
      if (uint32_t e = owner_.TakeFailure(Operation::Read)) return e;
      const std::string& content = owner_.files[path_];
      if (offset >= content.size()) return 0;
      uint64_t end = std::min<uint64_t>(content.size(), offset + capacity);
      if (auto it = owner_.readFailures_.find(path_); it != owner_.readFailures_.end()) {
        if (end > it->second.first) return it->second.second;
      }
      got = static_cast<std::size_t>(end - offset);
      std::memcpy(buffer, content.data() + offset, got);
      return 0;
    }
    // Takes a failure told for Write; a write past the end fills the gap with zeros, as a real file does.
    uint32_t WriteAt(uint64_t offset, std::string_view bytes) override {
      owner_.calls.push_back("WriteAt " + path_ + " " + std::to_string(offset));
      if (uint32_t e = owner_.TakeFailure(Operation::Write)) return e;
      std::string& content = owner_.files[path_];
      if (content.size() < offset + bytes.size())
        content.resize(static_cast<std::size_t>(offset + bytes.size()));
      std::memcpy(content.data() + offset, bytes.data(), bytes.size());
      return 0;
    }
    TOpenResult OpenAgainForReading() override { return {std::make_unique<TFakeFile>(owner_, path_), 0}; }

   private:
    TFakeFileSystem& owner_;
    std::string path_;
    std::size_t position_ = 0;
    bool open_ = true;
  };

  TOpenResult Open(Operation operation, const std::string& path, bool create) {
    if (uint32_t e = TakeFailure(operation)) return {nullptr, e};
    if (operation != Operation::OpenRead && readOnly.count(path))
      return {nullptr, SystemError::kAccessDenied};
    if (create) files[path].clear();
    if (!files.count(path)) return {nullptr, SystemError::kFileNotFound};
    return {std::make_unique<TFakeFile>(*this, path), 0};
  }

  uint32_t TakeFailure(Operation operation) {
    auto it = failures_.find(operation);
    if (it == failures_.end()) return 0;
    const uint32_t error = it->second;
    failures_.erase(it);
    return error;
  }

  // Files may be read on several threads at once, as the port reads the two files it compares. A file
  // system assigned over this one keeps its own lock.
  struct TReadLock {
    std::mutex mutex;
    TReadLock() = default;
    TReadLock(const TReadLock&) {}
    TReadLock& operator=(const TReadLock&) { return *this; }
  } readLock_;
  std::map<Operation, uint32_t> failures_;
  std::map<std::string, std::pair<uint64_t, uint32_t>> readFailures_;
  std::vector<TRemoveFailure> removeTreeFailures_;

 public:
  std::map<std::string, std::vector<THoldingProcess>> holders;  // full path -> the programs holding it

  std::vector<THoldingProcess> HoldersOf(const std::string& path) override {
    const auto it = holders.find(path);
    return it == holders.end() ? std::vector<THoldingProcess>{} : it->second;
  }
};
