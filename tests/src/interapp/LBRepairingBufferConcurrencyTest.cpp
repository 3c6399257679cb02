#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "audio/PcmSamples.h"
#include "interapp/LBRepairingBuffer.h"
#include "support/LBRepairingTestSupport.h"
#include "testsupport/RealTimeGuard.h"

namespace {

// A producer enqueues the tone in blocks of varying size, sometimes late,
// sometimes repeated, sometimes with frames missing, once after a time jump;
// the audio thread pulls 256 or 512 frames at a time at its own pace. The
// output never steps further than the tone and a fade allow, and neither
// side allocates or locks.
TEST(LBRepairingBufferConcurrency, ProducerAndConsumerRunWithoutLocksAndTheOutputStaysSmooth) {
  const AudioStreamBasicDescription format =
      makeLinearPCMFormat(lbtest::kRate, 2, 16, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked);
  LBRepairingBuffer buffer(format);
  constexpr double kStreamEnd = 400'000;
  constexpr double kJumpAt = 200'000, kJumpBy = 20'000;

  // How far each side has come, in sample time; each waits on the other's.
  std::atomic<double> produced{0};
  std::atomic<double> consumed{0};
  std::atomic<bool> producerDone{false};
  std::atomic<size_t> producerAllocations{0};

  std::thread producer([&] {
    std::mt19937 random(81);
    plat::PcmBuffer block(format, 1024);
    std::vector<float> samples(1024);
    testsupport::RealTimeCounts counts;
    double t = 0;
    while (t < kStreamEnd) {
      const UInt32 frames = 64 + random() % 900;
      for (UInt32 i = 0; i < frames; ++i) samples[i] = lbtest::tone(t + i);
      block.prepare(frames);
      for (UInt32 c = 0; c < 2; ++c) plat::pcmWriteChannel(format, block.list(), c, frames, samples.data());
      // Stay a little ahead of the consumer, sometimes behind it.
      const double lead = double(random() % 3000);
      while (t > consumed.load() + lead) std::this_thread::yield();
      const unsigned fate = random() % 20;
      const AudioTimeStamp ts = lbtest::stamp(t);
      {
        testsupport::RealTimeGuard guard;
        if (fate != 0) LBRepairingBufferEnqueue(&buffer, block.list(), frames, &ts);  // 1 in 20 lost
        if (fate == 1) LBRepairingBufferEnqueue(&buffer, block.list(), frames, &ts);  // repeated
        guard.disarm();
        producerAllocations += guard.counts().allocations + guard.counts().locks;
      }
      t += frames;
      if (fate == 2) t += random() % 4000;  // a gap
      if (t < kJumpAt && t + frames >= kJumpAt) t += kJumpBy;
      produced.store(t);
    }
    producerDone.store(true);
  });

  plat::PcmBuffer out(format, 512);
  std::vector<float> left(512), right(512);
  std::mt19937 random(18);
  double expectedTime = std::nan("");
  float previous = 0;
  float worstStep = 0;
  size_t consumerAllocations = 0;
  double t = 0;
  while (!producerDone.load()) {
    const UInt32 frames = (random() % 2) ? 256 : 512;
    // Pull at the producer's pace, give or take.
    while (!producerDone.load() && t + frames > produced.load() + double(random() % 2048)) std::this_thread::yield();
    out.prepare(frames);
    UInt32 n = frames;
    AudioTimeStamp ts;
    testsupport::RealTimeGuard guard;
    LBRepairingBufferDequeue(&buffer, out.list(), &n, &ts);
    LBRepairingBufferPeek(&buffer, nullptr);
    guard.disarm();
    consumerAllocations += guard.counts().allocations + guard.counts().locks;
    ASSERT_EQ(n, frames);
    plat::pcmReadChannel(format, out.list(), 0, frames, left.data());
    plat::pcmReadChannel(format, out.list(), 1, frames, right.data());
    EXPECT_EQ(left, right);
    // The reset after the time jump cuts the output at once, by design: steps
    // are measured only within a run of time stamps that goes on (a reset
    // zeroes them; new audio after it starts far away).
    const bool continuous =
        !std::isnan(expectedTime) && ts.mFlags != 0 && std::fabs(ts.mSampleTime - expectedTime) < 8192;
    for (UInt32 i = 0; i < frames; ++i) {
      if (i > 0 || continuous) worstStep = std::max(worstStep, std::fabs(left[i] - previous));
      previous = left[i];
    }
    expectedTime = ts.mSampleTime + frames;
    t += frames;
    consumed.store(t);
  }
  producer.join();
  EXPECT_EQ(consumerAllocations, 0u);
  EXPECT_EQ(producerAllocations.load(), 0u);
  // The tone moves at most 0.032 per frame; fades add at most 0.004 a
  // frame, and a crossfade of a repair with live audio little more.
  EXPECT_LT(worstStep, 0.06f);
}

}  // namespace
