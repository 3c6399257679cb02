#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGMixerBuffer.h"
#include "foundation/RunLoop.h"
#include "support/ControllerSupport.h"
#include "sys/HostTime.h"
#include "testsupport/RealTimeGuard.h"

namespace {

constexpr double kMixerRate = 44100.0;
constexpr uint64_t kT0 = 5'000'000'000ULL;  // a host time well after the clock's start

uint64_t ticksOfFrames(int64_t frames) { return uint64_t(double(frames) / kMixerRate * 1e9); }

using Block = test::StereoBlock;

class MixerBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::Clock::useVirtualTime(kT0);
    mixer_ = std::make_unique<AGMixerBuffer>(AGAudioController::nonInterleaved16BitStereoAudioDescription());
  }
  void TearDown() override {
    mixer_.reset();
    plat::Clock::useRealTime();
  }

  // Queues `frames` frames starting at `startFrame` (on the host-time axis
  // of kT0), each sample f(frame index within the block).
  template <typename F>
  void push(void* source, int64_t startFrame, UInt32 frames, F f) {
    Block b(frames);
    for (UInt32 i = 0; i < frames; ++i) b.left[i] = b.right[i] = int16_t(f(i));
    AudioTimeStamp ts;
    ts.mHostTime = kT0 + ticksOfFrames(startFrame);
    ts.mSampleTime = double(startFrame);
    ts.mFlags = kAudioTimeStampSampleHostTimeValid;
    AGMixerBufferEnqueue(mixer_.get(), source, b.get(), frames, &ts);
  }

  std::unique_ptr<AGMixerBuffer> mixer_;
  void* const a_ = reinterpret_cast<void*>(0xA);
  void* const b_ = reinterpret_cast<void*>(0xB);
};

TEST_F(MixerBufferTest, OneClientFormatSourcePassesThroughWithItsTimeStamp) {
  push(a_, 0, 1024, [](UInt32 i) { return int(i) - 500; });
  Block out(1024);
  UInt32 frames = 1024;
  AudioTimeStamp ts;
  AGMixerBufferDequeue(mixer_.get(), out.get(), &frames, &ts);
  ASSERT_EQ(frames, 1024u);
  EXPECT_EQ(ts.mHostTime, kT0);
  for (UInt32 i = 0; i < 1024; i += 97) {
    EXPECT_EQ(out.left[i], int(i) - 500);
    EXPECT_EQ(out.right[i], int(i) - 500);
  }
}

TEST_F(MixerBufferTest, SpansLineUpByHostTime) {
  struct Case {
    const char* name;
    int64_t bStart;  // frames relative to a's start
    UInt32 ask;
    UInt32 expected;
  };
  const Case cases[] = {
      {"aligned", 0, 1024, 1024},
      {"overlap of 40 frames is too short", 2048 - 40, 2048, 0},
      {"no overlap at all", 4096, 2048, 0},
      {"1500 frames", 0, 1500, 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mixer_ = std::make_unique<AGMixerBuffer>(AGAudioController::nonInterleaved16BitStereoAudioDescription());
    push(a_, 0, 2048, [](UInt32) { return 100; });
    push(b_, c.bStart, 2048, [](UInt32) { return 10; });
    Block out(2048);
    UInt32 frames = c.ask;
    AGMixerBufferDequeue(mixer_.get(), out.get(), &frames, nullptr);
    EXPECT_EQ(frames, c.expected);
    if (frames > 0) {
      EXPECT_EQ(out.left[frames - 1], 110);
    }
  }
  // The 1500-frame request was mixed in chunks of 1500 halved twice.
  EXPECT_EQ(mixer_->lastChunkFrames(), 375u);
}

// A source at another rate is resampled to the client's and mixed with one
// in the client format, on the time line of its time stamps; queueing it on
// the audio thread allocates nothing.
TEST_F(MixerBufferTest, ASourceAtAnotherRateIsMixed) {
  for (const double rate : {48000.0, 22050.0}) {
    SCOPED_TRACE(rate);
    mixer_ = std::make_unique<AGMixerBuffer>(AGAudioController::nonInterleaved16BitStereoAudioDescription());
    auto other = AGAudioController::nonInterleaved16BitStereoAudioDescription();
    other.mSampleRate = rate;
    mixer_->setAudioDescription(other, b_);
    mixer_->setVolume(1.0f, a_);
    // b steps from 300 to 600 at 0.25 s of its own time line.
    Block in(512);
    const auto stepAt = UInt32(0.25 * rate);
    Block out(2048);
    testsupport::RealTimeCounts counts;
    UInt32 bQueued = 0;  // frames of b's own rate
    UInt32 total = 0;
    for (int round = 0; round < 12; ++round) {
      // 2048 frames of a, and b up to the same time.
      push(a_, round * 2048, 2048, [](UInt32) { return 1000; });
      while (double(bQueued) / rate < double((round + 1) * 2048) / kMixerRate) {
        AudioTimeStamp ts;
        ts.mHostTime = kT0 + uint64_t(double(bQueued) / rate * 1e9);
        ts.mSampleTime = double(bQueued);
        ts.mFlags = kAudioTimeStampSampleHostTimeValid;
        for (UInt32 i = 0; i < 512; ++i) in.left[i] = in.right[i] = int16_t(bQueued + i < stepAt ? 300 : 600);
        testsupport::RealTimeGuard guard;
        AGMixerBufferEnqueue(mixer_.get(), b_, in.get(), 512, &ts);
        guard.disarm();
        counts.allocations += guard.counts().allocations;
        counts.frees += guard.counts().frees;
        bQueued += 512;
      }
      UInt32 frames = 2048;
      AudioTimeStamp ts;
      AGMixerBufferDequeue(mixer_.get(), out.get(), &frames, &ts);
      if (round == 0) {
        EXPECT_EQ(ts.mHostTime, kT0);
        continue;  // the resampler's delay leaves b short of a at first
      }
      ASSERT_GT(frames, 0u) << "round " << round;
      // Where the output stands on a's time line (a's sample times).
      const int64_t start = int64_t(std::llround(plat::hostTicksToSeconds(ts.mHostTime - kT0) * kMixerRate));
      for (UInt32 i = 0; i < frames; i += 7) {
        const int64_t at = start + i;
        // Away from the step (2 ms either side) the mix is steady.
        if (std::abs(at - int64_t(0.25 * kMixerRate)) < 88) continue;
        const int expected = at < int64_t(0.25 * kMixerRate) ? 1300 : 1600;
        ASSERT_NEAR(out.left[i], expected, 3) << "round " << round << ", frame " << at;
        ASSERT_NEAR(out.right[i], expected, 3) << "round " << round << ", frame " << at;
      }
      total += frames;
    }
    EXPECT_GT(total, 10u * 2048u);
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);
  }
}

