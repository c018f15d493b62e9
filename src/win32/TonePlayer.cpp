// The closing tune's sound: wave-out PCM where a device exists, Beep otherwise, paced by the clock.
#include "win32/TonePlayer.h"

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kSampleRate = 44100;
// How long past a tone's end a device may take to hand its buffer back before it counts as stuck.
constexpr DWORD kDeviceGraceMs = 1000;

// The wave-out calls, from winmm.dll loaded by the first tone and then kept, as an import would be. It is
// not imported: under Wine it loads msacm32, ole32 and the COM libraries before the first window, which
// then shows some 12 ms later, for a tune that plays once, at close. Loaded by its full path, so that no
// winmm.dll in the program's or the working folder is taken instead.
struct TWaveOutCalls {
  decltype(&waveOutOpen) open;
  decltype(&waveOutPrepareHeader) prepareHeader;
  decltype(&waveOutWrite) write;
  decltype(&waveOutReset) reset;
  decltype(&waveOutUnprepareHeader) unprepareHeader;
  decltype(&waveOutClose) close;
};

template <typename TFunction>
TFunction FunctionOf(HMODULE module, const char* name) noexcept {
  return reinterpret_cast<TFunction>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::optional<TWaveOutCalls> LoadWaveOutCalls() noexcept {
  char folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  const HMODULE winmm = LoadLibraryA((std::string(folder, length) + "\\winmm.dll").c_str());
  if (!winmm) return std::nullopt;
  const TWaveOutCalls calls{FunctionOf<decltype(&waveOutOpen)>(winmm, "waveOutOpen"),
                            FunctionOf<decltype(&waveOutPrepareHeader)>(winmm, "waveOutPrepareHeader"),
                            FunctionOf<decltype(&waveOutWrite)>(winmm, "waveOutWrite"),
                            FunctionOf<decltype(&waveOutReset)>(winmm, "waveOutReset"),
                            FunctionOf<decltype(&waveOutUnprepareHeader)>(winmm, "waveOutUnprepareHeader"),
                            FunctionOf<decltype(&waveOutClose)>(winmm, "waveOutClose")};
  if (!calls.open || !calls.prepareHeader || !calls.write || !calls.reset || !calls.unprepareHeader ||
      !calls.close) {
    return std::nullopt;
  }
  return calls;
}

// Null where winmm cannot be loaded; the tones then go to Beep, as without a device.
const TWaveOutCalls* WaveOut() noexcept {
  static const std::optional<TWaveOutCalls> calls = LoadWaveOutCalls();
  return calls ? &*calls : nullptr;
}

// One buffer handed to the device; it is returned (by a reset if still queued) before it is unprepared.
class TPreparedWaveHeader {
 public:
  TPreparedWaveHeader(HWAVEOUT device, std::vector<int16_t>& samples) noexcept : device_(device) {
    header_.lpData = reinterpret_cast<LPSTR>(samples.data());
    header_.dwBufferLength = static_cast<DWORD>(samples.size() * sizeof(int16_t));
    prepared_ = WaveOut()->prepareHeader(device_, &header_, sizeof header_) == MMSYSERR_NOERROR;
  }
  TPreparedWaveHeader(const TPreparedWaveHeader&) = delete;
  TPreparedWaveHeader& operator=(const TPreparedWaveHeader&) = delete;
  ~TPreparedWaveHeader() {
    if (!prepared_) return;
    if (header_.dwFlags & WHDR_INQUEUE) WaveOut()->reset(device_);
    WaveOut()->unprepareHeader(device_, &header_, sizeof header_);
  }

  explicit operator bool() const noexcept { return prepared_; }
  WAVEHDR* Get() noexcept { return &header_; }
  // The device sets the flag from its own thread; the wait between reads is an opaque call.
  bool IsDone() const noexcept { return (header_.dwFlags & WHDR_DONE) != 0; }

 private:
  HWAVEOUT device_;
  WAVEHDR header_{};
  bool prepared_ = false;
};

}  // namespace

// A device is open only where the calls were loaded.
void TWaveOutTraits::Close(Type h) noexcept {
  WaveOut()->reset(h);
  WaveOut()->close(h);
}

