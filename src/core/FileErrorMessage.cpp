#include "core/FileErrorMessage.h"

#include <algorithm>

bool IsHeldByAnotherProgram(uint32_t error) noexcept {
  return error == SystemError::kSharingViolation || error == SystemError::kLockViolation;
}

// Every holder once, in the order the system names them, joined by the enumeration comma.
std::string HoldersLineOf(IFileSystem& fileSystem, const std::vector<std::string>& paths) {
  std::vector<THoldingProcess> holders;
  for (const std::string& path : paths) {
    for (THoldingProcess& holder : fileSystem.HoldersOf(path)) {
      const bool known = std::any_of(holders.begin(), holders.end(), [&](const THoldingProcess& other) {
        return other.processId == holder.processId;
      });
      if (!known) holders.push_back(std::move(holder));
    }
  }
  if (holders.empty()) return {};
  std::string line = "\r\n占用此文件的程序：";
  for (std::size_t i = 0; i < holders.size(); ++i) {
    if (i > 0) line += "、";
    line += holders[i].processName + "（进程 " + std::to_string(holders[i].processId) + "）";
  }
  return line;
}

std::string FileErrorMessageOf(IFileSystem& fileSystem, const std::string& what, uint32_t error,
                               const std::vector<std::string>& heldPaths) {
  std::string message = what + ". " + fileSystem.DescribeError(error);
  if (IsHeldByAnotherProgram(error)) message += HoldersLineOf(fileSystem, heldPaths);
  return message;
}
