// Threads that run the tasks handed to them, in the order handed, for work split into blocks (a search's
// scans, a comparison's reads). Started when first asked for: under Wine, starting and ending a thread
// takes a millisecond or more, so one set serves every step of a port.
#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/ThreadWaits.h"

class TThreadPool {
 public:
  // A piece of work: `run` is called on one of the threads with that thread's index, below Count(); what it
  // raises is kept in `failure` for the one who waits for it.
  struct TTask {
    std::function<void(std::size_t thread)> run;
    bool done = true;
    std::exception_ptr failure;
  };

  // One thread for each core but the caller's, at most `atMost`, and at least one, waiting on a lock from
  // `waits`.
  TThreadPool(IThreadWaits& waits, std::size_t atMost);
  ~TThreadPool();
  TThreadPool(const TThreadPool&) = delete;
  TThreadPool& operator=(const TThreadPool&) = delete;

  // Starts the threads if they have not been.
  std::size_t Count();
  // The task must stay until it is done (WaitFor).
  void Hand(TTask& task);
  void WaitFor(const TTask& task);

 private:
  void RunTasks(std::size_t thread);

  enum TCondition : std::size_t { kQueued, kDone, kConditions };

  std::size_t atMost_;
  std::unique_ptr<IWaitLock> lock_;
  std::deque<TTask*> queue_;
  bool ending_ = false;
  std::vector<std::thread> threads_;
};
