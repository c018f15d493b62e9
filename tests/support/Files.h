// Real files for the Windows tests, named by ANSI (code page 936) paths.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <windows.h>

// The rest of an open file's content, read until its end or the first failed read.
std::string BytesReadFrom(HANDLE file);
// The whole content, or nothing when the file cannot be opened; others may keep writing it meanwhile.
std::optional<std::string> FileBytesOf(const std::string& path);
// The whole content; throws when the file cannot be read.
std::string ReadFileBytes(const std::string& path);
// Replaces the file with exactly these bytes; throws on any failure, a short write included.
void WriteFileBytes(const std::string& path, const std::string& bytes);

// FNV-1a, so that bytes kept in memory compare with a file's hash.
uint64_t HashOfBytes(std::string_view bytes, uint64_t hash = 1469598103934665603ull);
// FNV-1a of the whole file, read in large pieces so that files of gigabytes can be compared by it.
std::optional<uint64_t> HashOfFile(const std::string& path);

// The names in a folder, without "." and "..".
std::set<std::string> NamesIn(const std::string& folder);

bool PathExists(const std::string& path);
bool IsFile(const std::string& path);
bool IsFolder(const std::string& path);
void MakeFolders(const std::string& path);  // with every missing parent
// Removes a file, or a folder and all below it, with the program's own removal (it never follows a link).
void RemoveTree(const std::string& path);
