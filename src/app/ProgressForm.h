// A long task of the comparison on a worker thread, behind a small modal window that shows how far it has
// come and can cancel it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "core/compare/FileComparison.h"
#include "win32/FontSet.h"
#include "win32/ModalWindow.h"

// The worker touches nothing but the progress and what its task writes to; this window reads the progress
// on a timer and never waits for the worker, so the program's windows keep painting and answering.
class TProgressForm : public TModalWindow {
 public:
  explicit TProgressForm(std::string caption) noexcept : caption_(std::move(caption)) {}

  // Runs the task on a worker thread until it returns. Cancel, Esc and the close box ask it to stop
  // through the progress it is given; the window closes once it has. An error the task raised is raised
  // again here, after the window has closed.
  void Run(const std::function<void(TComparisonProgress&)>& task);

  HWND Label1 = nullptr;        // megabytes read of both files
  HWND ProgressBar1 = nullptr;  // the part read
  HWND Button1 = nullptr;       // cancel

  void Button1Click();

 protected:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void Create();
  void ShowProgress();

  LRESULT OnTimer();
  LRESULT OnCommand(WPARAM wParam);
  LRESULT OnClose();
  LRESULT OnWorkDone();
  LRESULT OnActivate(WPARAM wParam, LPARAM lParam);

  std::string caption_;
  TComparisonProgress progress_;
  bool done_ = false;  // the worker's task has returned
  TFontSet fonts_;
};

// Files larger than this are compared on a worker thread.
inline constexpr uint64_t kWorkerThresholdBytes = 16 * 1024 * 1024;

// Runs a task of the comparison: on a worker thread through TProgressForm, or else at once on this thread.
void RunComparisonTask(bool onWorker, const std::string& caption,
                       const std::function<void(TComparisonProgress&)>& task);
