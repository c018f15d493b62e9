// The tone player's pacing: every tone takes its whole duration, whatever the device does.
#include "win32/TonePlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace {

// A clock that moves only when waited on or told to, and whose waits can fall short like Sleep's.
class TFakeToneClock : public IToneClock {
 public:
  explicit TFakeToneClock(int64_t waitShortfallUs = 0) : waitShortfallUs_(waitShortfallUs) {}
  int64_t NowMicroseconds() override { return nowUs; }
  void Wait(DWORD milliseconds) override {
    waits.push_back(milliseconds);
    // With a shortfall of 300 us, a wait of 200 ms moves the clock by 199'700 us. The max keeps a
    // shortfall longer than the wait from turning time back.
    nowUs += std::max<int64_t>(0, int64_t{milliseconds} * 1000 - waitShortfallUs_);
  }
  DWORD TotalWaitedMs() const { return std::accumulate(waits.begin(), waits.end(), DWORD{0}); }

  // Starts away from zero, so pacing that took a clock reading for elapsed time would fail.
  int64_t nowUs = 5'000'000;
  std::vector<DWORD> waits;

 private:
  int64_t waitShortfallUs_;
};

// soundTakesUs is how far the sound call itself moves the clock, waitShortfallUs how much is
// missing from each wait.
struct TPacingCase {
  const char* name;
  int durationMs;
  int64_t soundTakesUs;
  int64_t waitShortfallUs;
};

class SoundForFullDurationTest : public testing::TestWithParam<TPacingCase> {};

TEST_P(SoundForFullDurationTest, EndsWhenTheDurationHasPassedAndNoLater) {
  const TPacingCase& c = GetParam();
  TFakeToneClock clock(c.waitShortfallUs);
  const int64_t start = clock.nowUs;
  int soundCalls = 0;

  SoundForFullDuration(clock, c.durationMs, [&] {
    ++soundCalls;
    clock.nowUs += c.soundTakesUs;
  });

  EXPECT_EQ(soundCalls, 1);
  const int64_t elapsed = clock.nowUs - start;
  const int64_t durationUs = int64_t{c.durationMs} * 1000;
  EXPECT_GE(elapsed, durationUs);
  // A device that has used up the duration, even exactly, must not be followed by a wait. A
  // duration of 0 takes this branch too, though the sound call is still expected once.
  if (c.soundTakesUs >= durationUs) {
    EXPECT_TRUE(clock.waits.empty());
  } else {
    // Waits are whole milliseconds rounded up, so at most one more has passed.
    EXPECT_LT(elapsed, durationUs + 1000);
  }
}

// DeviceStopsPartWayIntoAMillisecond leaves 49'600 us, waited as 50 ms, so it ends at 200'400 us.
// WaitsWakeEarly is at 199'700 us after its 200 ms wait and needs another of 1 ms, worth 700 us
// here, to end at 200'400 us as well.
INSTANTIATE_TEST_SUITE_P(Cases, SoundForFullDurationTest,
                         testing::Values(TPacingCase{"DeviceReturnsAtOnce", 200, 0, 0},
                                         TPacingCase{"DevicePlaysFourTimesTooFast", 800, 200'000, 0},
                                         TPacingCase{"DeviceStopsPartWayIntoAMillisecond", 200, 150'400, 0},
                                         TPacingCase{"DeviceTakesTheWholeTime", 200, 200'000, 0},
                                         TPacingCase{"DeviceRunsOver", 200, 260'000, 0},
                                         TPacingCase{"WaitsWakeEarly", 200, 0, 300},
                                         TPacingCase{"NoDuration", 0, 0, 0}),
                         [](const testing::TestParamInfo<TPacingCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(TonePlayerTest, PacesEachToneByTheGivenClock) {
  TFakeToneClock clock;
  TTonePlayer player(clock);
  for (const TTone tone : {TTone{330, 120}, TTone{392, 80}, TTone{262, 150}}) {
    const int64_t start = clock.nowUs;
    player.Sound(tone);
    EXPECT_GE(clock.nowUs - start, int64_t{tone.durationMs} * 1000) << tone.frequencyHz;
  }
  // The fake clock does not see the time the device takes, so each duration has to be waited in
  // full: 120 + 80 + 150 = 350 ms.
  EXPECT_GE(clock.TotalWaitedMs(), 350u);
}

TEST(TonePlayerTest, ToneWithoutDurationSoundsNothingAndWaitsNothing) {
  TFakeToneClock clock;
  TTonePlayer player(clock);
  player.Sound({330, 0});
  player.Sound({330, -100});
  EXPECT_TRUE(clock.waits.empty());
}

// Real time from the performance counter, read here rather than through the player's own clock.
class TStopwatch {
 public:
  TStopwatch() noexcept {
    QueryPerformanceFrequency(&frequency_);
    QueryPerformanceCounter(&start_);
  }
  double ElapsedMs() const noexcept {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // The frequency is in counts per second, hence the factor of 1000 for milliseconds.
    return 1000.0 * static_cast<double>(now.QuadPart - start_.QuadPart) /
           static_cast<double>(frequency_.QuadPart);
  }

 private:
  LARGE_INTEGER frequency_;
  LARGE_INTEGER start_;
};

// Runs on the player's default clock and so takes real time. There is no upper limit, because the
// scheduler may delay a thread for longer than the tone lasts.
TEST(TonePlayerTest, ToneLastsAtLeastItsDuration) {
  TTonePlayer player;
  const TStopwatch stopwatch;
  player.Sound({330, 200});
  EXPECT_GE(stopwatch.ElapsedMs(), 200.0);
}

TEST(TonePlayerTest, SuccessiveTonesEachLastTheirDuration) {
  TTonePlayer player;
  const TStopwatch tuneStopwatch;
  for (const TTone tone : {TTone{330, 120}, TTone{392, 80}, TTone{262, 150}}) {
    // A stopwatch for each tone catches a short one that a long neighbour would hide in the total.
    const TStopwatch stopwatch;
    player.Sound(tone);
    EXPECT_GE(stopwatch.ElapsedMs(), tone.durationMs) << tone.frequencyHz;
  }
  EXPECT_GE(tuneStopwatch.ElapsedMs(), 350.0);
}

}  // namespace
