// A thread of its own that runs one job at a time beside its caller: the file read ahead while the caller
// compares, the piece hashed while the caller reads the next. The thread starts with the first job.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

class TJobThread {
 public:
  TJobThread() = default;
  // Lets the job running end, its failure dropped, then ends the thread.
  ~TJobThread();
  TJobThread(const TJobThread&) = delete;
  TJobThread& operator=(const TJobThread&) = delete;

  // Waits for the job before (raising its failure), then hands over this one.
  void Start(std::function<void()> job);
  // Returns once the job handed last has ended; raises the exception it ended with.
  void Wait();

 private:
  void RunJobs();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;
  std::exception_ptr failure_;
  bool pending_ = false;
  bool ending_ = false;
  std::thread thread_;
};
