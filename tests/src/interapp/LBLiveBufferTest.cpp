// The live buffer's sources (each a repairing buffer, merged by a mixer
// buffer, primed by a live buffer manager) and the multi-stream buffer's
// forwarding to its mixer buffer.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/PcmSamples.h"
#include "interapp/LBLiveBuffer.h"
#include "interapp/LBLiveBufferManager.h"
#include "interapp/LBMixerBuffer.h"
#include "interapp/LBMultiStreamBuffer.h"
#include "interapp/LBRepairingBuffer.h"
#include "support/DBTestSupport.h"
#include "support/LBRepairingTestSupport.h"

namespace {

using lbtest::floatMono;

AudioStreamBasicDescription floatFormat(UInt32 channels, double rate = lbtest::kRate) {
  return makeLinearPCMFormat(rate, channels, 32, kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved);
}

// Distinct source keys.
int sourceKeys[12];
void* source(int i) { return &sourceKeys[i]; }

// Queues the tone's frames [t, t + frames) into a mono repairing buffer.
void feed(LBRepairingBuffer* buffer, double t, UInt32 frames) {
  ASSERT_NE(buffer, nullptr);
  plat::PcmBuffer in(floatMono(), frames);
  in.prepare(frames);
  std::vector<float> samples(frames);
  for (UInt32 i = 0; i < frames; ++i) samples[i] = lbtest::tone(t + i);
  plat::pcmWriteChannel(floatMono(), in.list(), 0, frames, samples.data());
  const AudioTimeStamp ts = lbtest::stamp(t);
  ASSERT_TRUE(LBRepairingBufferEnqueue(buffer, in.list(), frames, &ts));
}

// One render cycle of the live buffer's manager, as the audio thread would
// run it; the frames delivered.
UInt32 renderCycle(LBLiveBuffer& live, UInt32 frames, std::vector<float>* samples = nullptr) {
  plat::PcmBuffer out(floatMono(), frames);
  out.prepare(frames);
  UInt32 n = frames;
  LBLiveBufferManagerRender(&live.liveBufferManager(), out.list(), &n, nullptr);
  if (samples) {
    samples->assign(frames, 0.0f);
    plat::pcmReadChannel(floatMono(), out.list(), 0, frames, samples->data());
  }
  return n;
}

TEST(LBLiveBufferTest, HoldsTenSourcesAndRefusesAnEleventhWithALogLine) {
  LBLiveBuffer live(floatMono());
  for (int i = 0; i < 10; ++i) live.setAudioDescription(floatMono(), source(i));
  EXPECT_EQ(live.sourceCount(), 10);
  EXPECT_EQ(live.mixer().sourceCount(), 10);
  LBRepairingBuffer* first = live.repairingBufferForSource(source(0));

  dbtest::LogCapture lines;
  live.setAudioDescription(floatFormat(2), source(10));
  EXPECT_EQ(lines.countContaining("Reached maximum source count in live buffer"), 1u);
  EXPECT_EQ(live.sourceCount(), 10);
  EXPECT_EQ(live.mixer().sourceCount(), 10);
  EXPECT_EQ(live.repairingBufferForSource(source(10)), nullptr);
  EXPECT_EQ(live.configuredChannels(), 1);  // the refused description counts for nothing
  EXPECT_EQ(live.repairingBufferForSource(source(0)), first);
  EXPECT_EQ(LBLiveBuffer::sourcePeek(source(10), nullptr, &live), 0u);  // not in the table
}

TEST(LBLiveBufferTest, TheSameDescriptionAgainChangesNothingAnotherRebuildsTheSource) {
  LBLiveBuffer live(floatMono());
  live.setAudioDescription(floatMono(), source(0));
  LBRepairingBuffer* buffer = live.repairingBufferForSource(source(0));
  ASSERT_NO_FATAL_FAILURE(feed(buffer, 0, 2048));
  const UInt32 queued = LBRepairingBufferPeek(buffer, nullptr);
  ASSERT_GT(queued, 0u);

  live.setAudioDescription(floatMono(), source(0));
  EXPECT_EQ(LBRepairingBufferPeek(buffer, nullptr), queued);
  EXPECT_EQ(live.repairingBufferForSource(source(0)), buffer);

  live.setAudioDescription(floatFormat(2), source(0));  // its buffer is made anew for the format
  EXPECT_EQ(buffer->clientFormat().mChannelsPerFrame, 2u);
  EXPECT_EQ(LBRepairingBufferPeek(buffer, nullptr), 0u);
}

// The scratch space follows the most channels of the client format and of
// the sources with their own descriptions (sample rate 0: none of its own).
TEST(LBLiveBufferTest, SizesForTheMostChannelsOfClientAndSources) {
  struct Step {
    const char* what;
    int source;  // -1: the client format
    AudioStreamBasicDescription format;
    int32_t channels;
  };
  AudioStreamBasicDescription fourWithoutRate = floatFormat(4);
  fourWithoutRate.mSampleRate = 0;
  const Step steps[] = {
      {"a mono source", 0, floatMono(), 1},
      {"a quad source", 1, floatFormat(4), 4},
      {"quad without a rate of its own", 2, fourWithoutRate, 4},
      {"a stereo client", -1, floatFormat(2), 4},
      {"the quad source turns mono", 1, floatMono(), 2},
      {"a six-channel client", -1, floatFormat(6), 6},
      {"a mono client", -1, floatMono(), 1},
  };
  LBLiveBuffer live(floatMono());
  EXPECT_EQ(live.configuredChannels(), 1);
  for (const Step& step : steps) {
    if (step.source < 0) live.setClientFormat(step.format);
    else live.setAudioDescription(step.format, source(step.source));
    EXPECT_EQ(live.configuredChannels(), step.channels) << step.what;
  }
  // A source without its own rate follows the client format.
  EXPECT_EQ(live.repairingBufferForSource(source(2))->clientFormat().mChannelsPerFrame, 1u);
  EXPECT_EQ(live.repairingBufferForSource(source(0))->clientFormat().mChannelsPerFrame, 1u);
  EXPECT_EQ(live.mixer().clientFormat().mChannelsPerFrame, 1u);
  EXPECT_EQ(live.liveBufferManager().clientFormat().mChannelsPerFrame, 1u);
}

// A source that stopped sending: once its repair has faded out it no
// longer receives, and it neither holds the mix back nor counts as ready.
TEST(LBLiveBufferTest, ASourceNotReceivingIsInactiveAndDoesNotHoldTheMixBack) {
  LBLiveBuffer live(floatMono());
  live.setAudioDescription(floatMono(), source(0));
  live.setAudioDescription(floatMono(), source(1));
  live.setAudioDescription(floatMono(), source(2));  // never fed
  LBRepairingBuffer* steady = live.repairingBufferForSource(source(0));
  LBRepairingBuffer* stopped = live.repairingBufferForSource(source(1));
  ASSERT_NO_FATAL_FAILURE(feed(steady, 0, 4096));
  ASSERT_NO_FATAL_FAILURE(feed(stopped, 0, 4096));
  EXPECT_EQ(LBLiveBuffer::sourcePeek(source(2), nullptr, &live), LBMixerBufferSourceInactive);

  double next = 4096;
  std::vector<float> samples;
  bool sound = false;
  for (int cycle = 0; cycle < 400 && LBRepairingBufferIsReceivingAudio(stopped); ++cycle) {
    ASSERT_NO_FATAL_FAILURE(feed(steady, next, 256));
    next += 256;
    renderCycle(live, 256, &samples);
    for (float s : samples) sound = sound || s != 0.0f;
  }
  ASSERT_FALSE(LBRepairingBufferIsReceivingAudio(stopped));
  EXPECT_TRUE(sound);

  AudioTimeStamp ts{};
  EXPECT_EQ(LBLiveBuffer::sourcePeek(source(1), &ts, &live), LBMixerBufferSourceInactive);
  EXPECT_GT(LBLiveBuffer::sourcePeek(source(0), &ts, &live), 0u);
  EXPECT_GT(LBMixerBufferPeek(&live.mixer(), &ts), 0u);
  // The steady source plays on.
  ASSERT_NO_FATAL_FAILURE(feed(steady, next, 256));
  renderCycle(live, 256, &samples);
  EXPECT_NE(samples[128], 0.0f);
}

TEST(LBLiveBufferTest, TimeStampsPeekedWhilePrimingCarryZeroTimes) {
  LBLiveBuffer live(floatMono());
  live.setAudioDescription(floatMono(), source(0));
  LBRepairingBuffer* buffer = live.repairingBufferForSource(source(0));
  // Less than the manager's buffer length: it primes.
  ASSERT_NO_FATAL_FAILURE(feed(buffer, 1000, 512));
  renderCycle(live, 256);
  AudioTimeStamp ts{};
  LBLiveBuffer::sourcePeek(source(0), &ts, &live);
  EXPECT_NE(ts.mFlags, 0u);
  EXPECT_EQ(ts.mSampleTime, 0.0);
  EXPECT_EQ(ts.mHostTime, 0u);

  // Plenty queued: it plays, and the times are the audio's own.
  ASSERT_NO_FATAL_FAILURE(feed(buffer, 1512, 8192));
  for (int cycle = 0; cycle < 4; ++cycle) renderCycle(live, 256);
  ts = {};
  ASSERT_GT(LBLiveBuffer::sourcePeek(source(0), &ts, &live), 0u);
  EXPECT_GT(ts.mSampleTime, 1000.0);
  EXPECT_GT(ts.mHostTime, 0u);
}

TEST(LBLiveBufferTest, VolumeAndPanAreTheMixerBuffers) {
  LBLiveBuffer live(floatMono());
  live.setAudioDescription(floatMono(), source(0));
  live.setVolume(0.5f, source(0));
  live.setPan(-0.25f, source(0));
  EXPECT_EQ(live.mixer().volumeForSource(source(0)), 0.5f);
  EXPECT_EQ(live.mixer().panForSource(source(0)), -0.25f);
  EXPECT_EQ(live.volumeForSource(source(0)), 0.5f);
  EXPECT_EQ(live.panForSource(source(0)), -0.25f);
}

TEST(LBMultiStreamBufferTest, EveryCallReachesItsMixerBuffer) {
  LBMultiStreamBuffer multi(floatMono());
  LBMixerBuffer* mixer = multi.mixerBuffer();
  ASSERT_NE(mixer, nullptr);
  EXPECT_EQ(multi.clientFormat().mChannelsPerFrame, 1u);
  multi.setClientFormat(floatFormat(2));
  EXPECT_EQ(mixer->clientFormat().mChannelsPerFrame, 2u);
  EXPECT_EQ(multi.clientFormat().mChannelsPerFrame, 2u);

  multi.setAudioDescription(floatMono(), source(0));
  multi.setAudioDescription(floatMono(), source(1));
  EXPECT_EQ(mixer->sourceCount(), 2);
  multi.setVolume(0.75f, source(0));
  multi.setPan(0.5f, source(1));
  EXPECT_EQ(mixer->volumeForSource(source(0)), 0.75f);
  EXPECT_EQ(mixer->panForSource(source(1)), 0.5f);
  EXPECT_EQ(multi.volumeForSource(source(0)), 0.75f);
  EXPECT_EQ(multi.panForSource(source(1)), 0.5f);
  multi.unregisterSource(source(0));
  EXPECT_EQ(mixer->sourceCount(), 1);

  multi.setMixerBuffer(nullptr);  // without one: nothing, and a zero format
  multi.setVolume(1.0f, source(1));
  EXPECT_EQ(multi.clientFormat().mSampleRate, 0.0);
  EXPECT_EQ(multi.clientFormat().mChannelsPerFrame, 0u);
}

}  // namespace
