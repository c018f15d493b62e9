/*
 * Supplies a lock with a fixed number of condition variables, addressed by index from 0. The
 * vector gets its full size at construction and never grows, because a condition variable must not
 * move while threads use it.
 */
#include "win32/Win32ThreadWaits.h"

#include <windows.h>

#include <vector>

namespace {

class TSlimWaitLock final : public IWaitLock {
 public:
  explicit TSlimWaitLock(std::size_t conditions) : conditions_(conditions) {
    for (CONDITION_VARIABLE& condition : conditions_) InitializeConditionVariable(&condition);
  }

  void lock() noexcept override { AcquireSRWLockExclusive(&lock_); }
  void unlock() noexcept override { ReleaseSRWLockExclusive(&lock_); }

  // The caller must hold the lock, which is released while sleeping and held again on return.
  // Wakes can be spurious, so the awaited state needs rechecking.
  void Wait(std::size_t condition) noexcept override {
    SleepConditionVariableSRW(&conditions_[condition], &lock_, INFINITE, 0);
  }

  void WakeOne(std::size_t condition) noexcept override { WakeConditionVariable(&conditions_[condition]); }
  void WakeAll(std::size_t condition) noexcept override { WakeAllConditionVariable(&conditions_[condition]); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  std::vector<CONDITION_VARIABLE> conditions_;
};

}  // namespace

std::unique_ptr<IWaitLock> TWin32ThreadWaits::NewLock(std::size_t conditions) {
  return std::make_unique<TSlimWaitLock>(conditions);
}
