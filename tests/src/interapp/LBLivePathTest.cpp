// The live path from end to end on the virtual clock: the packets of
// another app's render cycles reach an input port's receiver when a
// schedule says (late, in bursts, some never), the engine's audio thread
// reads cycles when another schedule says, and what it heard is compared
// frame by frame with what was sent. The signal names its frames
// (support/LBWireSignal.h), so every repair, skip or crossfade shows as
// frames that are not the ones sent, and every change of the delay as a
// jump in the frames heard.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "audio/Types.h"
#include "interapp/LBAudioPacket.h"
#include "interapp/LBInputPort.h"
#include "interapp/LBLiveAudioCounts.h"
#include "support/LBLinkTestSupport.h"
#include "sys/HostTime.h"

namespace {

constexpr double kWireRate = kLBWireSampleRate;
constexpr UInt32 kRenderCycle = 512;  // both apps' render cycle
constexpr UInt32 kPacket = 256;
constexpr double kCycleSeconds = kRenderCycle / kWireRate;
constexpr uint64_t kClockStart = 10'000'000'000ULL;

// Deterministic noise in [0, 1) for the n-th event of a stream.
double unit(uint64_t stream, uint64_t n) {
  uint64_t z = stream * 0x9E3779B97F4A7C15ULL + n * 0xBF58476D1CE4E5B9ULL + 1;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return double((z ^ (z >> 31)) >> 11) / double(1ULL << 53);
}

// When each side runs its cycles: at its own pace, each cycle late by up
// to `jitter`, and every `stallEvery` seconds held up for `stall` seconds,
// after which it catches up at once (a program the machine did not run
// for a while). A cycle never runs before the one before it.
struct Pace {
  double jitter = 0;
  double stallEvery = 0;
  double stall = 0;
  double offset = 0;  // where its cycles fall within the other side's

  std::vector<double> times(uint64_t stream, int cycles) const {
    std::vector<double> at(size_t(cycles), 0.0);
    for (int k = 0; k < cycles; ++k) {
      const double nominal = offset + k * kCycleSeconds;
      double t = nominal + jitter * unit(stream, uint64_t(k));
      if (stallEvery > 0) {
        const double into = std::fmod(nominal, stallEvery);
        if (nominal > stallEvery && into < stall) t = std::max(t, nominal - into + stall);
      }
      at[size_t(k)] = k > 0 ? std::max(t, at[size_t(k) - 1]) : t;
    }
    return at;
  }
};

struct Scenario {
  const char* what;
  Pace sender, reader;
  int loseEvery = 0;  // every n-th packet never arrives
};

// What the reader heard, compared with what was sent.
struct Heard {
  int64_t firstHeard = -1;  // output frame where the sent audio begins
  int64_t wrongFrames = 0;  // after it: frames that are not the sent frame due there
  std::vector<std::pair<int64_t, int64_t>> wrongRuns;  // (output frame, length)
  int delayChanges = 0;     // jumps in the frames heard after a wrong run
  LBLiveAudioCounts counts;

  std::string describe() const {
    std::ostringstream out;
    out << "first heard at " << firstHeard << ", " << wrongFrames << " wrong frames in " << wrongRuns.size()
        << " runs, " << delayChanges << " delay changes; " << counts.underruns << " underruns, " << counts.skips
        << " skips, " << counts.repairs << " repairs, " << counts.crossfades << " crossfades;";
    for (size_t i = 0; i < std::min<size_t>(wrongRuns.size(), 8); ++i)
      out << " [" << wrongRuns[i].first << " +" << wrongRuns[i].second << "]";
    return out.str();
  }
};

float sentSample(int64_t frame) { return float(lbtest::wireSample(uint64_t(frame), 0)) / 32768.0f; }

// Another app's output into this app's input port, its receiver fed by
// hand.
struct Path {
  Path() {
    // The tuner's input: mono floats at the wire rate.
    input->setClientFormat(makeLinearPCMFormat(kWireRate, 1, 32, kAudioFormatFlagsNativeFloatPacked));
    input->setSources({sourceAtB});
    receiver = input->receiverForSource(*sourceAtB);
  }
  void deliver(uint64_t packet, double at) {
    const uint64_t nanos = kClockStart + uint64_t(at * 1e9);
    receiver->endpoint(*link.b,
                       lbtest::audioPacket(sourceAtB->numericIdentifier(), input->numericIdentifier(),
                                           uint16_t(packet), nanos, packet * kPacket, kPacket),
                       *link.aAtB);
  }

