#include "core/ThreadPool.h"

#include <algorithm>

namespace {

// Under Wine a thread put to sleep on a condition variable and woken again costs round trips to the
// server: some 80 microseconds a task handed, against 6-9 for one that yields until its task comes. So a
// thread that waits first yields the processor, about a millisecond at most, and only then sleeps.
constexpr int kYieldsBeforeSleep = 2048;

template <typename Ready>
bool ReadyAfterYielding(Ready ready) {
  for (int i = 0; i < kYieldsBeforeSleep; ++i) {
    if (ready()) return true;
    std::this_thread::yield();
  }
  return ready();
}

}  // namespace

TThreadPool::~TThreadPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::size_t TThreadPool::Count() {
  if (threads_.empty()) {
    const std::size_t cores = std::max(2u, std::thread::hardware_concurrency());
    const std::size_t count = std::max<std::size_t>(1, std::min(atMost_, cores - 1));
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this, i] { RunTasks(i); });
  }
  return threads_.size();
}

void TThreadPool::Hand(TTask& task) {
  Count();
  task.done = false;
  task.failure = nullptr;
  bool wake = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(&task);
    ++unclaimed_;
    wake = sleepingThreads_ != 0;
  }
  if (wake) queued_.notify_one();
}

// The waiter counts itself before it looks at the task for the last time, and the thread that finishes a
// task looks at the count after it marks the task done: one of them sees the other.
void TThreadPool::WaitFor(const TTask& task) {
  if (ReadyAfterYielding([&] { return task.done.load(); })) return;
  std::unique_lock<std::mutex> lock(mutex_);
  ++sleepingWaiters_;
  done_.wait(lock, [&] { return task.done.load(); });
  --sleepingWaiters_;
}

bool TThreadPool::ClaimTask() {
  const auto claim = [this] {
    std::size_t unclaimed = unclaimed_.load();
    while (unclaimed != 0) {
      if (unclaimed_.compare_exchange_weak(unclaimed, unclaimed - 1)) return true;
    }
    return false;
  };
  for (;;) {
    bool claimed = false;
    // Once the pool ends, the tasks still queued are run before the threads go.
    if (ReadyAfterYielding([&] { return (claimed = claim()) || ending_.load(); })) return claimed;
    std::unique_lock<std::mutex> lock(mutex_);
    ++sleepingThreads_;
    queued_.wait(lock, [this] { return unclaimed_.load() != 0 || ending_.load(); });
    --sleepingThreads_;
  }
}

void TThreadPool::RunTasks(std::size_t thread) {
  while (ClaimTask()) {
    TTask* task = nullptr;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      task = queue_.front();
      queue_.pop_front();
    }
    std::exception_ptr failure;
    try {
      task->run(thread);
    } catch (...) {
      failure = std::current_exception();
    }
    task->failure = failure;
    task->done = true;
    if (sleepingWaiters_.load() != 0) {
      { const std::lock_guard<std::mutex> lock(mutex_); }
      done_.notify_all();
    }
  }
}
