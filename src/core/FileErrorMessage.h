// The text of a refused file operation, as every error of the program's file operations reads:
// "<what>. <the system's cause>", and when another program holds a file, a line naming it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/FileSystem.h"

// A sharing or lock violation: another program has the file open.
bool IsHeldByAnotherProgram(uint32_t error) noexcept;

// `heldPaths` are the files whose holders are named when the cause is a sharing or lock violation.
std::string FileErrorMessageOf(IFileSystem& fileSystem, const std::string& what, uint32_t error,
                               const std::vector<std::string>& heldPaths = {});
// "\r\n占用此文件的程序：…" for the programs holding any of the files, each once; empty when none is known.
std::string HoldersLineOf(IFileSystem& fileSystem, const std::vector<std::string>& paths);
