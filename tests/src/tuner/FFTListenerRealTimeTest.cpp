#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/Tones.h"
#include "testsupport/RealTimeGuard.h"
#include "tuner/FFTListener.h"

namespace {

using testsupport::RealTimeCounts;
using testsupport::RealTimeGuard;

TEST(RealTimeGuard, SeesAllocations) {
  RealTimeGuard guard;
  auto p = std::make_unique<int>(1);
  p.reset();
  EXPECT_EQ(guard.counts().allocations, 1u);
  EXPECT_EQ(guard.counts().frees, 1u);
  if (RealTimeGuard::countsMalloc()) {
    void* raw = std::malloc(16);
    std::free(raw);
    EXPECT_EQ(guard.counts().allocations, 2u);
  }
}

// The intake and every analysis, on every route, allocate nothing and free
// nothing. (They take no lock either: the only mutexes of the detector and
// the FFT layer guard creation and planning.)
TEST(FFTListenerRealTime, IntakeAndAnalysisAllocateNothing) {
  tones::useFilterBases(30, 20);
  FFTListener listener;
  const auto rich = tones::tone(196.0, tones::weakFundamental(), 0.5, 8192 + 64 * 512);
  const auto quiet = tones::tone(196.0, tones::sine(), 0.01, 4096);
  const std::vector<int16_t> silence(2048, 0);
  listener.setIsPartialDetectEnabled(true);

  RealTimeGuard guard;
  tones::feed(listener, rich.data(), 8192 + 16 * 512, 512);  // fill and analyse, harmonics on
  listener.setIsAutoDetect(false);
  listener.setFreqManual(196.0f);
  tones::feed(listener, rich.data() + 8192, 16 * 512, 512);  // near an expected pitch
  listener.setIsAutoDetect(true);
  tones::feed(listener, rich.data() + 8192, 16 * 1024, 1024);  // block length change: sizes recomputed
  tones::feed(listener, rich.data(), 10000, 10000);            // over-long block
  tones::feed(listener, quiet, 512);                           // clipped to silence
  tones::feed(listener, silence, 256);                         // silence, short blocks
  const RealTimeCounts counts = guard.counts();

  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_NE(listener.freqResult(), 0.0f);  // the analyses did run
}

}  // namespace
