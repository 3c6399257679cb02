#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/ExtAudioFile.h"
#include "interapp/LBRealTimeLog.h"
#include "interapp/LBRepairingBuffer.h"
#include "support/LBRepairingTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/RealTimeGuard.h"

namespace {

using lbtest::Harness;
using lbtest::tone;

// What a stretch of output must be, frame by frame from sample time t on.
enum class Kind {
  Live,     // the tone itself
  FadeIn,   // the tone × i/128
  FadeOut,  // the tone × (1 - i/128)
  Zero,
  Repair,   // audible, never louder than the tone
  Handover  // the tone × i/128 plus a repair fading out from at most 1 - i/128
};

struct Segment {
  UInt32 frames;
  Kind kind;
};

enum class Op { Enqueue, Dequeue, Peek, Prime, Unprime, ExpectNotReceiving };

struct Step {
  Op op;
  double time = 0;   // enqueue: first sample time; dequeue: the expected output time
  UInt32 frames = 0; // enqueue, dequeue: frames; peek: the expected result
  std::vector<Segment> expect = {};
};

struct BufferScenario {
  const char* name;
  std::vector<Step> steps;
};

constexpr float kToneTolerance = 1e-6f;

void checkSegments(const std::vector<float>& out, double t0, const std::vector<Segment>& segments,
                   const std::string& where) {
  UInt32 at = 0;
  for (const Segment& segment : segments) {
    double energy = 0;
    for (UInt32 i = 0; i < segment.frames; ++i, ++at) {
      const double t = t0 + at;
      const float x = out[at];
      const float ramp = float(i) / 128;
      energy += double(x) * x;
      switch (segment.kind) {
        case Kind::Live: ASSERT_NEAR(x, tone(t), kToneTolerance) << where << " frame " << at; break;
        case Kind::FadeIn: ASSERT_NEAR(x, tone(t) * ramp, kToneTolerance) << where << " frame " << at; break;
        case Kind::FadeOut: ASSERT_NEAR(x, tone(t) * (1 - ramp), kToneTolerance) << where << " frame " << at; break;
        case Kind::Zero: ASSERT_EQ(x, 0.0f) << where << " frame " << at; break;
        case Kind::Repair: ASSERT_LE(std::fabs(x), 0.5f + 1e-3f) << where << " frame " << at; break;
        case Kind::Handover:
          ASSERT_LE(std::fabs(x - tone(t) * ramp), 0.5f * (1 - ramp) + 1e-3f) << where << " frame " << at;
          break;
      }
    }
    if (segment.kind == Kind::Repair) {
      EXPECT_GT(std::sqrt(energy / segment.frames), 0.1) << where << ": a repair must be audible";
    }
  }
  ASSERT_EQ(at, out.size()) << where << ": the segments must cover the output";
}

const std::vector<BufferScenario> kScenarios = {
    {"steady play fades in once, then passes through and keeps 128 frames queued",
     {{Op::Enqueue, 0, 512},
      {Op::Enqueue, 512, 512},
      {Op::Enqueue, 1024, 512},
      {Op::Dequeue, 0, 256, {{128, Kind::FadeIn}, {128, Kind::Live}}},
      {Op::Dequeue, 256, 256, {{256, Kind::Live}}},
      {Op::Dequeue, 512, 256, {{256, Kind::Live}}},
      {Op::Dequeue, 768, 256, {{256, Kind::Live}}},
      {Op::Dequeue, 1024, 256, {{256, Kind::Live}}},
      {Op::Peek, 0, 128},
      // Only 128 more are live; the reserve then fades out under a repair.
      {Op::Dequeue, 1280, 256, {{128, Kind::Live}, {128, Kind::Repair}}}}},
    {"a gap ahead is repaired up to the queued audio, which then fades in under the fading repair",
     {{Op::Enqueue, -1024, 512},
      {Op::Enqueue, -512, 512},
      {Op::Enqueue, 0, 512},
      {Op::Enqueue, 512, 512},
      {Op::Enqueue, 1024, 128},
      {Op::Dequeue, -1024, 2048, {{128, Kind::FadeIn}, {1920, Kind::Live}}},
      {Op::Enqueue, 1536, 1024},
      {Op::Dequeue, 1024, 512, {{512, Kind::Repair}}},
      {Op::Dequeue, 1536, 512, {{128, Kind::Handover}, {384, Kind::Live}}}}},
    {"with too little history the tail fades out and silence follows",
     {{Op::Enqueue, 0, 512},
      {Op::Enqueue, 512, 512},
      {Op::Dequeue, 0, 1024, {{128, Kind::FadeIn}, {768, Kind::Live}, {128, Kind::FadeOut}}},
      {Op::ExpectNotReceiving},
      {Op::Dequeue, 1024, 256, {{256, Kind::Zero}}}}},
    {"a jump of more than 8192 frames is refused until a peek has reset the buffer",
     {{Op::Enqueue, 0, 512},
      {Op::Enqueue, 8193, 512},
      {Op::Enqueue, 8705, 512},  // refused too: the reset is still due
      {Op::Peek, 0, 0},
      {Op::ExpectNotReceiving},
      {Op::Enqueue, 9217, 512},
      {Op::Peek, 0, 384},
      {Op::Dequeue, 9217, 128, {{128, Kind::FadeIn}}}}},
    {"audio not newer than the last accepted is refused",
     {{Op::Enqueue, 0, 512},
      {Op::Enqueue, 0, 512},
      {Op::Enqueue, -64, 512},
      {Op::Peek, 0, 384},
      {Op::Dequeue, 0, 384, {{128, Kind::FadeIn}, {256, Kind::Live}}}}},
    {"priming at live gain 0 counts nothing queued; live audio starts once it ends",
     {{Op::Prime},
      {Op::Enqueue, 0, 512},
      {Op::Enqueue, 512, 512},
      {Op::Dequeue, 0, 256, {{256, Kind::Zero}}},
      {Op::Unprime},
      {Op::Dequeue, 0, 256, {{128, Kind::FadeIn}, {128, Kind::Live}}}}},
};

// Pulls blocks of `frames` until `total` frames came out; channel 0.
std::vector<float> pull(Harness& h, UInt32 total, UInt32 frames = 512, UInt32 channel = 0) {
  std::vector<float> out;
  while (out.size() < total) {
    const std::vector<float> block = h.dequeue(frames, nullptr, channel);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

TEST(LBRepairingBuffer, GoldenScenarios) {
  for (const BufferScenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    Harness h;
    for (std::size_t s = 0; s < scenario.steps.size(); ++s) {
      const Step& step = scenario.steps[s];
      const std::string where = std::string(scenario.name) + ", step " + std::to_string(s);
      switch (step.op) {
        case Op::Enqueue: ASSERT_TRUE(h.enqueue(step.time, step.frames)) << where; break;
        case Op::Peek: EXPECT_EQ(LBRepairingBufferPeek(&h.buffer, nullptr), step.frames) << where; break;
        case Op::Prime: LBRepairingBufferSetPriming(&h.buffer, true); break;
        case Op::Unprime: LBRepairingBufferSetPriming(&h.buffer, false); break;
        case Op::ExpectNotReceiving: EXPECT_FALSE(LBRepairingBufferIsReceivingAudio(&h.buffer)) << where; break;
        case Op::Dequeue: {
          AudioTimeStamp ts;
          const std::vector<float> out = h.dequeue(step.frames, &ts);
          // Each piece writes the time stamp: a call of one piece gives its start.
          if (step.expect.size() == 1 && step.expect[0].kind != Kind::Repair) {
            EXPECT_EQ(ts.mSampleTime, step.time) << where;
          }
          ASSERT_NO_FATAL_FAILURE(checkSegments(out, step.time, step.expect, where));
          break;
        }
      }
    }
  }
}

TEST(LBRepairingBuffer, ALongDropoutFadesOverHalfASecondThenFallsSilent) {
  Harness h;
  for (UInt32 t = 0; t < 8192; t += 512) ASSERT_TRUE(h.enqueue(t, 512));
  const std::vector<float> out = pull(h, 44100);
  // The reserve starts fading out at 8064; the repair runs on from there.
  const UInt32 repairStart = 8192 - LBRepairingBuffer::kReserveFrames;
  UInt32 lastSound = 0;
  for (UInt32 i = 0; i < out.size(); ++i)
    if (out[i] != 0.0f) lastSound = i;
  // The gain falls by 1/22050 per frame and the repair stops at the end of
  // the piece in which it reaches 0.01: about 21830 frames in.
  EXPECT_GE(lastSound - repairStart, 21700u);
  EXPECT_LE(lastSound - repairStart, 21830u + 512u);
  // Audible well into it, and never a click: no step beyond the tone's own
  // slope and a fade's.
  double early = 0;
  for (UInt32 i = repairStart; i < repairStart + 4096; ++i) early += double(out[i]) * out[i];
  EXPECT_GT(std::sqrt(early / 4096), 0.2);
  float worstStep = 0;
  for (UInt32 i = 1; i < out.size(); ++i) worstStep = std::max(worstStep, std::fabs(out[i] - out[i - 1]));
  EXPECT_LT(worstStep, 0.08f);
  EXPECT_FALSE(LBRepairingBufferIsReceivingAudio(&h.buffer));

  // Silent with the history cleared: fresh audio starts with a fade-in, and
  // when it stops short of 1280 frames there is nothing to repair from.
  ASSERT_TRUE(h.enqueue(12000, 512));
  const std::vector<float> again = h.dequeue(512);
  ASSERT_NO_FATAL_FAILURE(checkSegments(
      again, 12000, {{128, Kind::FadeIn}, {256, Kind::Live}, {128, Kind::FadeOut}}, "after silence"));
}

// Repairs start, end and give way without a click, whatever the order in
// which audio comes, goes and comes back, and however the consumer splits
// its requests. Each row once made an audible step.
TEST(LBRepairingBuffer, RepairsStaySmooth) {
  struct Pull {
    double enqueueAt;  // NaN: no enqueue before this pull
    UInt32 enqueueFrames;
    UInt32 pullFrames;  // per call
    UInt32 pullTotal;
  };
  const double none = std::nan("");
  const struct {
    const char* name;
    std::vector<Pull> script;
  } rows[] = {
      {"live audio that comes back briefly inside a repair fades out over it, not under it",
       {{0, 4096, 512, 3968}, {none, 0, 64, 1024}, {5000, 160, 64, 64}, {none, 0, 64, 8000}}},
      {"a repair that starts after silence in a gap fades in",
       {{0, 1024, 256, 256}, {3000, 1024, 256, 4096}}},
      {"a gap ahead at live gain 0 lets the dying tail finish",
       {{0, 512, 414, 414}, {700, 512, 256, 2048}}},
      {"the hand-over to returning live audio is smooth across small requests",
       {{0, 2048, 512, 1920}, {2560, 2048, 50, 3000}}},
      {"late audio followed by a hole is repaired, not played across the hole",
       {{0, 2048, 512, 2560}, {2048, 512, 64, 256}, {2816, 1024, 64, 4096}}},
  };
  for (const auto& row : rows) {
    Harness h;
    std::vector<float> out;
    for (const Pull& step : row.script) {
      for (UInt32 done = 0; !std::isnan(step.enqueueAt) && done < step.enqueueFrames; done += 512) {
        ASSERT_TRUE(h.enqueue(step.enqueueAt + done, std::min(512u, step.enqueueFrames - done))) << row.name;
      }
      const std::vector<float> part = pull(h, step.pullTotal, step.pullFrames);
      out.insert(out.end(), part.begin(), part.end());
    }
    float worst = 0;
    std::size_t at = 0;
    for (std::size_t i = 1; i < out.size(); ++i) {
      if (std::fabs(out[i] - out[i - 1]) > worst) {
        worst = std::fabs(out[i] - out[i - 1]);
        at = i;
      }
    }
    EXPECT_LT(worst, 0.06f) << row.name << ": a step at output frame " << at;
  }
}

TEST(LBRepairingBuffer, ANullListConsumesLikeARealOne) {
  Harness withList, withoutList;
  for (Harness* h : {&withList, &withoutList})
    for (UInt32 t = 0; t < 4096; t += 512) ASSERT_TRUE(h->enqueue(t, 512));
  UInt32 frames = 1000;
  AudioTimeStamp a, b;
  withList.dequeue(1000, &a);
  LBRepairingBufferDequeue(&withoutList.buffer, nullptr, &frames, &b);
  EXPECT_EQ(frames, 1000u);
  EXPECT_EQ(a.mSampleTime, b.mSampleTime);
  EXPECT_EQ(a.mHostTime, b.mHostTime);
  // The rest, through a gap and its repair, comes out the same: the
  // history and the time stamps moved alike.
  for (Harness* h : {&withList, &withoutList}) ASSERT_TRUE(h->enqueue(5000, 2048));
  EXPECT_EQ(pull(withList, 8192), pull(withoutList, 8192));
}

// One run through steady play, a gap, a return and a long dropout.
std::vector<float> scriptedRun(const AudioStreamBasicDescription& format, UInt32 channel) {
  Harness h(format);
  for (UInt32 t = 0; t < 4096; t += 512) EXPECT_TRUE(h.enqueue(t, 512));
  std::vector<float> out = pull(h, 3584, 256, channel);
  EXPECT_TRUE(h.enqueue(4608, 2048));
  const std::vector<float> rest = pull(h, 30000, 256, channel);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

TEST(LBRepairingBuffer, FormatsAgree) {
  using F = AudioStreamBasicDescription;
  const std::vector<float> mono = scriptedRun(lbtest::floatMono(), 0);
  const F floatStereo = makeLinearPCMFormat(lbtest::kRate, 2, 32, kAudioFormatFlagsNativeFloatPacked |
                                                                      kAudioFormatFlagIsNonInterleaved);
  EXPECT_EQ(scriptedRun(floatStereo, 0), mono);
  EXPECT_EQ(scriptedRun(floatStereo, 1), mono);

  constexpr float kStep = 1.0f / 32768;
  const struct {
    const char* name;
    F format;
  } others[] = {
      {"float interleaved", makeLinearPCMFormat(lbtest::kRate, 2, 32, kAudioFormatFlagsNativeFloatPacked)},
      {"16-bit non-interleaved",
       makeLinearPCMFormat(lbtest::kRate, 2, 16,
                           kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved)},
      {"16-bit interleaved",
       makeLinearPCMFormat(lbtest::kRate, 2, 16, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked)},
  };
  for (const auto& other : others) {
    for (UInt32 channel = 0; channel < 2; ++channel) {
      const std::vector<float> run = scriptedRun(other.format, channel);
      ASSERT_EQ(run.size(), mono.size());
      float worst = 0;
      for (std::size_t i = 0; i < run.size(); ++i) worst = std::max(worst, std::fabs(run[i] - mono[i]));
      EXPECT_LE(worst, kStep) << other.name << ", channel " << channel;
    }
  }
}

TEST(LBRepairingBuffer, DequeueAndEnqueueNeitherAllocateNorLock) {
  Harness h;
  h.in.prepare(512);
  h.out.prepare(512);
  const AudioTimeStamp first = lbtest::stamp(0);
  testsupport::RealTimeGuard guard;
  for (UInt32 i = 0; i < 64; ++i) {
    // Every other stretch of four blocks goes missing: repairs and returns.
    if ((i / 4) % 2 == 0) {
      AudioTimeStamp ts = first;
      ts.mSampleTime = 512.0 * i;
      LBRepairingBufferEnqueue(&h.buffer, h.in.list(), 512, &ts);
    }
    UInt32 frames = 512;
    LBRepairingBufferDequeue(&h.buffer, h.out.list(), &frames, nullptr);
    LBRepairingBufferPeek(&h.buffer, nullptr);
  }
  LBRepairingBufferReset(&h.buffer);
  guard.disarm();
  EXPECT_EQ(guard.counts().allocations, 0u);
  EXPECT_EQ(guard.counts().frees, 0u);
  EXPECT_EQ(guard.counts().locks, 0u);
}

TEST(LBRepairingBuffer, RealTimeLogLinesReachTheLogInOrderAndDropsAreCounted) {
  testsupport::LogCapture log;
  LBRealTimeLogDrain();
  log.clear();
  testsupport::RealTimeGuard guard;
  EXPECT_TRUE(LBRealTimeLog("Warning: Unexpectedly found 0 frames in receiver buffer line %d", 544));
  EXPECT_TRUE(LBRealTimeLog("second %s", "line"));
  guard.disarm();
  EXPECT_EQ(guard.counts().allocations, 0u);
  EXPECT_EQ(LBRealTimeLogDrain(), 2u);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Warning: Unexpectedly found 0 frames in receiver buffer line 544", "second line"}));

  log.clear();
  const uint64_t droppedBefore = LBRealTimeLogDroppedLineCount();
  int accepted = 0;
  for (int i = 0; i < 100; ++i) accepted += LBRealTimeLog("line %d", i) ? 1 : 0;
  EXPECT_LT(accepted, 100);
  EXPECT_EQ(LBRealTimeLogDroppedLineCount() - droppedBefore, uint64_t(100 - accepted));
  EXPECT_EQ(LBRealTimeLogDrain(), std::size_t(accepted));
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), std::size_t(accepted) + 1);
  EXPECT_EQ(lines.front(), "line 0");
  EXPECT_EQ(lines.back(), "Warning: " + std::to_string(100 - accepted) +
                              " log lines from real-time threads were dropped");
}

TEST(LBRepairingBufferDeathTest, CallerErrorsStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AudioStreamBasicDescription notPcm = lbtest::floatMono();
  notPcm.mFormatID = kAudioFormatMPEG4AAC;
  EXPECT_DEATH(LBRepairingBuffer{notPcm}, "You must use a PCM audio format");
  Harness h;
  AudioTimeStamp noSampleTime = lbtest::stamp(0);
  noSampleTime.mFlags = kAudioTimeStampHostTimeValid;
  h.in.prepare(16);
  EXPECT_DEATH(LBRepairingBufferEnqueue(&h.buffer, h.in.list(), 16, &noSampleTime),
               "You must provide a valid timestamp");
  EXPECT_DEATH(LBRepairingBufferEnqueue(&h.buffer, h.in.list(), 16, nullptr), "You must provide a valid timestamp");
}

// A tone with dropouts of growing length, repaired, for listening:
// <build>/tests/src/interapp/repaired-dropouts.wav. The producer runs 1024
// frames ahead of the consumer, as a receiver with some latency does; the
// last dropout never ends (a longer hole that did would reset the buffer).
TEST(LBRepairingBuffer, WritesRepairedDropoutsForListening) {
  Harness h;
  std::vector<float> out;
  std::vector<std::pair<std::size_t, UInt32>> dropouts;  // output frame where each begins, length
  double t = 0;
  ASSERT_TRUE(h.enqueue(t, 512));
  ASSERT_TRUE(h.enqueue(t + 512, 512));
  t += 1024;
  for (UInt32 dropout : {512u, 1024u, 2048u, 4096u, 7168u, 30208u}) {
    for (UInt32 block = 0; block < 24; ++block, t += 512) {
      ASSERT_TRUE(h.enqueue(t, 512));
      const std::vector<float> piece = h.dequeue(512);
      out.insert(out.end(), piece.begin(), piece.end());
    }
    // What is queued still plays out first; the hole reaches the output
    // 1024 frames later, less the reserve.
    dropouts.emplace_back(out.size() + 1024 - LBRepairingBuffer::kReserveFrames, dropout);
    for (UInt32 missing = 0; missing < dropout; missing += 512, t += 512) {
      const std::vector<float> piece = h.dequeue(512);
      out.insert(out.end(), piece.begin(), piece.end());
    }
  }
  // Every hole is filled at a good level for its first 8192 frames (the
  // repairs of a long one draw on output that was itself repaired, so they
  // fade faster than the gain alone); a hole that does not end has faded
  // out by half a second.
  for (const auto& [start, length] : dropouts) {
    const std::size_t checked = std::min<std::size_t>(length, 8192);
    for (std::size_t at = start; at + 512 <= start + checked; at += 512) {
      double energy = 0;
      for (std::size_t i = at; i < at + 512; ++i) energy += double(out[i]) * out[i];
      EXPECT_GT(std::sqrt(energy / 512), 0.1) << "dropout of " << length << " at output frame " << at;
    }
    if (length > 22050) {
      const std::size_t after = start + 22050 + 1024;
      EXPECT_EQ(*std::max_element(out.begin() + long(after), out.begin() + long(after + 512)), 0.0f);
    }
  }

  const std::string path = std::string(ZELVO_BINARY_DIR) + "/tests/src/interapp/repaired-dropouts.wav";
  const AudioStreamBasicDescription fileFormat = makeLinearPCMFormat(
      lbtest::kRate, 1, 16, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked);
  std::unique_ptr<plat::ExtAudioFile> file;
  ASSERT_EQ(plat::ExtAudioFile::create(path, kAudioFileWAVEType, fileFormat, file), noErr);
  ASSERT_EQ(file->setClientDataFormat(lbtest::floatMono()), noErr);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0].mNumberChannels = 1;
  list.mBuffers[0].mData = out.data();
  list.mBuffers[0].mDataByteSize = UInt32(out.size() * sizeof(float));
  ASSERT_EQ(file->write(UInt32(out.size()), list), noErr);
  EXPECT_EQ(file->close(), noErr);
}

}  // namespace
