// The closing tune's order and length, and the PCM that stands in for the speaker.
#include "core/tune/ClosingTune.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Keeps the tones in the order they were sounded, so the tune test compares a plain vector and
// needs no playback in real time.
class TRecordingToneOutput : public IToneOutput {
 public:
  void Sound(const TTone& tone) override { tones.push_back(tone); }
  std::vector<TTone> tones;
};

// Holds only when both fields match exactly, so a right pitch with a wrong length still fails.
MATCHER_P2(IsTone, frequencyHz, durationMs, "") {
  return arg.frequencyHz == frequencyHz && arg.durationMs == durationMs;
}

TEST(ClosingTuneTest, SoundsElevenTonesInOrderForTwelvePointEightSeconds) {
  TRecordingToneOutput output;
  PlayClosingTune(output);

  using testing::ElementsAre;
  EXPECT_THAT(output.tones,
              ElementsAre(IsTone(330, 800), IsTone(392, 800), IsTone(262, 1600), IsTone(294, 800),
                          IsTone(330, 800), IsTone(196, 1600), IsTone(262, 800), IsTone(294, 800),
                          IsTone(330, 800), IsTone(392, 800), IsTone(294, 3200)));
  // The sum restates the list above in one figure: eight tones of 800 ms, two of 1600 and one of
  // 3200 give 12800.
  const int totalMs = std::accumulate(output.tones.begin(), output.tones.end(), 0,
                                      [](int sum, const TTone& tone) { return sum + tone.durationMs; });
  EXPECT_EQ(totalMs, 12800);
}

// Power of one frequency in the samples (Goertzel), normalised by the length.
double PowerAt(const std::vector<int16_t>& samples, double frequencyHz, int sampleRate) {
  // Each step of the recurrence needs only the two values before it, so one cosine serves the
  // whole run and the frequency may be fractional, as the semitone neighbours below are. The
  // samples must not be empty, because the result is divided by their count.
  const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequencyHz / sampleRate);
  double previous = 0.0;
  double beforePrevious = 0.0;
  for (int16_t sample : samples) {
    const double current = sample + coefficient * previous - beforePrevious;
    beforePrevious = previous;
    previous = current;
  }
  const double power =
      previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
  return power / static_cast<double>(samples.size());
}

// Largest magnitude in the half-open range from begin to end, or 0 when the range is empty.
// Widening to int before abs lets -32768 give 32768, which int16_t cannot hold. The caller keeps
// end within the vector.
int PeakOf(const std::vector<int16_t>& samples, size_t begin, size_t end) {
  int peak = 0;
  for (size_t i = begin; i < end; ++i) peak = std::max(peak, std::abs(int{samples[i]}));
  return peak;
}

