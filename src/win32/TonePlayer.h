// Sounds tones through the wave-out device, or Beep where no device opens, each for its full duration.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <cstdint>
#include <functional>

#include "core/tune/ClosingTune.h"
#include "win32/Handle.h"

// The time that tones are paced by; tests pass a fake one.
class IToneClock {
 public:
  virtual ~IToneClock() = default;
  virtual int64_t NowMicroseconds() = 0;
  virtual void Wait(DWORD milliseconds) = 0;
};

// QueryPerformanceCounter and Sleep.
class TSystemToneClock : public IToneClock {
 public:
  TSystemToneClock() noexcept;
  int64_t NowMicroseconds() override;
  void Wait(DWORD milliseconds) override;

 private:
  int64_t ticksPerSecond_;
};

// Runs `sound`, then waits until durationMs have passed on the clock since it began. Devices return early
// (Beep on Wine returns at once, a null ALSA device plays about four times too fast), yet each tone must
// take its whole time.
void SoundForFullDuration(IToneClock& clock, int durationMs, const std::function<void()>& sound);

// An open wave-out device. Resetting first returns any queued buffers, since waveOutClose refuses a device
// that is still playing.
struct TWaveOutTraits {
  using Type = HWAVEOUT;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept;
};
using TWaveOut = THandle<TWaveOutTraits>;

// Plays each tone synchronously as 44.1 kHz 16-bit mono PCM. The device opens with the first tone and
// stays open for the rest of the tune; a tone that the device does not take is sounded by Beep instead.
class TTonePlayer : public IToneOutput {
 public:
  TTonePlayer();
  explicit TTonePlayer(IToneClock& clock);
  TTonePlayer(const TTonePlayer&) = delete;
  TTonePlayer& operator=(const TTonePlayer&) = delete;

  void Sound(const TTone& tone) override;

 private:
  enum class TWaveOutcome { kPlayed, kRefused, kStuck };

  // True when the device took the tone, false when Beep has to sound it.
  bool PlayThroughWaveOut(const TTone& tone);
  bool OpenWaveOut();
  TWaveOutcome WriteAndWaitUntilDone(const TTone& tone);

  TSystemToneClock systemClock_;
  IToneClock& clock_;
  TKernelHandle doneEvent_;
  TWaveOut waveOut_;
  bool waveOutUnavailable_ = false;
};
