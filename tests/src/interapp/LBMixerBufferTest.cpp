#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/PcmSamples.h"
#include "interapp/LBMixerBuffer.h"
#include "support/LBMixerTestSupport.h"
#include "sys/HostTime.h"
#include "testsupport/RealTimeGuard.h"

namespace {

using lbtest::hostOfFrame;
using lbtest::kT0;
using lbtest::SineSource;

constexpr float kExact = 1e-6f;

class LBMixerBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::Clock::useVirtualTime(kT0);
    mixer_ = std::make_unique<LBMixerBuffer>(lbtest::floatStereo());
  }
  void TearDown() override {
    mixer_.reset();
    plat::Clock::useRealTime();
  }

  // Mixes up to `frames` frames; the channel `channel` of what came.
  std::vector<float> mix(UInt32 frames, UInt32* delivered, AudioTimeStamp* ts = nullptr, UInt32 channel = 0) {
    plat::PcmBuffer out(lbtest::floatStereo(), frames);
    *delivered = frames;
    LBMixerBufferDequeue(mixer_.get(), out.list(), delivered, ts);
    std::vector<float> samples(frames);
    plat::pcmReadChannel(lbtest::floatStereo(), out.list(), channel, frames, samples.data());
    samples.resize(*delivered);
    return samples;
  }

  // One source's share of the slice.
  std::vector<float> read(SineSource& s, UInt32 frames, AudioTimeStamp* ts) {
    plat::PcmBuffer out(lbtest::floatStereo(), frames);
    UInt32 n = frames;
    LBMixerBufferDequeueSingleSource(mixer_.get(), &s, out.list(), &n, ts);
    std::vector<float> samples(n);
    plat::pcmReadChannel(lbtest::floatStereo(), out.list(), 0, n, samples.data());
    return samples;
  }

  std::unique_ptr<LBMixerBuffer> mixer_;
};

// One source in the client format needs no mixer unit: it renders the whole
// request at once and its audio comes out bit for bit, stamped as it was.
TEST_F(LBMixerBufferTest, OneSourceInTheClientFormatPassesBitForBit) {
  SineSource a(440, 300);
  a.registerWith(*mixer_);
  UInt32 n = 0;
  AudioTimeStamp ts;
  const auto out = mix(1000, &n, &ts);
  ASSERT_EQ(n, 1000u);
  EXPECT_EQ(ts.mHostTime, hostOfFrame(300));
  EXPECT_EQ(ts.mSampleTime, 0.0);
  for (UInt32 i = 0; i < n; ++i) ASSERT_EQ(out[i], a.sample(i)) << i;
  ASSERT_EQ(a.renderCount, 1);
  EXPECT_EQ(a.renders[0], 1000u);
  mix(500, &n, &ts);
  EXPECT_EQ(ts.mSampleTime, 1000.0);
  EXPECT_EQ(ts.mHostTime, hostOfFrame(1300));
}

// b starts 100 frames after a: the mix starts with b, a is moved on to the
// same time behind a crossfade, and from then on both play in line.
TEST_F(LBMixerBufferTest, OffsetSourcesAreLinedUpAndMixed) {
  SineSource a(440), b(1000, 100);
  a.registerWith(*mixer_);
  b.registerWith(*mixer_);
  UInt32 n = 0;
  AudioTimeStamp ts;
  auto out = mix(1024, &n, &ts);
  ASSERT_EQ(n, 1024u);
  EXPECT_EQ(ts.mHostTime, hostOfFrame(100));
  for (UInt32 k = 0; k < 100; ++k) {
    const float fade = float(k) / 100;
    ASSERT_NEAR(out[k], a.sample(k) * (1 - fade) + a.sample(100 + k) * fade + b.sample(k), 1e-5f) << k;
  }
  for (UInt32 k = 100; k < n; ++k) ASSERT_NEAR(out[k], a.sample(100 + k) + b.sample(k), kExact) << k;
  out = mix(512, &n, &ts);
  ASSERT_EQ(n, 512u);
  EXPECT_EQ(ts.mSampleTime, 1024.0);
  for (UInt32 k = 0; k < n; ++k) ASSERT_NEAR(out[k], a.sample(1124 + k) + b.sample(1024 + k), kExact) << k;
}

