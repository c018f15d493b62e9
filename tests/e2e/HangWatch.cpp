#include "HangWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Driver.h"
#include "PngWriter.h"
#include "SoakSettings.h"

namespace e2e {
namespace {

// Five times the longest test on a machine beside seven busy processes; the long tests (50 MB of notes
// in the box) take minutes a start, and a soak given its length runs for up to its seconds.
DWORD HungAfterMs() {
  int seconds = std::getenv("QUORLEN_LONG_TESTS") ? 3600 : 300;
  if (SoakLengthGiven()) seconds = std::max(seconds, SoakSecondsAtMost() + 300);
  return static_cast<DWORD>(seconds) * 1000;
}

class THangWatch : public testing::EmptyTestEventListener {
 public:
  THangWatch() : testEnded_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
    if (!testEnded_) throw std::runtime_error("cannot make the hang watch's event");
  }

  void Watch(HANDLE process) {
    const std::lock_guard<std::mutex> lock(mutex_);
    programs_.push_back(process);
  }

  void Unwatch(HANDLE process) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::erase(programs_, process);
  }

  void OnTestStart(const testing::TestInfo& test) override {
    const std::string name = std::string(test.test_suite_name()) + "." + test.name();
    ResetEvent(testEnded_.Get());
    watcher_ = std::thread([this, name] { WatchTest(name); });
  }

  void OnTestEnd(const testing::TestInfo&) override {
    SetEvent(testEnded_.Get());
    if (watcher_.joinable()) watcher_.join();
  }

 private:
  void WatchTest(const std::string& name) {
    if (WaitForSingleObject(testEnded_.Get(), hungAfterMs_) != WAIT_TIMEOUT) return;
    std::string fileName = "hung-" + name + ".png";
    std::replace(fileName.begin(), fileName.end(), '/', '-');  // a parameterised test's name
    const std::string picture = WindowsPathOf(SCREENSHOT_DIR) + "\\" + fileName;
    const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    const std::string screenSaved = WritePng(picture, screen.right, screen.bottom, CaptureScreenRgb(screen))
                                        ? "is in " + picture
                                        : std::string("could not be saved");
    std::fprintf(stderr, "%s ran past %lu s: the screen %s, the program ended\n", name.c_str(),
                 static_cast<unsigned long>(hungAfterMs_ / 1000), screenSaved.c_str());
    std::fflush(stderr);
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const HANDLE process : programs_) TerminateProcess(process, 1);
  }

  const DWORD hungAfterMs_ = HungAfterMs();
  TKernelHandle testEnded_;
  std::thread watcher_;
  std::mutex mutex_;
  std::vector<HANDLE> programs_;
};

THangWatch& TheWatch() {
  // Handed to gtest's listeners, which own it from then on.
  static THangWatch* const watch = [] {
    auto* made = new THangWatch;
    testing::UnitTest::GetInstance()->listeners().Append(made);
    return made;
  }();
  return *watch;
}

// Armed before the first test starts.
[[maybe_unused]] const bool kArmed = (TheWatch(), true);

}  // namespace

TWatchedProgram::TWatchedProgram(HANDLE process) : process_(process) { TheWatch().Watch(process_); }

TWatchedProgram::~TWatchedProgram() { TheWatch().Unwatch(process_); }

}  // namespace e2e
