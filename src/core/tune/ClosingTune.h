// The tune sounded when the main window closes, and the PCM synthesis that lets any sound device play it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

struct TTone {
  int frequencyHz;
  int durationMs;
};

// Eleven tones, 12.8 s in all, sounded in this order.
extern const std::array<TTone, 11> ClosingTune;

// Something that can sound a tone; Sound returns when the tone has ended.
class IToneOutput {
 public:
  virtual ~IToneOutput() = default;
  virtual void Sound(const TTone& tone) = 0;
};

// Sounds the tones of ClosingTune one after another, each to its end before the next starts.
void PlayClosingTune(IToneOutput& output);

// 16-bit mono sine at a quarter of full scale, exactly sampleRate * durationMs / 1000 samples, faded in
// and out over a few milliseconds so that neither end clicks. Empty for a non-positive rate or duration.
std::vector<int16_t> SynthesiseTone(const TTone& tone, int sampleRate);
