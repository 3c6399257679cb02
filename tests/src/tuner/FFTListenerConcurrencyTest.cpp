// The audio thread analyses while the main thread reads the published values
// and changes the settings, without locks.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "support/Tones.h"
#include "tuner/FFTListener.h"

namespace {

TEST(FFTListenerConcurrency, MainThreadReadsWhileTheAudioThreadAnalyses) {
  tones::useFilterBases(30, 20);
  FFTListener listener;
  listener.setIsPartialDetectEnabled(true);
  // The window fills after 16 blocks of 512, so this gives 121 analyses, enough for the longest
  // filters set below to settle.
  const auto samples = tones::tone(330.0, tones::weakFundamental(), 0.5, 8192 + 120 * 512);

  std::atomic<bool> done{false};
  std::thread audio([&] {
    tones::feed(listener, samples, 512);
    done.store(true, std::memory_order_release);
  });

  std::vector<float> spectrum(static_cast<std::size_t>(listener.bufferSize()));
  int reads = 0;
  float damping[] = {0.3f, 0.5f, 1.0f};
  while (!done.load(std::memory_order_acquire)) {
    const float f = listener.freqResult();
    const float v = listener.resultVariance();
    // EXPECT rather than ASSERT: a fatal failure would return with the thread still joinable, and
    // its destructor would end the process.
    EXPECT_FALSE(std::isnan(f));
    EXPECT_GE(v, 0.0f);
    listener.disDataFFT(spectrum);
    (void)listener.partialResult();
    // Cycles the linear and median bases through 12/18, 20/30 and 40/60; an analysis may fall
    // between the two setters.
    const float s = damping[reads % 3];
    FFTListener::setKLinearFilterSize(std::floor(40 * s));
    FFTListener::setKMedianFilterSize(std::floor(60 * s));
    ++reads;
  }
  // After the join nothing publishes any more, so the checks below see the final values.
  audio.join();

  EXPECT_GT(reads, 0);
  EXPECT_NEAR(listener.freqResult(), 330.0f, 2.0f);
  ASSERT_TRUE(listener.partialResult().has_value());
}

}  // namespace
