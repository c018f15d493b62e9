// The worker's test hook: inert without its variable, as for every user; with it, a hold that says it holds
// and lasts until it is released.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "win32/Handle.h"
#include "win32/WorkerThread.h"

namespace {

constexpr char kHoldName[] = "QuorlenWorkerHoldTest";

class WorkerHold : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(release_) << GetLastError();
    ASSERT_TRUE(held_) << GetLastError();
  }
  void TearDown() override {
    SetEnvironmentVariableA(kTestHoldVariable, nullptr);
    SetEvent(release_.Get());
  }

  bool Held() const { return WaitForSingleObject(held_.Get(), 0) == WAIT_OBJECT_0; }

  TKernelHandle release_{CreateEventA(nullptr, TRUE, FALSE, kHoldName)};
  TKernelHandle held_{CreateEventA(nullptr, FALSE, FALSE, (std::string(kHoldName) + "-held").c_str())};
};

// The events are there and the release is not set: only the variable could make the hook wait, and without
// it the hook returns without having signalled that it holds.
TEST_F(WorkerHold, WithoutItsVariableTheHookReturnsAtOnceAndHoldsNothing) {
  SetEnvironmentVariableA(kTestHoldVariable, nullptr);
  WaitWhileHeldForTest();
  EXPECT_FALSE(Held());
  SetEnvironmentVariableA(kTestHoldVariable, "");
  WaitWhileHeldForTest();
  EXPECT_FALSE(Held());
}

TEST_F(WorkerHold, WithItsVariableTheHookSaysItHoldsAndWaitsUntilReleased) {
  ASSERT_TRUE(SetEnvironmentVariableA(kTestHoldVariable, kHoldName));
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    WaitWhileHeldForTest();
    returned = true;
  });
  const bool held = WaitForSingleObject(held_.Get(), 60000) == WAIT_OBJECT_0;
  // The release is not set, so the hook cannot have returned yet, however fast the machine.
  EXPECT_FALSE(returned);
  SetEvent(release_.Get());
  worker.join();
  ASSERT_TRUE(held) << "the hook never said it holds";
  EXPECT_TRUE(returned);
}

// A name that no event has: nothing to wait for, so the task goes on.
TEST_F(WorkerHold, AVariableNamingNoEventHoldsNothing) {
  ASSERT_TRUE(SetEnvironmentVariableA(kTestHoldVariable, "QuorlenNoSuchHold"));
  WaitWhileHeldForTest();
  EXPECT_FALSE(Held());
}

}  // namespace
