// The lock and the conditions that threads handing work to one another wait on. The C++ library's serve
// natively (StdThreadWaits); the program brings the system's own, since under Wine each sleep and wake of the
// mingw library's goes through Wine's server: a task handed and waited for took some 100 µs with them, 10
// with the system's.
#pragma once

#include <cstddef>
#include <memory>

class IWaitLock {
 public:
  virtual ~IWaitLock() = default;
  // Named as the standard's lockables are, so that std::lock_guard and std::unique_lock take it.
  virtual void lock() noexcept = 0;
  virtual void unlock() noexcept = 0;
  // Called locked: unlocks, sleeps until `condition` is woken (or for no reason: the caller checks its
  // state again), and locks again before it returns.
  virtual void Wait(std::size_t condition) noexcept = 0;
  virtual void WakeOne(std::size_t condition) noexcept = 0;
  virtual void WakeAll(std::size_t condition) noexcept = 0;
};

class IThreadWaits {
 public:
  virtual ~IThreadWaits() = default;
  // A lock with conditions [0, conditions).
  virtual std::unique_ptr<IWaitLock> NewLock(std::size_t conditions) = 0;
};

// The C++ library's mutex and condition variables: one for the whole process.
IThreadWaits& StdThreadWaits() noexcept;
