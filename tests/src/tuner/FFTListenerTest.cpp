#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/Types.h"
#include "support/Tones.h"
#include "tuner/FFTListener.h"

namespace {

constexpr int kN = 8192;
constexpr double kBinHz = tones::kSampleRate / kN;

class FFTListenerTest : public ::testing::Test {
 protected:
  // Sizes of 1: every raw estimate is published as it is.
  void SetUp() override { tones::useFilterBases(1, 1); }

  std::vector<float> spectrum(const FFTListener& l) {
    std::vector<float> out(kN);
    l.disDataFFT(out);
    return out;
  }
  std::vector<float> autocorrelation(const FFTListener& l) {
    std::vector<float> out(kN);
    l.disDataAC(out);
    return out;
  }
};

TEST_F(FFTListenerTest, NothingIsAnalysedUntilTheWindowIsFull) {
  FFTListener listener;
  ASSERT_EQ(listener.bufferSize(), kN);
  const auto samples = tones::tone(440.0, tones::sine(), 0.5, 9 * 1024);
  for (int block = 1; block <= 9; ++block) {
    tones::feed(listener, samples.data() + (block - 1) * 1024, 1024, 1024);
    if (block < 8) {
      ASSERT_EQ(listener.freqResult(), 0.0f) << "block " << block;
    } else {
      ASSERT_NEAR(listener.freqResult(), 440.0f, 0.05f) << "block " << block;
    }
  }
  EXPECT_EQ(FFTListener::blockLength(), 1024);
}

TEST_F(FFTListenerTest, SineAboveTheClipLevelGivesItsPitchAndBelowItNone) {
  struct Case {
    double peak;  // in sample units
    float expected;
  } cases[] = {{20000, 440.0f}, {600, 440.0f}, {500, -1.0f}};
  for (const auto& c : cases) {
    FFTListener listener;
    tones::feed(listener, tones::tone(440.0, tones::sine(), c.peak / 32767.0, kN), kN);
    EXPECT_NEAR(listener.freqResult(), c.expected, 0.05f) << "peak " << c.peak;
  }
}

TEST_F(FFTListenerTest, SilenceAndTheNoiseGateSkipTheAnalysis) {
  FFTListener listener;
  // Digital silence is never analysed: it publishes no pitch.
  tones::feed(listener, std::vector<int16_t>(2 * kN, 0), 1024);
  EXPECT_EQ(listener.freqResult(), -1.0f);
  // Blocks of 1024 equal samples carry no energy either.
  tones::feed(listener, std::vector<int16_t>(kN, 3000), 1024);
  EXPECT_EQ(listener.freqResult(), -1.0f);

  const auto loud = tones::tone(440.0, tones::sine(), 0.5, 2 * kN + 1024);
  listener.setThread(400);  // far above any 16-bit block
  tones::feed(listener, loud.data(), kN, 1024);
  EXPECT_EQ(listener.freqResult(), -1.0f);
  listener.setThread(0);
  listener.setIsListening(false);
  tones::feed(listener, loud.data() + kN, kN, 1024);
  EXPECT_EQ(listener.freqResult(), -1.0f);
  listener.setIsListening(true);
  tones::feed(listener, loud.data() + 2 * kN, 1024, 1024);
  EXPECT_NEAR(listener.freqResult(), 440.0f, 0.05f);
}

// A tone that stops into a block of equal samples (a sender gone, a
// recording's tail of zeros, an offset a converter left) is withdrawn at
// that very block, loud or quiet, before the window is analysed again.
TEST_F(FFTListenerTest, ABlockOfDigitalSilenceWithdrawsTheReadingAtOnce) {
  struct Case {
    double peak;    // of the tone, in sample units
    int16_t level;  // every sample of the block after it
  } cases[] = {{20000, 0}, {20000, 3000}, {600, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "peak " << c.peak << ", then " << c.level);
    FFTListener listener;
    tones::feed(listener, tones::tone(440.0, tones::sine(), c.peak / 32767.0, 2 * kN), 1024);
    ASSERT_NEAR(listener.freqResult(), 440.0f, 0.05f);
    tones::feed(listener, std::vector<int16_t>(1024, c.level), 1024);
    EXPECT_EQ(listener.freqResult(), -1.0f);
  }
}

TEST_F(FFTListenerTest, LowToneIsDecidedByTheSpectrumOnlyWhereItsFundamentalIsStrongest) {
  // A sine: the refined spectral peak, far finer than the period estimate.
  FFTListener sine;
  tones::feed(sine, tones::tone(110.0, tones::sine(), 0.5, kN), kN);
  EXPECT_NEAR(tones::centsBetween(sine.freqResult(), 110.0), 0.0, 0.5);
  auto ac = autocorrelation(sine);
  EXPECT_EQ(ac[0], 0.0f) << "main lobe cleared";
  EXPECT_NE(sine.ACFTracking(ac.data()), sine.freqResult());

  // A weak fundamental: its peak is disturbed by the strong second partial,
  // so the period estimate decides.
  FFTListener weak;
  tones::feed(weak, tones::tone(110.0, tones::weakFundamental(), 0.5, kN), kN);
  EXPECT_NEAR(tones::centsBetween(weak.freqResult(), 110.0), 0.0, 2.0);
  ac = autocorrelation(weak);
  EXPECT_EQ(weak.ACFTracking(ac.data()), weak.freqResult());
}

TEST_F(FFTListenerTest, WindowFillingInTheMiddleOfABlockAnalysesTheLatestSamples) {
  // Blocks of 3000 frames: the window fills during the third block. Its
  // analysis must see the last 8192 samples of the stream, as a detector fed
  // exactly those samples does.
  const auto samples = tones::tone(523.25, tones::weakFundamental(), 0.4, 9000);
  FFTListener streamed;
  tones::feed(streamed, samples, 3000);
  FFTListener direct;
  tones::feed(direct, samples.data() + 9000 - kN, kN, kN);
  EXPECT_EQ(spectrum(streamed), spectrum(direct));
  EXPECT_EQ(streamed.freqResult(), direct.freqResult());
}

TEST_F(FFTListenerTest, BlockLongerThanTheWindowKeepsItsLastSamples) {
  // A loud 3 kHz burst first, then 8192 samples of a 330 Hz tone.
  auto samples = tones::tone(3000.0, tones::sine(), 0.9, 5000);
  const auto tail = tones::tone(330.0, tones::sine(), 0.3, kN);
  samples.insert(samples.end(), tail.begin(), tail.end());

  FFTListener listener;
  tones::feed(listener, samples, static_cast<uint32_t>(samples.size()));
  FFTListener direct;
  tones::feed(direct, tail, kN);
  EXPECT_EQ(spectrum(listener), spectrum(direct));
  EXPECT_NEAR(listener.freqResult(), 330.0f, 0.05f);
}

TEST_F(FFTListenerTest, IntakeReadsNoMoreThanTheBufferHolds) {
  FFTListener listener;
  const auto samples = tones::tone(440.0, tones::sine(), 0.5, kN);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0].mNumberChannels = 1;
  list.mBuffers[0].mData = const_cast<int16_t*>(samples.data());
  list.mBuffers[0].mDataByteSize = 1000 * sizeof(int16_t);
  listener.processAudioData(4096, &list);  // claims more frames than it holds
  EXPECT_EQ(FFTListener::blockLength(), 1000);
  listener.processAudioData(512, nullptr);
  list.mNumberBuffers = 0;
  listener.processAudioData(512, &list);
  EXPECT_EQ(listener.freqResult(), 0.0f);
}

