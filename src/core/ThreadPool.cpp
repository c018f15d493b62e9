#include "core/ThreadPool.h"

#include <algorithm>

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
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    task.done = false;
    task.failure = nullptr;
    queue_.push_back(&task);
  }
  queued_.notify_one();
}

void TThreadPool::WaitFor(const TTask& task) {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return task.done; });
}

void TThreadPool::RunTasks(std::size_t thread) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return ending_ || !queue_.empty(); });
    if (queue_.empty()) return;
    TTask* const task = queue_.front();
    queue_.pop_front();
    lock.unlock();
    std::exception_ptr failure;
    try {
      task->run(thread);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    task->failure = failure;
    task->done = true;
    done_.notify_all();
  }
}
