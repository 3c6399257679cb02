#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio_engine/AGLimiter.h"
#include "audio_engine/AGLimiterFilter.h"
#include "support/ControllerSupport.h"
#include "testsupport/RealTimeGuard.h"

namespace {

using test::ControllerTest;
using Signal = std::vector<std::vector<float>>;  // one vector per channel

constexpr float kQuiet = 0.1f;  // below the default level of 0.2

// Runs `input` through a limiter in blocks of `block` frames (queue, then
// take); returns what came out, in order.
Signal limit(const Signal& input, size_t block, AGLimiter* limiter = nullptr) {
  std::unique_ptr<AGLimiter> own;
  if (!limiter) {
    own = std::make_unique<AGLimiter>(input.size(), 44100.0f);
    limiter = own.get();
  }
  Signal out(input.size());
  std::vector<std::vector<float>> scratch(input.size(), std::vector<float>(block));
  std::vector<float*> arrays;
  for (auto& s : scratch) arrays.push_back(s.data());
  const size_t frames = input[0].size();
  for (size_t at = 0; at < frames; at += block) {
    const size_t n = std::min(block, frames - at);
    for (size_t c = 0; c < input.size(); ++c) std::copy_n(input[c].begin() + long(at), n, scratch[c].begin());
    EXPECT_TRUE(AGLimiterEnqueue(limiter, arrays.data(), UInt32(n), nullptr));
    UInt32 taken = UInt32(n);
    AGLimiterDequeue(limiter, arrays.data(), &taken, nullptr);
    for (size_t c = 0; c < input.size(); ++c) out[c].insert(out[c].end(), scratch[c].begin(), scratch[c].begin() + taken);
  }
  return out;
}

// Quiet audio with loud single frames: (position, magnitude).
std::vector<float> quietWithPeaks(size_t frames, std::vector<std::pair<size_t, float>> peaks) {
  std::vector<float> s(frames, kQuiet);
  for (auto [at, value] : peaks) s[at] = value;
  return s;
}

float gainAt(const std::vector<float>& in, const std::vector<float>& out, size_t i) { return out.at(i) / in.at(i); }

TEST(AGLimiterTest, OneLoudFrameShapesTheGainCurve) {
  constexpr size_t kAt = 10000, kHold = 22050, kDecay = 44100, kAttack = 2048;
  const auto input = quietWithPeaks(kAt + 70000, {{kAt, 0.8f}});
  struct Case {
    size_t block;
    bool holdsWholeHold;  // blocks at least as long as the hold
  };
  for (const Case tc : {Case{24000, true}, Case{512, false}, Case{4096, false}}) {
    SCOPED_TRACE(testing::Message() << "blocks of " << tc.block);
    const Signal out = limit({input}, tc.block);
    ASSERT_GE(out[0].size(), kAt + 66200);
    EXPECT_FLOAT_EQ(gainAt(input, out[0], kAt - kAttack - 1), 1.0f);
    EXPECT_NEAR(gainAt(input, out[0], kAt - kAttack / 2), 0.625f, 1e-3);
    EXPECT_NEAR(out[0][kAt], 0.2f, 1e-4);  // the loud frame comes out at the level
    EXPECT_NEAR(gainAt(input, out[0], kAt + 1), 0.25f, 1e-3);
    if (tc.holdsWholeHold) {
      EXPECT_NEAR(gainAt(input, out[0], kAt + kHold - 1), 0.25f, 1e-3);
      EXPECT_NEAR(gainAt(input, out[0], kAt + kHold + kDecay / 2), 0.625f, 1e-3);
    } else {
      // The rise starts once the hold window is clear and ends on time.
      EXPECT_GT(gainAt(input, out[0], kAt + kHold - 1), 0.3f);
    }
    EXPECT_LT(gainAt(input, out[0], kAt + kHold + kDecay - 100), 1.0f);
    EXPECT_NEAR(gainAt(input, out[0], kAt + kHold + kDecay), 1.0f, 1e-3);
    EXPECT_FLOAT_EQ(gainAt(input, out[0], kAt + kHold + kDecay + 10), 1.0f);
    for (size_t i = kAt; i + 1 < out[0].size(); ++i) {
      ASSERT_LE(gainAt(input, out[0], i), gainAt(input, out[0], i + 1) + 1e-5) << "frame " << i;
    }
  }
}

TEST(AGLimiterTest, LouderFramesRestartTheAttackAndNothingExceedsTheLevel) {
  constexpr size_t kAt = 10000;
  struct Case {
    const char* name;
    size_t louderAt;
  };
  for (const Case tc : {Case{"during hold", kAt + 5000}, Case{"closer than the attack", kAt + 1000}}) {
    SCOPED_TRACE(tc.name);
    const auto input = quietWithPeaks(kAt + 30000, {{kAt, 0.8f}, {tc.louderAt, 1.6f}});
    const Signal out = limit({input}, 512);
    EXPECT_NEAR(out[0][tc.louderAt], 0.2f, 1e-4);
    EXPECT_NEAR(gainAt(input, out[0], tc.louderAt + 1), 0.125f, 1e-3);
    for (size_t i = 0; i < out[0].size(); ++i) ASSERT_LE(std::fabs(out[0][i]), 0.2f + 1e-5f) << "frame " << i;
  }
  // During hold (blocks long enough to hold it whole) the second attack
  // ramps from the held gain over the attack length.
  const auto input = quietWithPeaks(kAt + 30000, {{kAt, 0.8f}, {kAt + 5000, 1.6f}});
  const Signal out = limit({input}, 24000);
  EXPECT_NEAR(gainAt(input, out[0], kAt + 5000 - 2048), 0.25f, 1e-3);
  EXPECT_NEAR(gainAt(input, out[0], kAt + 5000 - 1024), 0.1875f, 1e-3);
}

TEST(AGLimiterTest, MonoAndStereoGiveTheSameGain) {
  const auto loud = quietWithPeaks(50000, {{8000, 0.9f}, {20000, 0.5f}});
  const std::vector<float> quiet(50000, kQuiet);
  const Signal mono = limit({loud}, 1000);
  // The loud frames only in the right channel still set the left's gain.
  const Signal stereo = limit({quiet, loud}, 1000);
  ASSERT_EQ(mono[0].size(), stereo[0].size());
  for (size_t i = 0; i < mono[0].size(); ++i) {
    ASSERT_FLOAT_EQ(stereo[1][i], mono[0][i]) << "frame " << i;
    ASSERT_FLOAT_EQ(stereo[0][i], quiet[i] * mono[0][i] / loud[i]) << "frame " << i;
  }
}

// Settings a limiter is tried with: every attack (also the look-ahead)
// and decay must keep every sample at or below the level.
struct Dynamics {
  UInt32 attack;
  UInt32 decay;
};
constexpr Dynamics kDynamics[] = {{0, 44100}, {1, 1}, {1, 44100}, {16, 300}, {300, 16}, {2048, 1}, {2048, 44100}};

std::unique_ptr<AGLimiter> limiterWith(size_t channels, Dynamics d, bool primed) {
  auto limiter = std::make_unique<AGLimiter>(channels, 44100.0f);
  limiter->setAttack(d.attack);
  limiter->setDecay(d.decay);
  limiter->setHold(100);
  if (primed) {  // as the filter starts it: `attack` frames of silence queued
    std::vector<float> silence(d.attack + 1, 0.0f);
    std::vector<float*> arrays(channels, silence.data());
    EXPECT_TRUE(AGLimiterEnqueue(limiter.get(), arrays.data(), d.attack, nullptr));
  }
  return limiter;
}

// The largest magnitude that came out, over every channel.
float loudest(const Signal& out) {
  float m = 0.0f;
  for (const auto& channel : out)
    for (float s : channel) m = std::max(m, std::fabs(s));
  return m;
}

TEST(AGLimiterTest, NoiseNeverComesOutAboveTheLevel) {
  std::vector<float> left(30000), right(30000);
  uint32_t seed = 12345;
  auto noise = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1u << 24) - 0.5f;  // within +-0.5
  };
  for (size_t i = 0; i < left.size(); ++i) {
    left[i] = noise();
    right[i] = noise();
  }
  for (const Dynamics d : kDynamics) {
    for (const bool primed : {false, true}) {
      SCOPED_TRACE(testing::Message() << "attack " << d.attack << ", decay " << d.decay << (primed ? ", primed" : ""));
      auto limiter = limiterWith(2, d, primed);
      const Signal out = limit({left, right}, 512, limiter.get());
      ASSERT_GT(out[0].size(), 20000u);
      EXPECT_LE(loudest(out), limiter->level());
    }
  }
}

