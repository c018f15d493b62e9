#include "win32/WorkerThread.h"

#include <cstring>

#include "core/Errors.h"
#include "win32/Win32FileSystem.h"

TWorkerThread::TWorkerThread(std::function<void()> task, HWND window, UINT doneMessage)
    : task_(std::move(task)), window_(window), doneMessage_(doneMessage) {
  thread_.Reset(CreateThread(nullptr, 0, Run, this, 0, nullptr));
  if (!thread_) throw Exception("Cannot start a thread. " + SystemErrorDescription(GetLastError()));
}

TWorkerThread::~TWorkerThread() { WaitForSingleObject(thread_.Get(), INFINITE); }

// 32-bit Windows starts a thread on a stack aligned to 4 bytes, while GCC's code keeps SSE values on the
// stack at 16 (the comparison's SHA-256 instructions fault on a misaligned one): the entry realigns it.
#if defined(__GNUC__) && defined(__i386__)
__attribute__((force_align_arg_pointer))
#endif
DWORD WINAPI
TWorkerThread::Run(void* self) noexcept {
  auto& worker = *static_cast<TWorkerThread*>(self);
  worker.task_();
  PostMessageA(worker.window_, worker.doneMessage_, 0, 0);
  return 0;
}

void WaitWhileHeldForTest() noexcept {
  constexpr DWORD kHeldAtMostMs = 60000;
  constexpr char kHeldSuffix[] = "-held";
  char name[MAX_PATH + sizeof kHeldSuffix];
  const DWORD length = GetEnvironmentVariableA(kTestHoldVariable, name, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  const TKernelHandle release(OpenEventA(SYNCHRONIZE, FALSE, name));
  if (!release) return;
  std::memcpy(name + length, kHeldSuffix, sizeof kHeldSuffix);
  const TKernelHandle held(OpenEventA(EVENT_MODIFY_STATE, FALSE, name));
  if (held) SetEvent(held.Get());
  WaitForSingleObject(release.Get(), kHeldAtMostMs);
}
