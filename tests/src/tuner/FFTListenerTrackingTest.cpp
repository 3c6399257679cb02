#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "support/Tones.h"
#include "tuner/FFTListener.h"

namespace {

// Sets the block length the way the detector learns it: by a block.
void receiveBlocksOf(FFTListener& listener, uint32_t frames) {
  const std::vector<int16_t> silence(frames, 0);
  tones::feed(listener, silence, frames);
  ASSERT_EQ(FFTListener::blockLength(), static_cast<int32_t>(frames));
}

TEST(FFTListenerTracking, FilterSizesFollowTheBlockLength) {
  FFTListener listener;
  struct Case {
    uint32_t frames;
    float linearBase, medianBase;
    int linear, median;
  } cases[] = {
      {512, 12, 18, 12, 18}, {1024, 12, 18, 9, 13},   {2048, 12, 18, 3, 5},    // damping 0.3
      {512, 20, 30, 20, 30}, {1024, 20, 30, 15, 22},  {2048, 20, 30, 6, 9},    // damping 0.5
      {512, 40, 60, 40, 60}, {1024, 40, 60, 30, 45},  {2048, 40, 60, 13, 19},  // damping 1.0
      {4096, 40, 60, 5, 7},  {8192, 40, 60, 5, 7},    {1536, 40, 60, 18, 28},  // longer blocks
      {256, 20, 30, 1, 1},   {511, 40, 60, 1, 1},     {100, 1, 1, 1, 1},       // short blocks: at least 1
      {512, 0, 0, 1, 1},     {512, 100, 100, 40, 60}, {512, -5, -5, 1, 1},     // bases out of range
  };
  for (const auto& c : cases) {
    receiveBlocksOf(listener, c.frames);
    tones::useFilterBases(c.medianBase, c.linearBase);
    EXPECT_EQ(FFTListener::linearFilterSize(), c.linear) << c.frames << " frames, base " << c.linearBase;
    EXPECT_EQ(FFTListener::medianFilterSize(), c.median) << c.frames << " frames, base " << c.medianBase;
  }
}

TEST(FFTListenerTracking, SizesFollowABlockLengthChangeAndADampingChange) {
  FFTListener listener;
  receiveBlocksOf(listener, 512);
  tones::useFilterBases(30, 20);
  receiveBlocksOf(listener, 1024);
  EXPECT_EQ(FFTListener::linearFilterSize(), 15);
  EXPECT_EQ(FFTListener::medianFilterSize(), 22);
  // Damping 1.0 at 1024-frame blocks, through the setters alone.
  FFTListener::setKLinearFilterSize(40.0f);
  FFTListener::setKMedianFilterSize(60.0f);
  EXPECT_EQ(FFTListener::linearFilterSize(), 30);
  EXPECT_EQ(FFTListener::medianFilterSize(), 45);
  EXPECT_EQ(FFTListener::getFilterSize(60), 45);
  // Not a length: ignored. A huge one: as long as the history allows.
  FFTListener::setKMedianFilterSize(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(FFTListener::medianFilterSize(), 45);
  FFTListener::setKMedianFilterSize(1e30f);
  EXPECT_EQ(FFTListener::medianFilterSize(), 60);
}

TEST(FFTListenerTracking, MedianRule) {
  struct Case {
    std::vector<float> a;
    float expected;
  } cases[] = {
      {{5, 1, 3, 2}, 3},       // the oldest (2) takes no part
      {{7}, 7},                // one value
      {{7, 100}, 7},           // two: the newest
      {{3, 1, 100}, 3},        // three: middle of the two newest sorted, upper of the pair
      {{4, 9, 1, 6, -50}, 6},  // five: 1, 4, 6, 9 sorted, position 2
      {{-1, -1, 440, 440, 440, 440, 0}, 440},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FFTListener::mid_pred(c.a.data(), static_cast<int32_t>(c.a.size())), c.expected) << c.a.size();
  EXPECT_EQ(FFTListener::mid_pred(3, 1, 100), 3);
  EXPECT_EQ(FFTListener::mid_pred(4, 9, 1, 6, -50), 6);
  EXPECT_EQ(FFTListener::mid_pred(5, 4, 3, 2, 1, 0, 99), 3);

  const float v[] = {1, 2, 3, 6};
  EXPECT_FLOAT_EQ(FFTListener::getVariance(v, 4, 3), (4 + 1 + 0 + 9) / 4.0f);
  const float steady[] = {440, 440.1f, 439.9f, 440.2f, 440};
  EXPECT_NEAR(FFTListener::linear_pred(steady, 5), 0.1 * 440 + 0.2 * 440.1 + 0.4 * 439.9 + 0.2 * 440.2 + 0.1 * 440,
              1e-3);
  EXPECT_EQ(FFTListener::linear_pred(steady, 4), 0.0f);
  const float jumpy[] = {440, 440, 441, 440, 440};
  EXPECT_EQ(FFTListener::linear_pred(jumpy, 5), 0.0f);
}

class TrackingSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    receiveBlocksOf(listener, 512);
    tones::useFilterBases(30, 20);  // damping 0.5 at 512-frame blocks
  }
  FFTListener listener;
};

