#include "win32/FileHolders.h"

#include <restartmanager.h>

#include <optional>

#include "win32/Handle.h"

namespace {

constexpr DWORD kLongestPath = 32768;  // UTF-16 units in the longest path Windows takes

// The Restart Manager's calls, from rstrtmgr.dll loaded only when a file turns out to be held, and freed
// again. It is not imported, so that the program starts where it is missing; loaded by its full path, so
// that no rstrtmgr.dll in the program's or the working folder is taken instead.
class TRestartManager {
 public:
  TRestartManager() noexcept {
    char folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    module_.Reset(LoadLibraryA((std::string(folder, length) + "\\rstrtmgr.dll").c_str()));
    startSession = FunctionOf<decltype(&RmStartSession)>("RmStartSession");
    registerResources = FunctionOf<decltype(&RmRegisterResources)>("RmRegisterResources");
    getList = FunctionOf<decltype(&RmGetList)>("RmGetList");
    endSession = FunctionOf<decltype(&RmEndSession)>("RmEndSession");
  }

  explicit operator bool() const noexcept {
    return startSession && registerResources && getList && endSession;
  }

  decltype(&RmStartSession) startSession = nullptr;
  decltype(&RmRegisterResources) registerResources = nullptr;
  decltype(&RmGetList) getList = nullptr;
  decltype(&RmEndSession) endSession = nullptr;

 private:
  template <typename TFunction>
  TFunction FunctionOf(const char* name) const noexcept {
    if (!module_) return nullptr;
    return reinterpret_cast<TFunction>(reinterpret_cast<void*>(GetProcAddress(module_.Get(), name)));
  }

  TModule module_;
};

// One Restart Manager session, ended with the scope. Session handles start at 0, so a flag, not a value,
// says whether it was started.
class TRestartSession {
 public:
  explicit TRestartSession(const TRestartManager& calls) noexcept : calls_(calls) {
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    started_ = calls_.startSession(&handle_, 0, key) == ERROR_SUCCESS;
  }
  TRestartSession(const TRestartSession&) = delete;
  TRestartSession& operator=(const TRestartSession&) = delete;
  ~TRestartSession() {
    if (started_) calls_.endSession(handle_);
  }

  explicit operator bool() const noexcept { return started_; }
  DWORD Get() const noexcept { return handle_; }

 private:
  const TRestartManager& calls_;
  DWORD handle_ = 0;
  bool started_ = false;
};

// The full path in UTF-16, as the Restart Manager takes it; nothing for bytes that are no text of the code
// page.
std::optional<std::wstring> FullWidePathOf(const std::string& path) {
  const int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path.data(),
                                         static_cast<int>(path.size()), nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()), wide.data(),
                      length);
  const DWORD fullLength = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (fullLength == 0) return std::nullopt;
  std::wstring full(fullLength, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), fullLength, full.data(), nullptr);
  if (written == 0 || written >= fullLength) return std::nullopt;
  full.resize(written);
  return full;
}

std::string AnsiOf(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr,
                      nullptr);
  return text;
}

}  // namespace

std::string ProcessNameOf(DWORD processId, const FILETIME& startTime, std::wstring_view fallbackName) {
  TKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  FILETIME created{}, exited{}, kernel{}, user{};
  if (process && GetProcessTimes(process.Get(), &created, &exited, &kernel, &user) &&
      CompareFileTime(&created, &startTime) == 0) {
    std::wstring image(kLongestPath, L'\0');
    DWORD length = kLongestPath;
    if (QueryFullProcessImageNameW(process.Get(), 0, image.data(), &length)) {
      const std::wstring_view path(image.data(), length);
      const std::size_t separator = path.find_last_of(L"\\/");
      return AnsiOf(separator == std::wstring_view::npos ? path : path.substr(separator + 1));
    }
  }
  return AnsiOf(fallbackName);
}

std::vector<THoldingProcess> HoldersOfFile(const std::string& path) {
  const TRestartManager calls;
  if (!calls) return {};
  const std::optional<std::wstring> widePath = FullWidePathOf(path);
  if (!widePath) return {};
  const TRestartSession session(calls);
  if (!session) return {};
  LPCWSTR files[] = {widePath->c_str()};
  if (calls.registerResources(session.Get(), 1, files, 0, nullptr, 0, nullptr) != ERROR_SUCCESS) return {};

  // The list can grow between the call that sizes it and the one that fills it.
  std::vector<RM_PROCESS_INFO> infos;
  DWORD result = ERROR_MORE_DATA;
  UINT count = 0;
  for (int tries = 0; tries < 3 && result == ERROR_MORE_DATA; ++tries) {
    UINT needed = 0;
    count = static_cast<UINT>(infos.size());
    DWORD rebootReasons = RmRebootReasonNone;
    result =
        calls.getList(session.Get(), &needed, &count, infos.empty() ? nullptr : infos.data(), &rebootReasons);
    if (result == ERROR_MORE_DATA) infos.resize(needed);
  }
  if (result != ERROR_SUCCESS) return {};

  std::vector<THoldingProcess> holders;
  for (UINT i = 0; i < count && i < infos.size(); ++i) {
    const RM_PROCESS_INFO& info = infos[i];
    const std::wstring_view appName(info.strAppName, wcsnlen(info.strAppName, CCH_RM_MAX_APP_NAME + 1));
    holders.push_back({ProcessNameOf(info.Process.dwProcessId, info.Process.ProcessStartTime, appName),
                       static_cast<uint32_t>(info.Process.dwProcessId)});
  }
  return holders;
}
