/*
 * Runs queued tasks on a fixed set of threads that the first Count or Hand starts. One lock guards
 * the queue, the ending flag and each task's done and failure; kQueued wakes workers and kDone
 * wakes waiters.
 */
#include "core/ThreadPool.h"

#include <algorithm>
#include <mutex>

TThreadPool::TThreadPool(IThreadWaits& waits, std::size_t atMost)
    : atMost_(atMost), lock_(waits.NewLock(kConditions)) {}

TThreadPool::~TThreadPool() {
  {
    const std::lock_guard<IWaitLock> locked(*lock_);
    ending_ = true;
  }
  lock_->WakeAll(kQueued);
  for (std::thread& thread : threads_) thread.join();
}

std::size_t TThreadPool::Count() {
  if (threads_.empty()) {
    // hardware_concurrency may return 0, hence the floor of 2. With 8 cores and atMost 4 there are
    // 4 threads.
    const std::size_t cores = std::max(2u, std::thread::hardware_concurrency());
    const std::size_t count = std::max<std::size_t>(1, std::min(atMost_, cores - 1));
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this, i] { RunTasks(i); });
  }
  return threads_.size();
}

void TThreadPool::Hand(TTask& task) {
  Count();
  {
    const std::lock_guard<IWaitLock> locked(*lock_);
    task.done = false;
    task.failure = nullptr;
    queue_.push_back(&task);
  }
  lock_->WakeOne(kQueued);
}

// Does not raise the task's failure; the caller reads it afterwards.
void TThreadPool::WaitFor(const TTask& task) {
  const std::lock_guard<IWaitLock> locked(*lock_);
  while (!task.done) lock_->Wait(kDone);
}

void TThreadPool::RunTasks(std::size_t thread) {
  std::unique_lock<IWaitLock> locked(*lock_);
  for (;;) {
    while (!ending_ && queue_.empty()) lock_->Wait(kQueued);
    // Empty here means ending, so tasks already queued still run before the threads stop.
    if (queue_.empty()) return;
    TTask* const task = queue_.front();
    queue_.pop_front();
    locked.unlock();
    std::exception_ptr failure;
    try {
      task->run(thread);
    } catch (...) {
      failure = std::current_exception();
    }
    locked.lock();
    task->failure = failure;
    // Set last: once the lock is released the waiter may destroy the task.
    task->done = true;
    lock_->WakeAll(kDone);
  }
}
