// What every IThreadWaits must do, checked on the C++ library's natively and on the system's under Wine.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/ThreadPool.h"
#include "core/ThreadWaits.h"

// Two threads taking turns, each waiting on its own condition until the other hands it the turn: a wait
// that kept the lock, or a wake that was lost, would hang; one that did not lock again would lose counts.
inline void ExpectTurnsHandedBackAndForthUnderTheLock(IThreadWaits& waits) {
  const std::unique_ptr<IWaitLock> lock = waits.NewLock(2);
  constexpr int kTurns = 2000;
  std::size_t turn = 0;
  int steps = 0;
  const auto take = [&](std::size_t mine) {
    for (int i = 0; i < kTurns; ++i) {
      const std::lock_guard<IWaitLock> locked(*lock);
      while (turn != mine) lock->Wait(mine);
      ++steps;
      turn = 1 - mine;
      lock->WakeOne(turn);
    }
  };
  std::thread other(take, 1);
  take(0);
  other.join();
  EXPECT_EQ(steps, 2 * kTurns);
}

// A pool on them runs every task handed, once each, on its threads, and keeps each task's failure for the
// one who waits for it; handed many more times than it has threads, with some tasks always in flight.
inline void ExpectAPoolRunsEveryTaskOnceAndKeepsItsFailure(IThreadWaits& waits) {
  TThreadPool threads(waits, 7);
  const std::size_t count = threads.Count();
  constexpr std::size_t kTasks = 1000, kInFlight = 12;
  const auto fails = [](std::size_t task) { return task % 7 == 3; };
  std::vector<int> runs(kTasks, 0);
  std::vector<TThreadPool::TTask> tasks(kInFlight);
  const auto waitFor = [&](std::size_t task) {
    TThreadPool::TTask& slot = tasks[task % kInFlight];
    threads.WaitFor(slot);
    EXPECT_EQ(slot.failure != nullptr, fails(task)) << task;
  };
  for (std::size_t task = 0; task < kTasks; ++task) {
    if (task >= kInFlight) waitFor(task - kInFlight);
    tasks[task % kInFlight].run = [&, task](std::size_t thread) {
      EXPECT_LT(thread, count);
      ++runs[task];
      if (fails(task)) throw std::runtime_error("failed");
    };
    threads.Hand(tasks[task % kInFlight]);
  }
  for (std::size_t task = kTasks - kInFlight; task < kTasks; ++task) waitFor(task);
  EXPECT_EQ(std::vector<int>(kTasks, 1), runs);
}