TEST_F(MixerBufferTest, LaggingSourceIsSkippedWithACrossfade) {
  // b runs 10 ms (441 frames) behind a; a is silent so the output is b's.
  constexpr UInt32 kLag = 441;
  push(a_, 0, 4096, [](UInt32) { return 0; });
  push(b_, -int64_t(kLag), 4096, [](UInt32 i) { return int(i); });
  Block out(1024);
  UInt32 frames = 1024;
  AGMixerBufferDequeue(mixer_.get(), out.get(), &frames, nullptr);
  ASSERT_EQ(frames, 1024u);
  // The stale frames (b's 0…440) fade out while the current ones (441…)
  // fade in over the skip's length; afterwards b's current audio plays.
  for (UInt32 k = 0; k < 512; ++k) {
    const double expected =
        k < kLag ? double(k) * (1.0 - double(k) / kLag) + double(kLag + k) * (double(k) / kLag) : double(kLag + k);
    ASSERT_NEAR(out.left[k], expected, 1.0) << "frame " << k;
  }
  // The next chunk is in line (the source was marked in sync): no new skip.
  EXPECT_EQ(out.left[600], int(kLag + 600));
}

TEST_F(MixerBufferTest, SilentSourceStopsHoldingOthersBackAfterTheIdleThreshold) {
  mixer_->setVolume(1.0f, b_);  // registered, never pushes
  push(a_, 0, 4096, [](UInt32) { return 7; });
  Block out(512);
  UInt32 frames = 512;
  AGMixerBufferDequeue(mixer_.get(), out.get(), &frames, nullptr);
  EXPECT_EQ(frames, 0u);
  plat::Clock::advanceBy(0.9);
  frames = 512;
  AGMixerBufferDequeue(mixer_.get(), out.get(), &frames, nullptr);
  EXPECT_EQ(frames, 0u) << "still within the threshold, though peeked meanwhile";
  plat::Clock::advanceBy(0.2);
  frames = 512;
  AGMixerBufferDequeue(mixer_.get(), out.get(), &frames, nullptr);
  EXPECT_EQ(frames, 512u);
  EXPECT_EQ(out.left[0], 7);
}