TEST_F(FFTListenerTest, SpectralSearchStaysInsideTheSpectrum) {
  FFTListener listener;
  // Nothing analysed yet: an all-zero spectrum has no peak anywhere.
  std::vector<float> zeros(kN, 0.0f);
  EXPECT_EQ(listener.FFTTrackingAndFreq(zeros.data(), 440.0f), 0.0f);
  EXPECT_EQ(listener.FFTTrackingAndFreq(zeros.data(), 2.0f), 0.0f);
  EXPECT_EQ(listener.FFTTracking(zeros.data()), -1.0f);
  EXPECT_EQ(listener.FFTTrackingAndHigherBound(zeros.data(), 10, 20), 0.0f);

  // A tone at the highest bin below Nyquist: its peak has no upper neighbour.
  const double top = (kN / 2 - 1) * kBinHz;
  tones::feed(listener, tones::tone(top, tones::sine(), 0.5, kN), kN);
  const auto fft = spectrum(listener);
  EXPECT_FLOAT_EQ(listener.FFTTracking(fft.data()), static_cast<float>(top));
  EXPECT_FLOAT_EQ(listener.FFTTrackingAndFreq(fft.data(), 22049.0f), static_cast<float>(top));
  EXPECT_EQ(listener.FFTTrackingAndFreq(fft.data(), 30000.0f), 0.0f);
  EXPECT_FLOAT_EQ(listener.FFTTrackingAndHigherBound(fft.data(), 100000, -50), static_cast<float>(top));

  // Low estimates: windows that would start below bin 0.
  FFTListener low;
  tones::feed(low, tones::tone(8.0, tones::sine(), 0.5, kN), kN);
  const auto lowFft = spectrum(low);
  for (float f : {0.5f, 3.0f, 8.0f, 20.0f}) {
    const float r = low.FFTTrackingAndFreq(lowFft.data(), f);
    EXPECT_TRUE(r >= 0.0f && r < 40.0f) << f << " -> " << r;
  }
}