TEST_F(TrackingSteps, SteadyInputSettlesAndAJumpWithinTheNoteShowsAfterHalfOfBothFilters) {
  for (int i = 1; i <= 30; ++i) {
    listener.getFinalFreq(440.0f);
    // 15 of the 29 newest raw values, then 10 of the 19 newest medians.
    if (i == 23) {
      EXPECT_EQ(listener.freqResult(), 0.0f);
    }
  }
  EXPECT_EQ(listener.freqResult(), 440.0f);
  EXPECT_EQ(listener.resultVariance(), 0.0f);

  // 20 cents up: the same note, played sharper.
  for (int i = 1; i <= 24; ++i) {
    listener.getFinalFreq(445.0f);
    EXPECT_EQ(listener.freqResult(), i < 24 ? 440.0f : 445.0f) << "after " << i;
    // The first new raw value against the first filter's output, still 440.
    if (i == 1) {
      EXPECT_FLOAT_EQ(listener.resultVariance(), 5.0f * 5.0f / 20);
    }
  }
}

TEST_F(TrackingSteps, AnotherNoteIsShownFromItsOwnEstimatesAlone) {
  for (int i = 0; i < 40; ++i) listener.getFinalFreq(440.0f);
  // The first estimate far from the held note hides it; three estimates of
  // another note begin it, and it is shown once five of its own agree: the
  // filters' hold on A4 never reaches E4, nor does A4 stay on screen.
  const float expected[] = {-1.0f, -1.0f, -1.0f, -1.0f, 330.0f, 330.0f};
  for (int i = 0; i < 6; ++i) {
    listener.getFinalFreq(330.0f);
    EXPECT_EQ(listener.freqResult(), expected[i]) << "after " << i + 1;
  }
  EXPECT_EQ(listener.resultVariance(), 0.0f);
  // No pitch in between does not begin a note.
  for (int i = 0; i < 3; ++i) listener.getFinalFreq(-1.0f);
  EXPECT_EQ(listener.freqResult(), 330.0f);
}

TEST_F(TrackingSteps, VarianceMeasuresTheRawEstimatesAroundTheFirstMedian) {
  for (int i = 0; i < 30; ++i) listener.getFinalFreq(i % 2 ? 441.0f : 439.0f);
  // Newest value 441; the 29 newest hold 15 x 441 and 14 x 439, median 441;
  // of the 20 newest, 10 lie 2 Hz below it.
  EXPECT_FLOAT_EQ(listener.resultVariance(), 10 * 4.0f / 20);
}

TEST_F(TrackingSteps, RunOfNoPitchTurnsTheResultToMinusOne) {
  for (int i = 0; i < 30; ++i) listener.getFinalFreq(440.0f);
  for (int i = 0; i < 40; ++i) listener.getFinalFreq(-1.0f);
  EXPECT_EQ(listener.freqResult(), -1.0f);
  EXPECT_EQ(listener.resultVariance(), 0.0f);
}

TEST(FFTListenerTracking, ShortBlocksStillGiveAFrequencyAndAVarianceEveryStep) {
  FFTListener listener;
  receiveBlocksOf(listener, 256);
  tones::useFilterBases(30, 20);
  listener.getFinalFreq(440.0f);
  EXPECT_EQ(listener.freqResult(), 440.0f);
  EXPECT_EQ(listener.resultVariance(), 0.0f);
  listener.getFinalFreq(-1.0f);
  EXPECT_EQ(listener.freqResult(), -1.0f);
  listener.getFinalFreq(330.0f);
  EXPECT_EQ(listener.freqResult(), 330.0f);
}

TEST(FFTListenerTracking, SteadyToneThroughTheWholeDetector) {
  FFTListener listener;
  receiveBlocksOf(listener, 512);
  tones::useFilterBases(30, 20);
  const auto samples = tones::tone(440.0, tones::sine(), 0.5, 8192 + 40 * 512);
  tones::feed(listener, samples, 512);  // 41 analyses
  EXPECT_NEAR(listener.freqResult(), 440.0f, 0.05f);
  EXPECT_LT(listener.resultVariance(), 0.01f);
}

TEST(FFTListenerTracking, HarmonicHistoriesAreTrackedPerRow) {
  FFTListener listener;
  receiveBlocksOf(listener, 512);
  tones::useFilterBases(1, 1);
  float partials[FFTListener::kPartialCount] = {};
  for (int h = 0; h < FFTListener::kPartialCount; ++h) partials[h] = 100.0f * (h + 1);
  listener.getFinalPartials(partials);
  const auto result = listener.partialResult();
  ASSERT_TRUE(result.has_value());
  for (int h = 0; h < FFTListener::kPartialCount; ++h)
    EXPECT_EQ((*result)[h], h < FFTListener::kTrackedPartials ? 100.0f * (h + 1) : 0.0f) << h;
}

}  // namespace