struct TSynthesisCase {
  TTone tone;
  int sampleRate;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TSynthesisCase; without it a failure would show the parameter as raw bytes.
void PrintTo(const TSynthesisCase& c, std::ostream* out) {
  *out << c.tone.frequencyHz << " Hz for " << c.tone.durationMs << " ms at " << c.sampleRate << " Hz";
}

// The index keeps names unique, which GoogleTest demands: the tune sounds 330 Hz for 800 ms more
// than once. Only letters, digits and underscores are used, as in Case0_330Hz800ms.
std::string NameOf(const testing::TestParamInfo<TSynthesisCase>& info) {
  const TSynthesisCase& c = info.param;
  return "Case" + std::to_string(info.index) + "_" + std::to_string(c.tone.frequencyHz) + "Hz" +
         std::to_string(c.tone.durationMs) + "ms";
}

class SynthesiseToneTest : public testing::TestWithParam<TSynthesisCase> {};

TEST_P(SynthesiseToneTest, HasTheToneLengthAndPitch) {
  const auto [tone, sampleRate] = GetParam();
  const std::vector<int16_t> samples = SynthesiseTone(tone, sampleRate);

  // The length rounds down: 333 ms at 22050 Hz is 7342.65, so 7342 samples are expected. Stopping
  // here on a mismatch also keeps an empty vector away from PowerAt.
  ASSERT_EQ(samples.size(), static_cast<size_t>(int64_t{sampleRate} * tone.durationMs / 1000));
  const double semitone = std::pow(2.0, 1.0 / 12.0);
  const double atPitch = PowerAt(samples, tone.frequencyHz, sampleRate);
  // The neighbours one semitone away must hold less than a hundredth of the power; for 330 Hz they
  // lie near 311.5 and 349.6 Hz.
  EXPECT_GT(atPitch, 100.0 * PowerAt(samples, tone.frequencyHz / semitone, sampleRate));
  EXPECT_GT(atPitch, 100.0 * PowerAt(samples, tone.frequencyHz * semitone, sampleRate));
}

TEST_P(SynthesiseToneTest, StaysWellBelowFullScaleAndFadesAtBothEnds) {
  const auto [tone, sampleRate] = GetParam();
  const std::vector<int16_t> samples = SynthesiseTone(tone, sampleRate);
  const size_t oneMs = static_cast<size_t>(sampleRate / 1000);
  const int peak = PeakOf(samples, 0, samples.size());

  EXPECT_GT(peak, 32767 / 10);
  EXPECT_LT(peak, 32767 / 2);
  EXPECT_LE(std::abs(int{samples.front()}), peak / 50);
  EXPECT_LE(std::abs(int{samples.back()}), peak / 50);
  EXPECT_LT(PeakOf(samples, 0, oneMs), peak / 2);
  EXPECT_LT(PeakOf(samples, samples.size() - oneMs, samples.size()), peak / 2);
  // The fades are short: the tone is at full strength well inside each end.
  EXPECT_GE(PeakOf(samples, 20 * oneMs, 40 * oneMs), peak * 95 / 100);
  EXPECT_GE(PeakOf(samples, samples.size() - 40 * oneMs, samples.size() - 20 * oneMs), peak * 95 / 100);
}

std::vector<TSynthesisCase> EveryToneOfTheTuneAt(int sampleRate) {
  std::vector<TSynthesisCase> cases;
  for (const TTone& tone : ClosingTune) cases.push_back({tone, sampleRate});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(At44100Hz, SynthesiseToneTest, testing::ValuesIn(EveryToneOfTheTuneAt(44100)),
                         NameOf);
// Durations and rates whose product is mostly no multiple of 1000, so the truncated length is
// exercised: 1601 ms at 11025 Hz gives 17651 samples.
INSTANTIATE_TEST_SUITE_P(OddLengths, SynthesiseToneTest,
                         testing::Values(TSynthesisCase{{440, 333}, 22050}, TSynthesisCase{{1000, 101}, 8000},
                                         TSynthesisCase{{262, 1601}, 11025}),
                         NameOf);

// The samples come from a phasor turned once per sample: over the longest tone neither its phase nor its
// length may drift from the true sine by a step of the output.
TEST(SynthesiseToneEdgeTest, TheLongestToneStaysOnTheTrueSineToItsEnd) {
  constexpr TTone kLongest{294, 3200};
  constexpr int kRate = 44100;
  const std::vector<int16_t> samples = SynthesiseTone(kLongest, kRate);
  const double step = 2.0 * std::numbers::pi * kLongest.frequencyHz / kRate;
  // A hundredth of the rate is 441 samples, or 10 ms, left out at each end. Of 141120 samples, 441
  // to 140678 are compared.
  const size_t sustainEnd = samples.size() - static_cast<size_t>(kRate / 100);  // before the fade-out
  int worst = 0;
  for (size_t i = static_cast<size_t>(kRate / 100); i < sustainEnd; ++i) {
    // Each reference value is computed afresh from its index, so it gathers no error of its own.
    // The amplitude is a quarter of full scale, about 8192.
    const long exact = std::lround(0.25 * 32767.0 * std::sin(step * static_cast<double>(i)));
    worst = std::max(worst, static_cast<int>(std::labs(exact - samples[i])));
  }
  EXPECT_LE(worst, 1);
}

TEST(SynthesiseToneEdgeTest, NothingToSynthesiseGivesNoSamples) {
  EXPECT_TRUE(SynthesiseTone({330, 0}, 44100).empty());
  EXPECT_TRUE(SynthesiseTone({330, -5}, 44100).empty());
  EXPECT_TRUE(SynthesiseTone({330, 800}, 0).empty());
}

TEST(SynthesiseToneEdgeTest, ToneShorterThanTwoFadesNeverExceedsTheSustainLevel) {
  const std::vector<int16_t> shortTone = SynthesiseTone({2000, 4}, 44100);
  const std::vector<int16_t> longTone = SynthesiseTone({2000, 100}, 44100);
  // 4 ms at 44100 Hz is 176.4 samples, cut to 176. The assertion also guards front() and back(),
  // which need a non-empty vector.
  ASSERT_EQ(shortTone.size(), 176u);
  EXPECT_LE(PeakOf(shortTone, 0, shortTone.size()), PeakOf(longTone, 0, longTone.size()));
  EXPECT_EQ(shortTone.front(), 0);
  EXPECT_EQ(shortTone.back(), 0);
}

}  // namespace
