// The closing tune's table and its PCM synthesis.
#include "core/tune/ClosingTune.h"

#include <algorithm>
#include <cmath>
#include <numbers>

const std::array<TTone, 11> ClosingTune = {{
    {330, 800},   // E4
    {392, 800},   // G4
    {262, 1600},  // C4
    {294, 800},   // D4
    {330, 800},   // E4
    {196, 1600},  // G3
    {262, 800},   // C4
    {294, 800},   // D4
    {330, 800},   // E4
    {392, 800},   // G4
    {294, 3200},  // D4
}};

void PlayClosingTune(IToneOutput& output) {
  for (const TTone& tone : ClosingTune) output.Sound(tone);
}

namespace {

constexpr double kAmplitude = 0.25 * 32767.0;
constexpr int kFadeMs = 5;

}  // namespace

std::vector<int16_t> SynthesiseTone(const TTone& tone, int sampleRate) {
  if (sampleRate <= 0 || tone.durationMs <= 0) return {};
  const int64_t count = int64_t{sampleRate} * tone.durationMs / 1000;
  // Short tones fade over half their length each way, so the envelope never exceeds 1.
  const int64_t fade =
      std::max<int64_t>(1, std::min<int64_t>(int64_t{sampleRate} * kFadeMs / 1000, count / 2));
  const double step = 2.0 * std::numbers::pi * tone.frequencyHz / sampleRate;
  const double stepCos = std::cos(step);
  const double stepSin = std::sin(step);

  // The sine comes from a phasor turned by one step per sample, not from sin() per sample: 32-bit x87
  // code is slow where it is emulated, and the rounding error after the longest tone stays far below
  // one step of the 16-bit output.
  double phasorCos = 1.0;
  double phasorSin = 0.0;
  std::vector<int16_t> samples(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const int64_t fromEdge = std::min(i, count - 1 - i);
    const double gain = fromEdge < fade ? static_cast<double>(fromEdge) / static_cast<double>(fade) : 1.0;
    const double value = kAmplitude * gain * phasorSin;
    // Half away from zero, as lround rounds, without its call.
    samples[static_cast<size_t>(i)] = static_cast<int16_t>(value + (value < 0 ? -0.5 : 0.5));
    const double nextCos = phasorCos * stepCos - phasorSin * stepSin;
    phasorSin = phasorSin * stepCos + phasorCos * stepSin;
    phasorCos = nextCos;
  }
  return samples;
}