// What a source that has nothing to give does to the others.
TEST_F(LBMixerBufferTest, SilentSourcesHoldTheMixOnlyWithinTheIdleThreshold) {
  struct Case {
    const char* name;
    bool inactive;
    double after;     // seconds since b was registered
    UInt32 expected;  // frames of a delivered
  };
  const Case cases[] = {
      {"inactive: left out at once", true, 0, 512},
      {"0 frames: holds the mix", false, 0, 0},
      {"0 frames: still holds it 0.9 s on", false, 0.9, 0},
      {"0 frames: left out after 1 s without audio", false, 1.1, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::Clock::useVirtualTime(kT0);
    mixer_ = std::make_unique<LBMixerBuffer>(lbtest::floatStereo());
    SineSource a(440), b(1000);
    b.inactive = c.inactive;
    b.end = 0;
    a.registerWith(*mixer_);
    b.registerWith(*mixer_);
    UInt32 n = 0;
    // Asked meanwhile, b has still had no audio: asking does not renew it.
    if (c.after > 0.5) {
      plat::Clock::advanceBy(0.5);
      mix(512, &n);
      plat::Clock::advanceBy(c.after - 0.5);
    }
    const auto out = mix(512, &n);
    EXPECT_EQ(n, c.expected);
    if (n > 0) {
      EXPECT_EQ(out[10], a.sample(10));
    }
  }
}

// a's audio ends before b's begins: a's is dropped (its head kept to fade
// out) and nothing is delivered; once a has audio again it is skipped up
// to b, fading from the kept head into its current audio.
TEST_F(LBMixerBufferTest, AudioWhollyBeforeTheOthersIsDroppedAndTheNextSliceLinesUp) {
  SineSource a(440), b(1000, 2000);
  a.end = 1000;
  a.registerWith(*mixer_);
  b.registerWith(*mixer_);
  UInt32 n = 0;
  mix(512, &n);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(a.pos, 1000);
  EXPECT_EQ(a.discarded, 1000 - 512);
  EXPECT_EQ(b.pos, 0);

  a.end = 8000;
  AudioTimeStamp ts;
  const auto out = mix(512, &n, &ts);
  ASSERT_EQ(n, 512u);
  EXPECT_EQ(ts.mHostTime, hostOfFrame(2000));
  EXPECT_EQ(a.pos, 2000 + 512) << "a now plays in line with b";
  for (UInt32 k = 0; k < n; k += 7) {
    const float fade = float(k) / 512;
    ASSERT_NEAR(out[k], a.sample(k) * (1 - fade) + a.sample(2000 + k) * fade + b.sample(k), 1e-5f) << k;
  }
}

// A source stamped behind the slice by more than the margin (1 ms, 2 ms
// once it was found in line) is skipped forward by its lag behind a
// crossfade; within the margin it plays as it is.
TEST_F(LBMixerBufferTest, ALaggingSourceIsSkippedByItsLag) {
  struct Case {
    const char* name;
    bool syncedFirst;
    int64_t early;    // frames; 40 frames are 1 ms
    int64_t skipped;  // frames of b skipped
  };
  const Case cases[] = {
      {"0.9 ms behind", false, 36, 0},
      {"1.5 ms behind", false, 60, 60},
      {"1.5 ms behind, once in line", true, 60, 0},
      {"2.5 ms behind, once in line", true, 100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mixer_ = std::make_unique<LBMixerBuffer>(lbtest::floatStereo());
    SineSource a(440), b(1000);
    a.registerWith(*mixer_);
    b.registerWith(*mixer_);
    UInt32 n = 0;
    if (c.syncedFirst) mix(512, &n);
    const int64_t before = b.pos;
    b.early = c.early;
    const auto out = mix(512, &n);
    ASSERT_EQ(n, 512u);
    const int64_t skipped = b.pos - before - 512;
    EXPECT_NEAR(double(skipped), double(c.skipped), 1.0);
    // The first frame is still the audio that was dropped, at full gain;
    // past the fade b plays from beyond the cut.
    EXPECT_NEAR(out[0], a.sample(before) + b.sample(before), kExact);
    EXPECT_NEAR(out[300], a.sample(before + 300) + b.sample(before + skipped + 300), kExact);
  }
}

TEST_F(LBMixerBufferTest, FullPanIsKeptButReachesTheMixerJustInsideItsRange) {
  for (const float pan : {1.0f, -1.0f}) {
    SCOPED_TRACE(pan);
    mixer_ = std::make_unique<LBMixerBuffer>(lbtest::floatStereo());
    SineSource a(440), silent(0);
    a.registerWith(*mixer_);
    silent.registerWith(*mixer_);
    mixer_->setPan(pan, &a);
    EXPECT_EQ(mixer_->panForSource(&a), pan);
    mixer_->setVolume(0.5f, &silent);
    EXPECT_EQ(mixer_->volumeForSource(&silent), 0.5f);
    UInt32 n = 0;
    const auto left = mix(512, &n, nullptr, 0);
    a.pos = silent.pos = 0;
    const auto right = mix(512, &n, nullptr, 1);
    const auto& far = pan > 0 ? left : right;
    const auto& near = pan > 0 ? right : left;
    // 0.999 leaves a thousandth on the far side, where 1 would leave none.
    EXPECT_NEAR(far[100], 0.001f * a.sample(100), 1e-6f);
    EXPECT_NEAR(near[100], a.sample(100), 1e-6f);
  }
}

TEST_F(LBMixerBufferTest, MixingRendersBlocksOfAtMost512Frames) {
  struct Case {
    UInt32 frames;
    std::vector<UInt32> blocks;
  };
  const Case cases[] = {{2048, {512, 512, 512, 512}}, {600, {300, 300}}, {512, {512}}, {100, {100}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    mixer_ = std::make_unique<LBMixerBuffer>(lbtest::floatStereo());
    SineSource a(440), b(1000);
    a.registerWith(*mixer_);
    b.registerWith(*mixer_);
    UInt32 n = 0;
    const auto out = mix(c.frames, &n);
    ASSERT_EQ(n, c.frames);
    EXPECT_EQ(std::vector<UInt32>(a.renders.begin(), a.renders.begin() + a.renderCount), c.blocks);
    EXPECT_NEAR(out[c.frames - 1], a.sample(c.frames - 1) + b.sample(c.frames - 1), kExact);
  }
}

TEST_F(LBMixerBufferTest, ANullListDiscardsTheSliceFromEverySource) {
  SineSource a(440), b(1000);
  b.end = 700;
  a.registerWith(*mixer_);
  b.registerWith(*mixer_);
  UInt32 n = 1024;
  LBMixerBufferDequeue(mixer_.get(), nullptr, &n, nullptr);
  EXPECT_EQ(n, 700u);
  EXPECT_EQ(a.discarded, 700);
  EXPECT_EQ(b.discarded, 700);
}

// Sources read one by one share a slice; the slice closes once each has
// read part of it, or at the interval end, where a source that read
// nothing loses as much as the others read.
TEST_F(LBMixerBufferTest, PerSourceReadsShareASliceAndTheIntervalEndKeepsThemInLine) {
  SineSource a(440), b(1000);
  a.registerWith(*mixer_);
  b.registerWith(*mixer_);
  AudioTimeStamp ta, tb;
  auto outA = read(a, 256, &ta);
  auto outB = read(b, 256, &tb);
  ASSERT_EQ(outA.size(), 256u);
  ASSERT_EQ(outB.size(), 256u);
  EXPECT_EQ(ta.mHostTime, tb.mHostTime);
  EXPECT_EQ(outA[255], a.sample(255));
  EXPECT_EQ(outB[255], b.sample(255));

  outA = read(a, 256, &ta);
  EXPECT_EQ(ta.mSampleTime, 256.0);
  EXPECT_EQ(ta.mHostTime, hostOfFrame(256));
  LBMixerBufferEndTimeInterval(mixer_.get());
  EXPECT_EQ(b.discarded, 256);
  outB = read(b, 256, &tb);
  EXPECT_EQ(tb.mSampleTime, 512.0);
  EXPECT_EQ(outB[0], b.sample(512));
}

// Ending a slice that nobody read must neither drop the sources' audio nor
// move the stream's sample time back by one.
TEST_F(LBMixerBufferTest, EndingASliceNobodyReadChangesNothing) {
  SineSource a(440), b(1000);
  a.registerWith(*mixer_);
  b.registerWith(*mixer_);
  AudioTimeStamp ts;
  ASSERT_TRUE(read(a, 0, &ts).empty());  // opens a slice, reads nothing
  LBMixerBufferEndTimeInterval(mixer_.get());
  EXPECT_EQ(a.pos, 0);
  EXPECT_EQ(b.pos, 0);
  const auto out = read(a, 256, &ts);
  EXPECT_EQ(ts.mSampleTime, 0.0);
  ASSERT_EQ(out.size(), 256u);
  EXPECT_EQ(out[0], a.sample(0));
}

// Removing a source below others leaves the others on their buses.
TEST_F(LBMixerBufferTest, SourcesAboveARemovedOneAreStillMixed) {
  SineSource a(440), b(1000), c(1500);
  a.registerWith(*mixer_);
  b.registerWith(*mixer_);
  c.registerWith(*mixer_);
  mixer_->unregisterSource(&a);
  EXPECT_EQ(mixer_->sourceCount(), 2);
  EXPECT_EQ(mixer_->mixerBusCount(), 3u);
  UInt32 n = 0;
  const auto out = mix(512, &n);
  ASSERT_EQ(n, 512u);
  for (UInt32 k = 0; k < n; k += 13) ASSERT_NEAR(out[k], b.sample(k) + c.sample(k), kExact) << k;
  EXPECT_EQ(a.pos, 0);
}

TEST_F(LBMixerBufferTest, TakesTenSourcesAndIgnoresAnEleventh) {
  std::vector<std::unique_ptr<SineSource>> sources;
  for (int i = 0; i < 11; ++i) {
    sources.push_back(std::make_unique<SineSource>(100.0 * (i + 1)));
    sources.back()->registerWith(*mixer_);
  }
  EXPECT_EQ(mixer_->sourceCount(), 10);
  mixer_->setVolume(0.5f, sources[10].get());
  EXPECT_EQ(mixer_->volumeForSource(sources[10].get()), 0.0f);
  UInt32 n = 0;
  const auto out = mix(256, &n);
  ASSERT_EQ(n, 256u);
  float expected = 0;
  for (int i = 0; i < 10; ++i) expected += sources[std::size_t(i)]->sample(200);
  EXPECT_NEAR(out[200], expected, 1e-5f);
  EXPECT_EQ(sources[10]->pos, 0);
}

// Unlimited sources leave the slice open: the caller's request decides,
// while the peek reports what the sources themselves say.
TEST_F(LBMixerBufferTest, UnlimitedSourcesLeaveTheCountToTheCaller) {
  SineSource a(440), b(1000);
  a.end = 3000;
  b.end = 2000;
  a.registerWith(*mixer_);
  b.registerWith(*mixer_);
  mixer_->setAssumeInfiniteSources(true);
  AudioTimeStamp ts;
  EXPECT_EQ(LBMixerBufferPeek(mixer_.get(), &ts), 2000u);
  UInt32 n = 0;
  mix(4096, &n);
  EXPECT_EQ(n, 4096u);
  a.unlimited = b.unlimited = true;
  EXPECT_EQ(LBMixerBufferPeek(mixer_.get(), &ts), LBMixerBufferUnlimited);
}

// The audio thread's calls neither allocate, free, lock nor ask the system.
TEST_F(LBMixerBufferTest, AudioThreadCallsStayRealTimeSafe) {
  SineSource a(440), b(1000, 100);
  a.registerWith(*mixer_);
  b.registerWith(*mixer_);
  plat::PcmBuffer out(lbtest::floatStereo(), 1024);
  testsupport::RealTimeGuard guard;
  for (int cycle = 0; cycle < 4; ++cycle) {
    AudioTimeStamp ts;
    LBMixerBufferPeek(mixer_.get(), &ts);
    out.prepare(1024);
    UInt32 n = 1024;
    LBMixerBufferDequeue(mixer_.get(), out.list(), &n, &ts);
    out.prepare(256);
    n = 256;
    LBMixerBufferDequeueSingleSource(mixer_.get(), &a, out.list(), &n, &ts);
    LBMixerBufferEndTimeInterval(mixer_.get());
  }
  guard.disarm();
  EXPECT_EQ(guard.counts().allocations, 0u);
  EXPECT_EQ(guard.counts().frees, 0u);
  EXPECT_EQ(guard.counts().locks, 0u);
  EXPECT_EQ(guard.counts().systemCalls, 0u);
  EXPECT_EQ(a.pos, b.pos + 100);
}

}  // namespace