  lbtest::Link link{false};
  lbtest::LinkPorts ports{link};
  std::shared_ptr<LBInputPort>& input = ports.input;
  std::shared_ptr<LBPort>& sourceAtB = ports.sourceAtB;
  LBAudioReceiver* receiver = nullptr;
};

class LBLivePathTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::Clock::useVirtualTime(kClockStart); }
  void TearDown() override { plat::Clock::useRealTime(); }

  // Runs the exchange for `seconds` of reading; the sender keeps half a
  // second ahead so that the end is no underrun.
  static Heard run(const Scenario& s, double seconds) {
    Path path;
    const uint64_t start = plat::hostTime() - kClockStart;
    const double base = double(start) / 1e9;
    const int readCycles = int(seconds / kCycleSeconds);
    const int sendCycles = readCycles + int(0.5 / kCycleSeconds);
    const std::vector<double> sends = s.sender.times(1, sendCycles);
    const std::vector<double> reads = s.reader.times(2, readCycles);
    std::vector<float> heard;
    std::vector<float> cycle(kRenderCycle);
    size_t k = 0;
    for (size_t j = 0; j < reads.size(); ++j) {
      // Everything the sender had sent by this read arrives first.
      for (; k < sends.size() && sends[k] <= reads[j]; ++k) {
        advanceTo(base + sends[k]);
        for (uint32_t p = 0; p < kRenderCycle / kPacket; ++p) {
          const uint64_t n = k * (kRenderCycle / kPacket) + p;
          if (s.loseEvery && n % uint64_t(s.loseEvery) == uint64_t(s.loseEvery) - 1) continue;
          path.deliver(n, base + sends[k] + double(p * kPacket) / kWireRate);
        }
      }
      advanceTo(base + reads[j]);
      AudioBufferList list;
      list.mNumberBuffers = 1;
      list.mBuffers[0] = {1, UInt32(cycle.size() * sizeof(float)), cycle.data()};
      AudioTimeStamp stamp;
      path.input->receiveLive(&list, kRenderCycle, &stamp);
      heard.insert(heard.end(), cycle.begin(), cycle.end());
    }
    Heard result = compare(heard, int64_t(sendCycles) * kRenderCycle);
    result.counts = path.input->liveAudioCounts();
    return result;
  }

  static void advanceTo(double seconds) {
    const uint64_t ticks = kClockStart + uint64_t(seconds * 1e9);
    if (ticks > plat::hostTime()) plat::Clock::advanceTo(ticks);
  }

  // Frames that must match for the sent audio to count as heard again (at
  // the end of what was heard, fewer will do, down to the shortest).
  static constexpr int64_t kRun = 1024;
  static constexpr int64_t kShortestRun = 256;

  // The sent frames by their sample value, so a heard frame is found fast.
  struct Index {
    explicit Index(int64_t sent) : frames(65536) {
      for (int64_t f = 0; f < sent; ++f) frames[uint16_t(lbtest::wireSample(uint64_t(f), 0))].push_back(f);
    }
    std::vector<std::vector<int64_t>> frames;
  };

  // Where in the sent frames (within `range` of `near`) the heard frames
  // from output frame `at` on lie, if anywhere. A repair plays copies of
  // earlier audio, some frames of which come out unchanged: only a long
  // stretch counts as the sent audio heard again.
  static std::optional<int64_t> locate(const std::vector<float>& heard, const Index& index, int64_t at, int64_t near,
                                       int64_t range) {
    const int64_t run = std::min<int64_t>(kRun, int64_t(heard.size()) - at);
    if (run < kShortestRun) return std::nullopt;
    const float value = heard[size_t(at)] * 32768.0f;
    if (value != std::floor(value) || value < -32768.0f || value > 32767.0f) return std::nullopt;
    for (const int64_t f : index.frames[uint16_t(int16_t(value))]) {
      if (f < near - range || f > near + range) continue;
      int64_t i = 0;
      while (i < run && heard[size_t(at + i)] == sentSample(f + i)) ++i;
      if (i == run) return f;
    }
    return std::nullopt;
  }

  static Heard compare(const std::vector<float>& heard, int64_t sent) {
    const Index index(sent);
    Heard h;
    const auto size = int64_t(heard.size());
    int64_t p = 0;
    while (p < size && heard[size_t(p)] == 0.0f) ++p;
    std::optional<int64_t> f;
    for (; p < size && !(f = locate(heard, index, p, 0, sent)); ++p) {
    }
    if (!f) return h;
    h.firstHeard = p;
    int64_t delay = p - *f;
    // The last frames are too few to tell a repair from the sent audio.
    const int64_t end = size - kShortestRun;
    while (p < end) {
      if (heard[size_t(p)] == sentSample(p - delay)) {
        ++p;
        continue;
      }
      // A wrong run: until the sent frames are heard again, at whatever delay.
      const int64_t start = p;
      std::optional<int64_t> back;
      for (; p < size && !(back = locate(heard, index, p, p - delay, 16384)); ++p) {
      }
      h.wrongRuns.emplace_back(start, p - start);
      h.wrongFrames += p - start;
      if (!back) break;
      if (p - *back != delay) ++h.delayChanges;
      delay = p - *back;
    }
    return h;
  }
};

