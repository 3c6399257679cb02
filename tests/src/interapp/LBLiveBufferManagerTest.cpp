#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "audio/PcmSamples.h"
#include "interapp/LBLiveBufferManager.h"
#include "sys/HostTime.h"
#include "testsupport/RealTimeGuard.h"

namespace {

constexpr double kStreamRate = 44100;
constexpr uint64_t kQueueStart = 5'000'000'000ULL;
// The default length, 0.03 s.
constexpr int32_t kDefault = 1323;

AudioStreamBasicDescription streamFormat() {
  return makeLinearPCMFormat(kStreamRate, 2, 32, kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved);
}

// The owner's queue, scripted: the peek reports whatever the test says is
// queued; the render delivers a sine by frame position, whatever is asked.
struct ScriptedQueue {
  UInt32 available = 0;
  int64_t pos = 0;        // next frame
  int64_t discarded = 0;  // frames taken without a list
  bool priming = false;   // as the last render was told

  static float sample(int64_t frame) {
    return float(0.25 * std::sin(2 * 3.14159265358979323846 * 440 * frame / kStreamRate));
  }

  static UInt32 peek(AudioTimeStamp* ts, void* userInfo) {
    auto* q = static_cast<ScriptedQueue*>(userInfo);
    ts->mSampleTime = double(q->pos);
    ts->mHostTime = kQueueStart + uint64_t(double(q->pos) / kStreamRate * 1e9);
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
    plat::Clock::useVirtualTime(kQueueStart);
    queue_ = ScriptedQueue{};
    manager_ =
        std::make_unique<LBLiveBufferManager>(streamFormat(), &ScriptedQueue::render, &ScriptedQueue::peek, &queue_);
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
  plat::PcmBuffer out_{streamFormat(), 4096};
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

// An underrun is repaired by the owner. The manager plays that cycle, then
// primes (the repair goes on) until the queue holds the length grown by the
// shortfall; when the late audio comes, the length becomes what the queue
// then holds and two requests more, up to the maximum: the delay the
// hold-up needed.
TEST_F(LBLiveBufferManagerTest, AnUnderrunPrimesAgainAndTheLengthBecomesTheDelayNeeded) {
  struct Case {
    const char* name;
    std::vector<UInt32> available;  // 512 requested each cycle
    double maximum;
    std::string priming;  // per cycle: P primes, - plays
    int32_t length;
    uint64_t underruns;
  };
  const Case cases[] = {
      {"short by 12, then enough", {500, 1000, 512 + kDefault + 12, 512 + kDefault + 12 + 1024}, 0.1, "-PP-",
       kDefault + 12 + 1024, 1},
      {"the late audio comes at once", {300, 0, 512 + 3000, 512 + 4024}, 0.1, "-PP-", 4024, 1},
      {"never past the maximum", {0, 512 + 5000}, 0.04, "--", 1764, 1},
      {"nothing short", {512, 2000}, 0.04, "--", kDefault, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    manager_->setMaximumBufferLength(c.maximum);
    fill();
    std::string seen;
    for (const UInt32 available : c.available) {
      const Cycle played = cycle(available);
      seen += played.priming ? 'P' : '-';
      EXPECT_EQ(played.consumed, 512);
    }
    EXPECT_EQ(seen, c.priming);
    EXPECT_EQ(length(), c.length);
    EXPECT_EQ(manager_->counts().underruns, c.underruns);
  }
}

// With a steady surplus of 600 frames the least surplus of the last ten
// seconds exceeds 512 once ten whole seconds have been seen; from then on
// the length shrinks by 256 every 3 s, down to the minimum (0.01 s), and
// no skip cuts into the 600 frames. After an underrun it waits 30 s.
TEST_F(LBLiveBufferManagerTest, AStandingSurplusShrinksTheLengthAfterACalm) {
  for (const bool underrun : {false, true}) {
    SCOPED_TRACE(underrun ? "after an underrun" : "from the start");
    restart();
    fill();
    if (underrun) {
      manager_->setMaximumBufferLength(0.03);  // the shortfall does not grow it
      cycle(511);
      ASSERT_FALSE(cycle(512 + kDefault).priming);
    }
    const uint64_t start = plat::hostTime();
    std::vector<std::pair<double, int32_t>> changes;
    int32_t last = length();
    for (int i = 0; i < 4500; ++i) {
      const Cycle c = cycle(512 + 600);
      ASSERT_FALSE(c.priming);
      ASSERT_EQ(c.consumed, 512) << "no skip while the surplus stays within length + 512";
      if (length() != last) {
        last = length();
        changes.emplace_back(plat::hostTicksToSeconds(plat::hostTime() - start), last);
      }
    }
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_GT(changes[0].first, underrun ? 29.9 : 10.0);
    EXPECT_LT(changes[0].first, underrun ? 30.1 : 13.1);
    const int32_t expected[] = {kDefault - 256, kDefault - 512, kDefault - 768, 441};
    for (std::size_t i = 0; i < changes.size(); ++i) {
      EXPECT_EQ(changes[i].second, expected[i]);
      if (i > 0) {
        EXPECT_NEAR(changes[i].first - changes[i - 1].first, 3.0, 0.011);
      }
    }
  }
}

// Audio that arrives in bursts lifts the surplus for a moment each time:
// no pile-up, nothing skipped. A surplus that stays more than 512 frames
// beyond the length through ten seconds, at its lowest too, is skipped
// once, exactly the excess over the length, behind a crossfade of at most
// 512 frames; the next skip needs ten more seconds of it.
TEST_F(LBLiveBufferManagerTest, OnlyALastingPileUpIsSkippedExactlyToTheLength) {
  fill();
  for (int i = 0; i < 1000; ++i) {
    // Surplus between length + 100 and length + 2000.
    const UInt32 surplus = kDefault + (i % 4 == 0 ? 2000 : 100);
    ASSERT_EQ(cycle(512 + surplus).consumed, 512) << i;
  }
  EXPECT_EQ(manager_->counts().skips, 0u);

  struct Case {
    const char* name;
    UInt32 requested;
    UInt32 excess;  // frames beyond length + request
  };
  const Case cases[] = {
      {"a long skip", 512, 1000},
      {"a short request", 256, 600},
      {"nothing requested", 0, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    // The pile-up from the first cycle on (which ends priming at once).
    const UInt32 available = c.requested + kDefault + c.excess;
    std::optional<Cycle> skip;
    int64_t p = 0;
    for (int i = 0; i < 1200 && !skip; ++i) {
      p = queue_.pos;
      const Cycle played = cycle(available, c.requested);
      if (played.consumed != c.requested) skip = played;
    }
    ASSERT_TRUE(skip);
    EXPECT_GT(plat::hostTicksToSeconds(plat::hostTime() - kQueueStart), 10.0);
    EXPECT_EQ(skip->consumed, c.requested + c.excess);
    EXPECT_EQ(skip->delivered, c.requested);
    EXPECT_EQ(skip->timestamp.mSampleTime, double(p + c.excess));
    const UInt32 fade = std::min<UInt32>(c.requested, 512);
    for (UInt32 k = 0; k < c.requested; k += 5) {
      const float in = float(k) / float(fade);
      const float expected =
          k < fade ? ScriptedQueue::sample(p + k) * (1 - in) + ScriptedQueue::sample(p + c.excess + k) * in
                   : ScriptedQueue::sample(p + c.excess + k);
      ASSERT_NEAR(output(k), expected, 1e-5f) << k;
    }
    const LBLiveAudioCounts counts = manager_->counts();
    EXPECT_EQ(counts.skips, 1u);
    EXPECT_EQ(counts.skippedFrames, c.excess);
    EXPECT_EQ(counts.crossfades, c.requested ? 1u : 0u);
    // Ten more seconds of it before the next.
    for (int i = 0; i < 990; ++i) ASSERT_EQ(cycle(available, c.requested).consumed, c.requested) << i;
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
// a second later starts over at the default length (the empty queue
// before was an underrun, which grew it to the maximum, 0.04 s).
TEST_F(LBLiveBufferManagerTest, HalfASecondWithoutAudioStartsOver) {
  struct Case {
    double silence;
    int32_t length;
  };
  for (const Case c : {Case{0.49, 1764}, Case{0.51, kDefault}}) {
    SCOPED_TRACE(c.silence);
    restart();
    fill();
    EXPECT_FALSE(cycle(0, 512, c.silence / 2).priming);
    EXPECT_TRUE(cycle(512 + 600, 512, c.silence / 2).priming);
    EXPECT_EQ(length(), c.length);
  }
}

TEST_F(LBLiveBufferManagerTest, AverageLatencyIsTheMeanQueueOfTenCycles) {
  // The first cycle starts over, clearing its own entry too.
  for (int i = 0; i <= 10; ++i) cycle(i <= 5 ? 441 : 1323);
  EXPECT_NEAR(double(LBLiveBufferManagerGetAverageLatency(manager_.get())), 0.02 * 1e9, 2.0);
}

TEST_F(LBLiveBufferManagerTest, RenderCyclesStayRealTimeSafe) {
  fill();
  testsupport::RealTimeCounts seen;
  // Long enough for a pile-up to be skipped; the clock moves between the
  // guarded cycles.
  for (int i = 0; i < 1200; ++i) {
    plat::Clock::advanceBy(0.01);
    queue_.available = 512 + kDefault + 600;
    UInt32 n = 512;
    out_.prepare(512);
    AudioTimeStamp ts;
    testsupport::RealTimeGuard guard;
    LBLiveBufferManagerRender(manager_.get(), out_.list(), &n, &ts);
    LBLiveBufferManagerGetBufferLength(manager_.get());
    LBLiveBufferManagerGetAverageLatency(manager_.get());
    manager_->counts();
    guard.disarm();
    seen.allocations += guard.counts().allocations;
    seen.frees += guard.counts().frees;
    seen.locks += guard.counts().locks;
  }
  EXPECT_EQ(seen.allocations, 0u);
  EXPECT_EQ(seen.frees, 0u);
  EXPECT_EQ(seen.locks, 0u);
  EXPECT_GT(queue_.discarded, 0) << "the skip ran too";
}

}  // namespace