TEST_F(MixerBufferTest, FullPanStaysJustInsideTheMixersRange) {
  for (float pan : {1.0f, -1.0f}) {
    SCOPED_TRACE(pan);
    mixer_ = std::make_unique<AGMixerBuffer>(AGAudioController::nonInterleaved16BitStereoAudioDescription());
    mixer_->setPan(pan, a_);
    EXPECT_EQ(mixer_->panForSource(a_), pan);
    push(a_, 0, 1024, [](UInt32) { return 20000; });
    push(b_, 0, 1024, [](UInt32) { return 0; });
    Block out(1024);
    UInt32 frames = 1024;
    AGMixerBufferDequeue(mixer_.get(), out.get(), &frames, nullptr);
    ASSERT_EQ(frames, 1024u);
    // ±0.999 leaves a thousandth on the far side, where ±1 would leave none.
    const int far = pan > 0 ? out.left[10] : out.right[10];
    const int near = pan > 0 ? out.right[10] : out.left[10];
    EXPECT_NEAR(far, 20, 1);
    EXPECT_EQ(near, 20000);
  }
}

TEST_F(MixerBufferTest, AudioThreadRegistersThroughThePoll) {
  // Asking costs the audio thread no allocation, lock or system call.
  testsupport::RealTimeCounts counts;
  std::thread([&] {
    Block b(512);
    AudioTimeStamp ts;
    ts.mHostTime = kT0;
    ts.mFlags = kAudioTimeStampHostTimeValid;
    testsupport::RealTimeGuard guard;
    AGMixerBufferEnqueue(mixer_.get(), a_, b.get(), 512, &ts);
    counts = guard.counts();
  }).join();
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frees, 0u);
  EXPECT_EQ(counts.locks, 0u);
  EXPECT_EQ(counts.systemCalls, 0u);
  EXPECT_EQ(mixer_->sourceCount(), 0) << "registration waits for the main thread";
  plat::RunLoop::main().runFor(0.21);
  EXPECT_EQ(mixer_->sourceCount(), 1);
  Block out(512);
  UInt32 frames = 512;
  AGMixerBufferDequeue(mixer_.get(), out.get(), &frames, nullptr);
  EXPECT_EQ(frames, 0u) << "the first audio was dropped";
}

TEST_F(MixerBufferTest, FreeingALowSlotKeepsLaterSourcesOnTheirBuses) {
  void* c = reinterpret_cast<void*>(0xC);
  mixer_->setVolume(1.0f, a_);
  mixer_->setVolume(1.0f, b_);
  mixer_->setVolume(1.0f, c);
  mixer_->unregisterSource(a_);
  EXPECT_EQ(mixer_->mixerBusCount(), 3u);
  push(b_, 0, 1024, [](UInt32) { return 30; });
  push(c, 0, 1024, [](UInt32) { return 12; });
  Block out(1024);
  UInt32 frames = 1024;
  AGMixerBufferDequeue(mixer_.get(), out.get(), &frames, nullptr);
  ASSERT_EQ(frames, 1024u);
  EXPECT_EQ(out.left[100], 42);
  EXPECT_EQ(mixer_->volumeForSource(a_), 0.0f);
}

TEST_F(MixerBufferTest, EnqueueAndDequeueNeitherAllocateNorLock) {
  mixer_->setVolume(1.0f, a_);
  mixer_->setVolume(1.0f, b_);
  Block in(512), out(1024);
  for (UInt32 i = 0; i < 512; ++i) in.left[i] = in.right[i] = int16_t(i);
  // A list without data borrows the mixer's scratch memory.
  std::vector<AudioBufferList> bare(2);
  auto* scratch = reinterpret_cast<AudioBufferList*>(bare.data());
  scratch->mNumberBuffers = 2;
  scratch->mBuffers[0] = {1, 0, nullptr};
  scratch->mBuffers[1] = {1, 0, nullptr};
  testsupport::RealTimeGuard guard;
  for (int cycle = 0; cycle < 4; ++cycle) {
    AudioTimeStamp ts;
    ts.mHostTime = kT0 + ticksOfFrames(cycle * 512);
    ts.mFlags = kAudioTimeStampHostTimeValid;
    AGMixerBufferEnqueue(mixer_.get(), a_, in.get(), 512, &ts);
    AGMixerBufferEnqueue(mixer_.get(), b_, in.get(), 512, &ts);
    UInt32 frames = 1024;
    AGMixerBufferDequeue(mixer_.get(), cycle % 2 ? out.get() : scratch, &frames, nullptr);
    EXPECT_EQ(frames, 512u);
    scratch->mBuffers[0] = {1, 0, nullptr};
    scratch->mBuffers[1] = {1, 0, nullptr};
  }
  guard.disarm();
  EXPECT_EQ(guard.counts().allocations, 0u);
  EXPECT_EQ(guard.counts().frees, 0u);
  EXPECT_EQ(guard.counts().locks, 0u);
  EXPECT_EQ(out.left[300], 600);
}

}  // namespace
