/*
 * Implements the wait interfaces with one standard mutex and a fixed number of condition variables
 * on it.
 */
#include "core/ThreadWaits.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

class TStdWaitLock final : public IWaitLock {
 public:
  explicit TStdWaitLock(std::size_t conditions) : conditions_(conditions) {}

  void lock() noexcept override { mutex_.lock(); }
  void unlock() noexcept override { mutex_.unlock(); }

  void Wait(std::size_t condition) noexcept override {
    // The caller already holds mutex_, so it is adopted, not locked again. Waits can end without a
    // wake-up, so callers must recheck their condition in a loop.
    std::unique_lock<std::mutex> held(mutex_, std::adopt_lock);
    conditions_[condition].wait(held);
    // Gives up ownership without unlocking, so the caller still holds the lock on return.
    held.release();
  }

  void WakeOne(std::size_t condition) noexcept override { conditions_[condition].notify_one(); }
  void WakeAll(std::size_t condition) noexcept override { conditions_[condition].notify_all(); }

 private:
  std::mutex mutex_;
  std::vector<std::condition_variable> conditions_;
};

class TStdThreadWaits final : public IThreadWaits {
 public:
  std::unique_ptr<IWaitLock> NewLock(std::size_t conditions) override {
    return std::make_unique<TStdWaitLock>(conditions);
  }
};

}  // namespace

IThreadWaits& StdThreadWaits() noexcept {
  static TStdThreadWaits waits;
  return waits;
}