TEST_F(FFTListenerTest, QuinnEstimatorFindsTheFractionalBin) {
  for (double fraction : {-0.4, -0.1, 0.0, 0.25, 0.45}) {
    FFTListener listener;
    const double freq = (200 + fraction) * kBinHz;
    tones::feed(listener, tones::tone(freq, tones::sine(), 0.5, kN), kN);
    const auto fft = spectrum(listener);
    EXPECT_NEAR(listener.FFTTracking(fft.data()) / kBinHz, 200 + fraction, 0.002) << fraction;
  }
  EXPECT_NEAR(
      FFTListener::tau(0.0),
      0.25 * std::log(1.0) - std::sqrt(6.0) / 24.0 * std::log((1 - std::sqrt(2.0 / 3.0)) / (1 + std::sqrt(2.0 / 3.0))),
      1e-12);
}

// An autocorrelation built by hand: a main lobe ending at lag lobeEnd and
// narrow peaks at the given lags.
std::vector<float> handMadeAc(int lobeEnd, std::initializer_list<std::pair<int, float>> peaks) {
  std::vector<float> r(kN, 0.0f);
  for (int i = 0; i < lobeEnd; ++i) r[i] = 1.0f - 0.01f * i;
  r[lobeEnd] = -0.1f;
  for (const auto& [lag, value] : peaks) {
    r[lag] = value;
    r[lag - 1] = value / 2;
    r[lag + 1] = value / 2;
  }
  return r;
}

TEST_F(FFTListenerTest, PeriodEstimateChecksItsOctaveCandidates) {
  FFTListener listener;
  const float sr = listener.sampleRate();
  struct Case {
    const char* name;
    std::vector<float> ac;
    float expected;
  } cases[] = {
      // First strong peak at 400; multiples at 800 .. 2800, sinking with the lag.
      {"plain period",
       handMadeAc(10,
                  {{400, 1.0f}, {800, 0.95f}, {1200, 0.9f}, {1600, 0.5f}, {2000, 0.4f}, {2400, 0.3f}, {2800, 0.3f}}),
       sr / 400},
      // The peak at twice the first strong one is clearly stronger: the first
      // was a strong second partial's, the period is twice it.
      {"weak fundamental",
       handMadeAc(10,
                  {{400, 0.95f}, {800, 1.0f}, {1200, 0.9f}, {1600, 0.5f}, {2000, 0.4f}, {2400, 0.3f}, {2800, 0.3f}}),
       sr / 800},
      // Nearly as strong a peak at half the period (just under the 0.9 of the
      // scan, above 0.98 of the chosen peak): the frequency doubles.
      {"half period",
       handMadeAc(10, {{200, 0.89f},
                       {400, 0.905f},
                       {800, 0.9f},
                       {1200, 1.0f},
                       {1600, 0.5f},
                       {2000, 0.3f},
                       {2400, 0.3f},
                       {2800, 0.3f}}),
       2 * sr / 400},
      // The same with the half-period peak weaker: no change.
      {"weak half period",
       handMadeAc(10, {{200, 0.5f},
                       {400, 0.905f},
                       {800, 0.9f},
                       {1200, 1.0f},
                       {1600, 0.5f},
                       {2000, 0.3f},
                       {2400, 0.3f},
                       {2800, 0.3f}}),
       sr / 400},
      // A short period with a short lobe: candidate windows reach below lag 0.
      {"short period",
       handMadeAc(3, {{24, 1.0f}, {48, 0.9f}, {72, 0.8f}, {96, 0.7f}, {120, 0.6f}, {144, 0.5f}, {168, 0.4f}}), sr / 24},
      // Nothing but the lobe: no pitch.
      {"no peak", handMadeAc(10, {}), -1.0f},
  };
  for (auto& c : cases) EXPECT_NEAR(listener.ACFTracking(c.ac.data()), c.expected, 0.01f) << c.name;

  // Silent clipped window: an all-zero autocorrelation.
  std::vector<float> silent(kN, 0.0f);
  EXPECT_EQ(listener.ACFTracking(silent.data()), -1.0f);
}

TEST_F(FFTListenerTest, PeriodEstimateNearAnExpectedFrequency) {
  FFTListener listener;
  const float sr = listener.sampleRate();
  auto ac = handMadeAc(10, {{400, 0.95f}, {800, 1.0f}, {1200, 0.9f}, {1600, 0.5f}});
  EXPECT_NEAR(listener.ACFTrackingWithInitialFreq(ac.data(), sr / 400 * 1.05f), sr / 400, 0.01f);
  EXPECT_EQ(listener.ACFTrackingWithInitialFreq(ac.data(), 0.0f), -1.0f);
  // Near 1.5 times the frequency there is no peak, only a flat stretch.
  EXPECT_EQ(listener.ACFTrackingWithInitialFreq(ac.data(), sr / 400 * 1.5f), -1.0f);
  EXPECT_EQ(listener.ACFTrackingWithInitialFreq(ac.data(), 1e9f), -1.0f);
}

