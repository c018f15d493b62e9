/*
 * Passes jobs one at a time from a caller to a single worker thread. pending_ stays true from the
 * hand-over until the job has ended: Start sets it, Wait blocks on it and RunJobs clears it. Both
 * sides share one condition variable, so each rechecks its own predicate on waking.
 */
#include "core/JobThread.h"

#include <utility>

TJobThread::~TJobThread() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void TJobThread::Start(std::function<void()> job) {
  Wait();
  if (!thread_.joinable()) thread_ = std::thread([this] { RunJobs(); });
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    job_ = std::move(job);
    pending_ = true;
  }
  changed_.notify_all();
}

void TJobThread::Wait() {
  if (!thread_.joinable()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !pending_; });
  // The exchange empties failure_ before the throw, so a failure is raised only once.
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void TJobThread::RunJobs() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_ || ending_; });
    // Leaves only with no job pending, so one handed over before the destructor still runs.
    if (!pending_) return;
    const std::function<void()> job = std::move(job_);
    lock.unlock();
    std::exception_ptr failure;
    try {
      job();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    failure_ = failure;
    pending_ = false;
    changed_.notify_all();
  }
}