// A block of quiet audio with one spike at each position in turn, in either
// channel, and a smaller loud frame in the other channel a little later (so
// that the channel that sees a loud frame first is not the one that decides).
TEST(AGLimiterTest, ASpikeAtAnyPositionOfABlockInEitherChannelIsHeldToTheLevel) {
  constexpr size_t kBlock = 64;
  for (const Dynamics d : kDynamics) {
    for (const bool primed : {false, true}) {
      for (size_t channel = 0; channel < 2; ++channel) {
        for (size_t at = 0; at < kBlock; ++at) {
          SCOPED_TRACE(testing::Message() << "attack " << d.attack << ", decay " << d.decay
                                          << (primed ? ", primed" : "") << ", channel " << channel << ", frame " << at);
          // Blocks are taken out `attack` frames late: the spike lands at
          // `at` of one of them.
          const size_t spike = 3 * kBlock + at - d.attack % kBlock;
          // Long enough for the spike to come out with the frames after it.
          Signal input(2, std::vector<float>(spike + 2 * d.attack + 2 * kBlock, kQuiet));
          input[channel][spike] = 0.9f;
          input[1 - channel][spike + 3] = 0.3f;
          auto limiter = limiterWith(2, d, primed);
          const Signal out = limit(input, kBlock, limiter.get());
          ASSERT_GT(out[0].size(), spike + d.attack + 3);
          ASSERT_LE(loudest(out), limiter->level());
        }
      }
    }
  }
}