TEST_F(FFTListenerTest, ChoiceBetweenTheEstimates) {
  struct Case {
    float fa, fn, fm, expected;
  } cases[] = {
      {110.0f, 110.5f, 110.5f, 110.5f},      // below 150 Hz the refinement decides if it is the strongest peak
      {110.0f, 110.5f, 220.0f, 110.0f},      // ... else the autocorrelation
      {110.0f, 115.0f, 115.0f, 115.0f},      // ... also where the period strays from it (a note fading into noise)
      {110.0f, 125.0f, 125.0f, 110.0f},      // ... but not by more than two semitones
      {440.0f, 441.0f, 441.1f, 441.0f},      // the refinement decides
      {440.0f, 452.0f, 452.0f, 440.0f},      // ... unless it strays more than 2 %
      {220.0f, 220.3f, 660.0f, 220.0f},      // strongest peak a harmonic: back to the autocorrelation
      {120.0f, 120.4f, 240.0f, 120.0f},      // below 150 Hz regardless
      {2000.0f, 2001.0f, 1999.5f, 1999.5f},  // above 1046.5 Hz the strongest peak decides
      {2000.0f, 2001.0f, 4000.0f, 2001.0f},  // ... unless it is a harmonic of a partial at the period
      {2000.0f, 0.0f, 4000.0f, 4000.0f},     // ... with no partial there, the harmonic stands
      {2000.0f, 2100.0f, 4000.0f, 4000.0f},  // ... nor with one more than 2 % off
      {-1.0f, 0.0f, 440.0f, -1.0f},          // no period: no pitch
      {440.0f, 441.0f, -1.0f, 440.0f},       // no spectral peak in range: the period
      {90.0f, 0.0f, -1.0f, -1.0f},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FFTListener::adaptiveDetectWithACFFreq(c.fa, c.fn, c.fm), c.expected)
        << c.fa << " " << c.fn << " " << c.fm;
  EXPECT_EQ(FFTListener::adaptiveDetect(10.0f, 20.0f), 20.0f);
}

TEST_F(FFTListenerTest, DetectionNearAnExpectedPitch) {
  const auto a4 = tones::tone(440.0, tones::sine(), 0.5, kN);
  struct Case {
    float expected;  // freqManual
    float published;
  } cases[] = {{441.0f, 440.0f}, {300.0f, 0.0f}, {0.0f, 0.0f}};
  for (const auto& c : cases) {
    FFTListener listener;
    listener.setIsAutoDetect(false);
    listener.setFreqManual(c.expected);
    tones::feed(listener, a4, kN);
    EXPECT_NEAR(listener.freqResult(), c.published, 0.05f) << c.expected;
  }
}

TEST_F(FFTListenerTest, HarmonicsAreTrackedWhenSwitchedOn) {
  FFTListener listener;
  const std::vector<tones::Partial> rich{{1, 1.0}, {2, 0.7}, {3, 0.6},  {4, 0.5},
                                         {5, 0.4}, {6, 0.3}, {7, 0.25}, {8, 0.2}};
  tones::feed(listener, tones::tone(220.0, rich, 0.5, kN), kN);
  EXPECT_FALSE(listener.partialResult().has_value());
  listener.setIsPartialDetectEnabled(true);
  tones::feed(listener, tones::tone(220.0, rich, 0.5, kN, kN), kN);
  const auto partials = listener.partialResult();
  ASSERT_TRUE(partials.has_value());
  for (int h = 0; h < FFTListener::kTrackedPartials; ++h)
    EXPECT_NEAR(tones::centsBetween((*partials)[h], 220.0 * (h + 1)), 0.0, 1.0) << "harmonic " << h + 1;
  for (int h = FFTListener::kTrackedPartials; h < FFTListener::kPartialCount; ++h) EXPECT_EQ((*partials)[h], 0.0f);
}

TEST(FFTListenerSetup, SharedListenerIsOneInstance) {
  EXPECT_EQ(&FFTListener::sharedListener(), &FFTListener::sharedListener());
  EXPECT_TRUE(FFTListener::sharedListener().isListening());
  EXPECT_TRUE(FFTListener::sharedListener().isAutoDetect());
  EXPECT_EQ(FFTListener::sharedListener().sampleRate(), 44100.0f);
}

TEST(FFTListenerSetupDeathTest, WindowLengthMustBeAPowerOfTwo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        FFTListener::setKBufferSize(3000);
        FFTListener listener;
      },
      "n == kBufferSize.*-\\[FFTListener setupFFT\\]");
  EXPECT_EQ(FFTListener::getKBufferSize(), kN);
}

}  // namespace