TSystemToneClock::TSystemToneClock() noexcept {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  ticksPerSecond_ = frequency.QuadPart;
}

int64_t TSystemToneClock::NowMicroseconds() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  // Split the division so that a long uptime cannot overflow the multiplication.
  const int64_t seconds = counter.QuadPart / ticksPerSecond_;
  const int64_t rest = counter.QuadPart % ticksPerSecond_;
  return seconds * 1'000'000 + rest * 1'000'000 / ticksPerSecond_;
}

void TSystemToneClock::Wait(DWORD milliseconds) { Sleep(milliseconds); }

void SoundForFullDuration(IToneClock& clock, int durationMs, const std::function<void()>& sound) {
  const int64_t end = clock.NowMicroseconds() + int64_t{durationMs} * 1000;
  sound();
  // Sleep may wake a little early, so wait again until the clock has really reached the end.
  for (int64_t remaining = end - clock.NowMicroseconds(); remaining > 0;
       remaining = end - clock.NowMicroseconds()) {
    clock.Wait(static_cast<DWORD>((remaining + 999) / 1000));
  }
}

TTonePlayer::TTonePlayer() : TTonePlayer(systemClock_) {}

TTonePlayer::TTonePlayer(IToneClock& clock)
    : clock_(clock), doneEvent_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

void TTonePlayer::Sound(const TTone& tone) {
  if (tone.durationMs <= 0) return;
  SoundForFullDuration(clock_, tone.durationMs, [&] {
    if (!PlayThroughWaveOut(tone)) {
      Beep(static_cast<DWORD>(tone.frequencyHz), static_cast<DWORD>(tone.durationMs));
    }
  });
}

bool TTonePlayer::PlayThroughWaveOut(const TTone& tone) {
  if (!OpenWaveOut()) return false;
  const TWaveOutcome outcome = WriteAndWaitUntilDone(tone);
  if (outcome == TWaveOutcome::kPlayed) return true;
  // A device that failed is closed, and the next tone opens it afresh. A stuck one has already used up
  // the tone's time, so only a refused buffer is made up for by Beep.
  waveOut_.Reset();
  return outcome == TWaveOutcome::kStuck;
}

// Without a sound device (as in a bare Wine prefix) waveOutOpen gives MMSYSERR_BADDEVICEID; that is
// remembered, so the rest of the tune goes straight to Beep.
bool TTonePlayer::OpenWaveOut() {
  if (waveOut_) return true;
  if (waveOutUnavailable_ || !doneEvent_ || !WaveOut()) return false;
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = kSampleRate;
  format.wBitsPerSample = 16;
  format.nBlockAlign = sizeof(int16_t);
  format.nAvgBytesPerSec = kSampleRate * sizeof(int16_t);
  HWAVEOUT device = nullptr;
  const MMRESULT result = WaveOut()->open(&device, WAVE_MAPPER, &format,
                                          reinterpret_cast<DWORD_PTR>(doneEvent_.Get()), 0, CALLBACK_EVENT);
  if (result != MMSYSERR_NOERROR) {
    waveOutUnavailable_ = true;
    return false;
  }
  waveOut_.Reset(device);
  return true;
}

TTonePlayer::TWaveOutcome TTonePlayer::WriteAndWaitUntilDone(const TTone& tone) {
  std::vector<int16_t> samples = SynthesiseTone(tone, kSampleRate);
  if (samples.empty()) return TWaveOutcome::kPlayed;
  // The event also fires for opening and closing, so the flag, not the first signal, says the tone is over.
  ResetEvent(doneEvent_.Get());
  TPreparedWaveHeader header(waveOut_.Get(), samples);
  if (!header || WaveOut()->write(waveOut_.Get(), header.Get(), sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
    return TWaveOutcome::kRefused;
  }
  const ULONGLONG giveUpAt = GetTickCount64() + static_cast<ULONGLONG>(tone.durationMs) + kDeviceGraceMs;
  while (!header.IsDone()) {
    const ULONGLONG now = GetTickCount64();
    if (now >= giveUpAt) return TWaveOutcome::kStuck;
    WaitForSingleObject(doneEvent_.Get(), static_cast<DWORD>(giveUpAt - now));
  }
  return TWaveOutcome::kPlayed;
}