TEST(AGLimiterTest, FillCountKeepsTheLookAheadQueued) {
  AGLimiter limiter(2, 44100.0f);
  std::vector<float> zeros(5000, 0.0f);
  float* arrays[] = {zeros.data(), zeros.data()};
  AudioTimeStamp stamp{};
  stamp.mSampleTime = 77;
  UInt32 total = 1;
  EXPECT_EQ(AGLimiterFillCount(&limiter, &stamp, &total), 0u);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(stamp.mSampleTime, 0);

  struct Step {
    UInt32 enqueue;
    UInt32 fill;
  };
  for (const Step s : {Step{2000, 0}, Step{48, 0}, Step{1, 1}, Step{2951, 2952}}) {
    ASSERT_TRUE(AGLimiterEnqueue(&limiter, arrays, s.enqueue, &stamp));
    EXPECT_EQ(AGLimiterFillCount(&limiter, nullptr, nullptr), s.fill) << "after " << s.enqueue;
  }
  UInt32 frames = 5000;
  AGLimiterDequeue(&limiter, arrays, &frames, nullptr);
  EXPECT_EQ(frames, 2952u);
  EXPECT_EQ(AGLimiterFillCount(&limiter, nullptr, &total), 0u);
  EXPECT_EQ(total, 2048u);
}

TEST_F(ControllerTest, LimiterFilterDelaysEveryBlockByTheAttackAndHoldsPeaksDown) {
  // A slow ramp below the level, then a burst at full scale.
  std::vector<int16_t> recording;
  for (int i = 0; i < 20000; ++i) recording.push_back(int16_t(i % 4000));
  for (int i = 0; i < 3000; ++i) recording.push_back(int16_t(i % 2 ? 32000 : -32000));
  AGAudioController& c = controller();
  std::atomic<size_t> played{0};
  auto channel = test::recordingChannel(recording, played);
  auto limiter = std::make_shared<AGLimiterFilter>(&c);
  c.addChannels({channel});
  ASSERT_TRUE(c.addFilter(limiter, channel.get()));
  ASSERT_TRUE(c.start());

  std::vector<int> output;
  for (size_t cycle = 0; output.size() < recording.size() + 2048; ++cycle) {
    testsupport::RealTimeGuard guard;
    renderCycle(512);
    guard.disarm();
    if (cycle > 0) {  // the first cycle sizes the device's own buffers
      ASSERT_EQ(guard.counts().allocations, 0u);
      ASSERT_EQ(guard.counts().frees, 0u);
    }
    for (float s : output_[1]) output.push_back(int(std::lround(s * 32768.0f)));
  }
  for (size_t i = 0; i < 2048; ++i) ASSERT_EQ(output[i], 0) << "frame " << i;
  // Far from the burst the audio passes unchanged, 2048 frames late.
  for (size_t i = 2048; i < 20000 - 2048; ++i) ASSERT_EQ(output[i], recording[i - 2048]) << "frame " << i;
  for (size_t i = 0; i < output.size(); ++i) ASSERT_LE(std::abs(output[i]), 6554) << "frame " << i;

  // A new format starts over with silence queued.
  c.stop();
  limiter->setClientFormat(AGAudioController::nonInterleaved16BitStereoAudioDescription());
  played = 0;
  ASSERT_TRUE(c.start());
  renderCycle(512);
  EXPECT_EQ(output_[0][0], 0.0f);
  c.stop();
}

}  // namespace
