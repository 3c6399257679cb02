/*
 * Calls a tone generator's render callback directly, with no audio device, and checks the samples
 * it writes and the phase it leaves behind. play() sets frequency, wave form and the playing
 * switch; render() then hands the callback one mono float buffer and returns what is in it
 * afterwards. The phase lives in the generator between calls, so tests read or set theta() around
 * a render to see whether it moved.
 */
#include "app/displays/KOVWaveGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kTwoPi = 6.283185307179586;
// 441 Hz: 100 frames per period, at the amplitude its loudness allows.
const float k441Amplitude = static_cast<float>(0.5 / std::sqrt(441.0f / 440.0f));

// Renders `frames` frames into a buffer pre-filled with `fill`.
std::vector<float> render(KOVWaveGenerator& g, UInt32 frames, float fill = 0.0f) {
  // Holds at least one sample so that data() points at real storage even for zero frames; the
  // resize below trims the result to what was asked for.
  std::vector<float> samples(std::max<UInt32>(frames, 1), fill);
  AudioBufferList list{};
  list.mNumberBuffers = 1;
  // One channel of four-byte floats, so 100 frames make a buffer of 400 bytes.
  list.mBuffers[0] = {1, static_cast<UInt32>(4 * frames), samples.data()};
  EXPECT_EQ(g.renderCallback()(&g, nullptr, nullptr, frames, &list), noErr);
  samples.resize(frames);
  return samples;
}

void play(KOVWaveGenerator& g, float freq, int32_t form) {
  g.setPlayFreq(freq);
  g.setWaveForm(form);
  g.setPlaying(true);
}

TEST(KOVWaveGeneratorTest, SharedGeneratorStartsSilentAtHalfAmplitudeInFloatMono) {
  KOVWaveGenerator& g = KOVWaveGenerator::sharedWaveGenerator();
  EXPECT_EQ(&g, &KOVWaveGenerator::sharedWaveGenerator());
  EXPECT_EQ(KOVWaveGenerator::sharedWaveGeneratorPointer().get(), &g);
  EXPECT_FALSE(g.playing());
  EXPECT_DOUBLE_EQ(g.amplitude(), 0.5);
  const AudioStreamBasicDescription d = g.audioDescription();
  EXPECT_EQ(d.mSampleRate, 44100.0);
  EXPECT_EQ(d.mFormatID, kAudioFormatLinearPCM);
  EXPECT_EQ(d.mFormatFlags, 41u);
  EXPECT_EQ(d.mBytesPerFrame, 4u);
  EXPECT_EQ(d.mChannelsPerFrame, 1u);
  EXPECT_EQ(d.mBitsPerChannel, 32u);
}

TEST(KOVWaveGeneratorTest, SilentGeneratorWritesZerosAndKeepsItsPhase) {
  KOVWaveGenerator g;
  g.setPlayFreq(440);
  g.setTheta(1.25);
  // The fill of 7 tells zeros that were written from a buffer left alone.
  for (float s : render(g, 256, 7.0f)) ASSERT_EQ(s, 0.0f);
  EXPECT_EQ(g.theta(), 1.25);
}

TEST(KOVWaveGeneratorTest, ZeroFramesWriteNothingAndKeepThePhase) {
  KOVWaveGenerator g;
    play(g, 440, KOVWaveGenerator::Sine);
  g.setTheta(0.5);
  render(g, 0);
  EXPECT_EQ(g.theta(), 0.5);
}

TEST(KOVWaveGeneratorTest, SineAt440RisesFromZeroToHalfOverAQuarterPeriod) {
  KOVWaveGenerator g;
    play(g, 440, KOVWaveGenerator::Sine);
  const std::vector<float> s = render(g, 100);
  EXPECT_EQ(s[0], 0.0f);
  // A period lasts 44100 / 440 = 100.23 frames, so its quarter ends at frame 25.06: frame 25 is
  // the highest and frame 26 already falls.
  for (int i = 1; i <= 25; ++i) EXPECT_GT(s[i], s[i - 1]) << i;
  EXPECT_NEAR(s[25], 0.5f, 0.001f);
  EXPECT_LT(s[26], s[25]);
  EXPECT_NEAR(*std::max_element(s.begin(), s.end()), 0.5f, 1e-3f);
}

