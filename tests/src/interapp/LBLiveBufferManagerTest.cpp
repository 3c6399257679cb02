#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/PcmSamples.h"
#include "interapp/LBLiveBufferManager.h"
#include "sys/HostTime.h"
#include "testsupport/RealTimeGuard.h"

namespace {

constexpr double kRate = 44100;
constexpr uint64_t kT0 = 5'000'000'000ULL;
// The default length, 0.03 s.
constexpr int32_t kDefault = 1323;

AudioStreamBasicDescription floatStereo() {
  return makeLinearPCMFormat(kRate, 2, 32, kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved);
}

// The owner's queue, scripted: the peek reports whatever the test says is
// queued; the render delivers a sine by frame position, whatever is asked.
struct ScriptedQueue {
  UInt32 available = 0;
  int64_t pos = 0;        // next frame
  int64_t discarded = 0;  // frames taken without a list
  bool priming = false;   // as the last render was told

  static float sample(int64_t frame) {
    return float(0.25 * std::sin(2 * 3.14159265358979323846 * 440 * frame / kRate));
  }

  static UInt32 peek(AudioTimeStamp* ts, void* userInfo) {
    auto* q = static_cast<ScriptedQueue*>(userInfo);
    ts->mSampleTime = double(q->pos);
    ts->mHostTime = kT0 + uint64_t(double(q->pos) / kRate * 1e9);
    ts->mFlags = kAudioTimeStampSampleHostTimeValid;
    return q->available;
  }
  static void render(void*, UInt32* ioFrames, AudioBufferList* list, bool priming, void* userInfo) {
    auto* q = static_cast<ScriptedQueue*>(userInfo);
    q->priming = priming;
    if (!list) {
      q->discarded += *ioFrames;
    } else {
      for (UInt32 b = 0; b < list->mNumberBuffers; ++b) {
        auto* data = static_cast<float*>(list->mBuffers[b].mData);
        for (UInt32 i = 0; i < *ioFrames; ++i) data[i] = sample(q->pos + i);
      }
    }
    q->pos += *ioFrames;
  }
};

class LBLiveBufferManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { restart(); }
  // A new manager over an empty queue, at the start of the virtual clock.
  void restart() {
    plat::Clock::useVirtualTime(kT0);
    queue_ = ScriptedQueue{};
    manager_ =
        std::make_unique<LBLiveBufferManager>(floatStereo(), &ScriptedQueue::render, &ScriptedQueue::peek, &queue_);
  }
  void TearDown() override {
    manager_.reset();
    plat::Clock::useRealTime();
  }

  struct Cycle {
    bool priming;
    int64_t consumed;  // frames taken from the queue
    UInt32 delivered;
    AudioTimeStamp timestamp;
  };

  // One render cycle `dt` seconds after the last, with `available` queued.
  Cycle cycle(UInt32 available, UInt32 requested = 512, double dt = 0.01) {
    plat::Clock::advanceBy(dt);
    queue_.available = available;
    const int64_t before = queue_.pos;
    out_.prepare(std::max<UInt32>(requested, 1));
    UInt32 n = requested;
    Cycle c{};
    LBLiveBufferManagerRender(manager_.get(), out_.list(), &n, &c.timestamp);
    c.priming = queue_.priming;
    c.consumed = queue_.pos - before;
    c.delivered = n;
    EXPECT_EQ(out_.list()->mBuffers[0].mDataByteSize, n * 4);
    return c;
  }

  // Primes and then plays one cycle at the current length.
  void fill() {
    const auto length = LBLiveBufferManagerGetBufferLength(manager_.get());
    ASSERT_FALSE(cycle(512 + length).priming);
  }

  int32_t length() { return int32_t(LBLiveBufferManagerGetBufferLength(manager_.get())); }
  float output(UInt32 frame) { return static_cast<const float*>(out_.list()->mBuffers[0].mData)[frame]; }

  ScriptedQueue queue_;
  std::unique_ptr<LBLiveBufferManager> manager_;
  plat::PcmBuffer out_{floatStereo(), 4096};
};

