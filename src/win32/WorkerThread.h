// One task run on a thread of its own, which tells a window when it has ended.
#pragma once

#include <windows.h>

#include <functional>

#include "win32/Handle.h"

class TWorkerThread {
 public:
  // Starts the task at once; when it has returned, `doneMessage` is posted to `window`. The task must not
  // throw. Throws Exception, with the system's cause, when the thread cannot be started.
  TWorkerThread(std::function<void()> task, HWND window, UINT doneMessage);
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;
  // Waits for the task's end, since it works on its caller's objects: the caller first waits for the
  // message, or asks the task to stop and so keeps this wait short.
  ~TWorkerThread();

 private:
  static DWORD WINAPI Run(void* self) noexcept;

  std::function<void()> task_;
  HWND window_;
  UINT doneMessage_;
  TKernelHandle thread_;
};

// Test hook, inert unless the environment names it: where QUORLEN_TEST_WORKER_HOLD holds the name of an
// event, the caller signals the event of that name with "-held" after it and then waits, for a minute at
// most, until the named event is set. The end-to-end tests use it to cancel a task while it has provably not
// yet ended, whatever the speed of the machine. Unset, as for every user, it returns at once.
inline constexpr char kTestHoldVariable[] = "QUORLEN_TEST_WORKER_HOLD";
void WaitWhileHeldForTest() noexcept;