// Late and bunched delivery that a buffer of a few cycles rides out: what
// is heard is what was sent, at one delay, untouched.
TEST_F(LBLivePathTest, JitterAndBurstsReachTheReaderUntouched) {
  const Scenario scenarios[] = {
      {"steady", {}, {.offset = kCycleSeconds / 2}, 0},
      {"both sides up to 8 ms late", {.jitter = 0.008}, {.jitter = 0.008, .offset = kCycleSeconds / 2}, 0},
      {"the sender held up 20 ms twice a second",
       {.jitter = 0.002, .stallEvery = 0.5, .stall = 0.02},
       {.jitter = 0.002, .offset = kCycleSeconds / 3},
       0},
      {"the reader held up 30 ms every 0.7 s",
       {.jitter = 0.002},
       {.jitter = 0.002, .stallEvery = 0.7, .stall = 0.03, .offset = kCycleSeconds / 4},
       0},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.what);
    const Heard h = run(s, 5.0);
    ASSERT_GE(h.firstHeard, 0) << h.describe();
    EXPECT_LT(h.firstHeard, int64_t(0.2 * kWireRate)) << h.describe();
    EXPECT_EQ(h.wrongFrames, 0) << h.describe();
    EXPECT_EQ(h.counts, LBLiveAudioCounts{}) << h.describe();
  }
}

// Lost packets are repaired where they were missing, and the audio after
// each goes on at the delay it had: no frame elsewhere changes.
TEST_F(LBLivePathTest, LostPacketsAreRepairedInPlace) {
  const Scenario s{"every 37th packet lost", {.jitter = 0.004}, {.jitter = 0.004, .offset = kCycleSeconds / 2}, 37};
  const Heard h = run(s, 5.0);
  ASSERT_GE(h.firstHeard, 0) << h.describe();
  EXPECT_EQ(h.delayChanges, 0) << h.describe();
  // About 5 s × 172 packets a second / 37 holes, each one run no longer
  // than the packet and the fades around it.
  EXPECT_NEAR(double(h.wrongRuns.size()), 5.0 * kWireRate / kPacket / 37, 2.0) << h.describe();
  for (const auto& [at, length] : h.wrongRuns) EXPECT_LE(length, int64_t(kPacket + 2 * 128)) << h.describe();
  EXPECT_EQ(h.counts.repairs, h.wrongRuns.size()) << h.describe();
  EXPECT_EQ(h.counts.skips, 0u) << h.describe();
}

// A hold-up longer than the buffer breaks the audio once; the buffer grows
// to the delay that hold-up needed, so the same again breaks nothing, and
// the grown delay is kept rather than cut back by a skip.
TEST_F(LBLivePathTest, AHoldUpLongerThanTheBufferBreaksTheAudioOnce) {
  const Scenario s{"the sender held up 60 ms every 1.5 s",
                   {.jitter = 0.002, .stallEvery = 1.5, .stall = 0.06},
                   {.jitter = 0.002, .offset = kCycleSeconds / 2},
                   0};
  const Heard h = run(s, 6.0);
  ASSERT_GE(h.firstHeard, 0) << h.describe();
  EXPECT_LE(h.wrongRuns.size(), 1u) << h.describe();
  EXPECT_LE(h.counts.repairs, 1u) << h.describe();
  EXPECT_EQ(h.counts.skips, 0u) << h.describe();
}

}  // namespace