TEST_F(LBLiveBufferManagerTest, PrimesUntilTheSurplusReachesTheLength) {
  struct Case {
    const char* name;
    double defaultSeconds;
    UInt32 requested;
    std::vector<UInt32> available;
    std::string priming;  // per cycle: P primes, - plays
  };
  const Case cases[] = {
      {"default 0.03 s: 1323 frames beyond the request", 0.03, 512, {512, 1834, 1835, 512, 0}, "PP---"},
      {"default 0: until the request is there", 0, 512, {0, 511, 512, 100}, "PP--"},
      {"nothing requested", 0.03, 0, {1322, 1323, 0}, "P--"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    manager_->setDefaultBufferLength(c.defaultSeconds);
    manager_->setMinimumBufferLength(0);
    std::string seen;
    for (const UInt32 available : c.available) seen += cycle(available, c.requested).priming ? 'P' : '-';
    EXPECT_EQ(seen, c.priming);
  }
}

TEST_F(LBLiveBufferManagerTest, UnderrunBurstsRePrimeAndMayGrowTheLength) {
  struct Case {
    const char* name;
    int underruns;
    UInt32 available;  // 512 requested
    double dt;
    double maximum;
    bool primes;  // after the last underrun
    int32_t length;
  };
  const Case cases[] = {
      {"19 within 5 s change nothing", 19, 500, 0.02, 0.04, false, kDefault},
      {"the 20th re-primes and grows by twice the shortfall", 20, 500, 0.02, 0.04, true, kDefault + 24},
      {"growth stops at the maximum", 20, 400, 0.02, 0.031, true, 1367},
      {"no growth within 0.2 s of the start", 20, 500, 0.005, 0.04, true, kDefault},
      {"spread over more than 5 s they are no burst", 20, 500, 0.3, 0.04, false, kDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    manager_->setMaximumBufferLength(c.maximum);
    fill();
    bool primes = false;
    for (int i = 0; i < c.underruns; ++i) {
      // Audio keeps coming in between, so nothing starts over.
      primes = cycle(c.available, 512, c.dt).priming;
      if (i + 1 < c.underruns) {
        ASSERT_FALSE(primes) << "underrun " << i + 1;
      }
    }
    EXPECT_EQ(primes, c.primes);
    EXPECT_EQ(length(), c.length);
  }
}

TEST_F(LBLiveBufferManagerTest, GrowsAtMostOnceIn0Point2Seconds) {
  fill();
  for (int i = 0; i < 20; ++i) cycle(500, 512, 0.02);
  ASSERT_EQ(length(), kDefault + 24);
  fill();
  for (int i = 0; i < 20; ++i) cycle(500, 512, 0.005);  // 0.105 s since the growth
  EXPECT_EQ(length(), kDefault + 24);
  fill();
  plat::Clock::advanceBy(0.1);
  for (int i = 0; i < 20; ++i) cycle(500, 512, 0.005);
  EXPECT_EQ(length(), kDefault + 48);
}

// With a steady surplus of 600 frames the least surplus of the last ten
// seconds exceeds 512 once ten whole seconds have been seen; from then on
// the length shrinks by 256 every 3 s, down to the minimum (0.01 s).
TEST_F(LBLiveBufferManagerTest, AStandingSurplusShrinksTheLengthToTheMinimum) {
  fill();
  const uint64_t start = plat::hostTime();
  std::vector<std::pair<double, int32_t>> changes;
  int32_t last = length();
  for (int i = 0; i < 2500; ++i) {
    const Cycle c = cycle(512 + 600);
    ASSERT_FALSE(c.priming);
    ASSERT_EQ(c.consumed, 512) << "no overrun skip while the surplus stays within length + 256";
    if (length() != last) {
      last = length();
      changes.emplace_back(plat::hostTicksToSeconds(plat::hostTime() - start), last);
    }
  }
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_GT(changes[0].first, 10.0);
  const int32_t expected[] = {kDefault - 256, kDefault - 512, kDefault - 768, 441};
  for (std::size_t i = 0; i < changes.size(); ++i) {
    EXPECT_EQ(changes[i].second, expected[i]);
    if (i > 0) {
      EXPECT_NEAR(changes[i].first - changes[i - 1].first, 3.0, 0.011);
    }
  }
}

// 15 cycles within five seconds with more than length + 256 frames beyond
// the request: the 15th skips exactly the excess over the length, behind a
// crossfade of at most 512 frames, never longer than the skip.
TEST_F(LBLiveBufferManagerTest, OverrunBurstsSkipExactlyTheExcess) {
  struct Case {
    const char* name;
    UInt32 requested;
    UInt32 excess;  // frames beyond length + request
    UInt32 fade;
  };
  const Case cases[] = {
      {"a skip shorter than the fade", 512, 300, 300},
      {"a long skip", 512, 1000, 512},
      {"a short request", 256, 300, 256},
      {"nothing requested", 0, 300, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    fill();
    const UInt32 available = c.requested + kDefault + c.excess;
    for (int i = 0; i < 14; ++i) ASSERT_EQ(cycle(available, c.requested).consumed, c.requested) << i;
    const int64_t p = queue_.pos;
    const Cycle skip = cycle(available, c.requested);
    EXPECT_EQ(skip.consumed, c.requested + c.excess);
    EXPECT_EQ(skip.delivered, c.requested);
    EXPECT_EQ(skip.timestamp.mSampleTime, double(p + c.excess));
    for (UInt32 k = 0; k < c.requested; k += 5) {
      const float in = float(k) / float(c.fade);
      const float expected =
          k < c.fade ? ScriptedQueue::sample(p + k) * (1 - in) + ScriptedQueue::sample(p + c.excess + k) * in
                     : ScriptedQueue::sample(p + c.excess + k);
      ASSERT_NEAR(output(k), expected, 1e-5f) << k;
    }
    // The 16th starts a new count.
    for (int i = 0; i < 14; ++i) ASSERT_EQ(cycle(available, c.requested).consumed, c.requested) << i;
    EXPECT_EQ(cycle(available, c.requested).consumed, c.requested + c.excess);
  }
}

TEST_F(LBLiveBufferManagerTest, ANewDefaultWaitsForTheNextStart) {
  manager_->setDefaultBufferLength(0.02);
  EXPECT_EQ(length(), 882) << "nothing transmitted yet: at once";
  fill();
  manager_->setDefaultBufferLength(0.03);
  EXPECT_EQ(length(), 882);
  EXPECT_FALSE(cycle(512 + 900).priming);
  manager_->reset();
  EXPECT_EQ(length(), 882);
  EXPECT_TRUE(cycle(512 + 900).priming);
  EXPECT_EQ(length(), kDefault);
}

// Audio stopping keeps the last transmission time; a cycle more than half
// a second later starts over and primes again.
TEST_F(LBLiveBufferManagerTest, HalfASecondWithoutAudioStartsOver) {
  struct Case {
    double silence;
    bool primes;
  };
  for (const Case c : {Case{0.49, false}, Case{0.51, true}}) {
    SCOPED_TRACE(c.silence);
    restart();
    fill();
    EXPECT_FALSE(cycle(0, 512, c.silence / 2).priming);
    EXPECT_EQ(cycle(512 + 600, 512, c.silence / 2).priming, c.primes);
  }
}

TEST_F(LBLiveBufferManagerTest, AverageLatencyIsTheMeanQueueOfTenCycles) {
  // The first cycle starts over, clearing its own entry too.
  for (int i = 0; i <= 10; ++i) cycle(i <= 5 ? 441 : 1323);
  EXPECT_NEAR(double(LBLiveBufferManagerGetAverageLatency(manager_.get())), 0.02 * 1e9, 2.0);
}

TEST_F(LBLiveBufferManagerTest, RenderCyclesStayRealTimeSafe) {
  fill();
  testsupport::RealTimeGuard guard;
  for (int i = 0; i < 40; ++i) {
    queue_.available = 512 + kDefault + 600;
    UInt32 n = 512;
    out_.prepare(512);
    AudioTimeStamp ts;
    LBLiveBufferManagerRender(manager_.get(), out_.list(), &n, &ts);
    LBLiveBufferManagerGetBufferLength(manager_.get());
    LBLiveBufferManagerGetAverageLatency(manager_.get());
  }
  guard.disarm();
  EXPECT_EQ(guard.counts().allocations, 0u);
  EXPECT_EQ(guard.counts().frees, 0u);
  EXPECT_EQ(guard.counts().locks, 0u);
  EXPECT_GT(queue_.discarded, 0) << "the overrun skips ran too";
}

}  // namespace