TEST(KOVWaveGeneratorTest, LoudnessCompensationAboveA4) {
  struct Case {
    float freq;
    double peak;
  };
  // Above 440 Hz the peak is 0.5 / sqrt(freq / 440): 1760 Hz gives 0.5 / 2 = 0.25. At 440 Hz and
  // below it stays 0.5.
  for (const Case c : {Case{220, 0.5}, Case{440, 0.5}, Case{880, 0.5 / std::sqrt(2.0)}, Case{1760, 0.25}}) {
    KOVWaveGenerator g;
    play(g, c.freq, KOVWaveGenerator::Square);
    const std::vector<float> s = render(g, 4410);
    EXPECT_NEAR(*std::max_element(s.begin(), s.end()), c.peak, 1e-6) << c.freq;
    EXPECT_NEAR(*std::min_element(s.begin(), s.end()), -c.peak, 1e-6) << c.freq;
  }
}

TEST(KOVWaveGeneratorTest, SquareIsZeroAtPhaseZeroThenHighForHalfAPeriod) {
  KOVWaveGenerator g;
    play(g, 441, KOVWaveGenerator::Square);  // 100 frames per period
  const std::vector<float> s = render(g, 100);
  EXPECT_EQ(s[0], 0.0f);
  for (int i = 1; i < 50; ++i) EXPECT_EQ(s[i], k441Amplitude) << i;
  // Frame 50 is left out of both loops: it falls on the edge at pi, where rounding in the phase
  // decides the sign.
  for (int i = 51; i < 100; ++i) EXPECT_EQ(s[i], -k441Amplitude) << i;
}

TEST(KOVWaveGeneratorTest, TriangleSpansMinusAToZeroWithItsMinimumAtPi) {
  KOVWaveGenerator g;
    play(g, 441, KOVWaveGenerator::Triangle);
  const std::vector<float> s = render(g, 100);
  for (float v : s) EXPECT_LE(v, 0.0f);
  const auto low = std::min_element(s.begin(), s.end());
  EXPECT_EQ(low - s.begin(), 50);  // theta = pi
  EXPECT_NEAR(*low, -k441Amplitude, 1e-6f);
  EXPECT_NEAR(s[0], 0.0f, 1e-6f);
}

TEST(KOVWaveGeneratorTest, SawtoothRisesAndSnapsValuesNearZeroToZero) {
  KOVWaveGenerator g;
    play(g, 441, KOVWaveGenerator::Sawtooth);
  const std::vector<float> s = render(g, 100);
  EXPECT_NEAR(s[0], -k441Amplitude, 1e-6f);
  for (int i = 1; i < 100; ++i) {
    EXPECT_TRUE(s[i] == 0.0f || std::fabs(s[i]) >= 0.01f) << i;
    // One frame raises the wave by about 2 x 0.4994 / 100 = 0.00999, less than the 0.01 limit, so
    // neighbours of the middle can be zero too and are not compared.
    if (s[i - 1] != 0.0f && s[i] != 0.0f) {
      EXPECT_GT(s[i], s[i - 1]) << i;
    }
  }
  EXPECT_EQ(s[50], 0.0f);  // exactly mid-period
  // The last frame is one step short of the top: 0.4994 x 0.98 = 0.489.
  EXPECT_GT(s[99], 0.48f);
}

TEST(KOVWaveGeneratorTest, UnknownWaveFormLeavesTheBufferButAdvancesThePhase) {
  KOVWaveGenerator g;
    play(g, 441, 7);
  for (float v : render(g, 10, 0.25f)) EXPECT_EQ(v, 0.25f);
  // Ten frames of a 100-frame period are a tenth of a turn, about 0.628.
  EXPECT_NEAR(g.theta(), 10 * 441 * kTwoPi / 44100, 1e-12);
}

TEST(KOVWaveGeneratorTest, PhaseIsContinuousAcrossBuffersAndFrequencyChanges) {
  KOVWaveGenerator whole;
    play(whole, 523.25f, KOVWaveGenerator::Sine);
  const std::vector<float> one = render(whole, 300);
  KOVWaveGenerator split;
    play(split, 523.25f, KOVWaveGenerator::Sine);
  std::vector<float> two = render(split, 128);
  const std::vector<float> rest = render(split, 172);
  two.insert(two.end(), rest.begin(), rest.end());
  // Compared exactly, not nearly: 128 + 172 frames must repeat the very phase steps of 300 in one
  // go.
  EXPECT_EQ(one, two);
  EXPECT_GE(split.theta(), 0.0);
  EXPECT_LE(split.theta(), kTwoPi);

  // A new frequency goes on from the phase reached.
  const double theta = split.theta();
  split.setPlayFreq(440);
  const std::vector<float> next = render(split, 1);
  // theta() is the phase of the next sample to be written, and at 440 Hz the amplitude is the
  // plain 0.5.
  EXPECT_FLOAT_EQ(next[0], static_cast<float>(0.5 * std::sin(theta)));
}

}  // namespace
