#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGMixerBuffer.h"
#include "audio_engine/AGRecorder.h"
#include "foundation/RunLoop.h"
#include "support/ControllerSupport.h"
#include "sys/HostTime.h"
#include "testsupport/TempDir.h"

namespace {

using test::AudioPump;
using test::ConstantChannel;
using test::ControllerTest;

// A silent pulled source whose audio always lies a second behind the
// others: the consumer drops it, asking for no audio (a null list).
struct LaggingSource {
  std::atomic<long> skipped{0};
  std::atomic<uint64_t> now{0};
  static UInt32 peek(AGMixerBufferSource, AudioTimeStamp* ts, void* userInfo) {
    auto* self = static_cast<LaggingSource*>(userInfo);
    ts->mHostTime = self->now.load() - plat::secondsToHostTicks(1.0);
    ts->mFlags = kAudioTimeStampHostTimeValid;
    return 256;
  }
  static void render(AGMixerBufferSource, UInt32, AudioBufferList* audio, void* userInfo) {
    if (!audio) static_cast<LaggingSource*>(userInfo)->skipped.fetch_add(1);
  }
};

// Sources are removed, re-registered and given other formats (another rate
// among them) while another thread pushes and pulls, among them sources
// that lag behind and so are
// dropped in the consumer's lagging path: nothing the audio thread may
// still read is freed, nulled or handed to another source under it, and
// what comes out is no more than the two sources in time can make.
TEST(AGMixerBufferConcurrency, RemovalsAndFormatChangesWhileAnotherThreadDequeues) {
  const auto client = AGAudioController::nonInterleaved16BitStereoAudioDescription();
  AGMixerBuffer mixer(client);
  // Two sources in time, and two silent ones a second late: one pushed,
  // one pulled.
  void* const sources[] = {reinterpret_cast<void*>(1), reinterpret_cast<void*>(2), reinterpret_cast<void*>(3)};
  void* const pulled = reinterpret_cast<void*>(4);
  constexpr int16_t kValue = 100;
  LaggingSource lagging;
  for (void* s : sources) mixer.setVolume(1.0f, s);
  mixer.setRenderCallback(&LaggingSource::render, &LaggingSource::peek, &lagging, pulled);

  std::atomic<bool> stop{false};
  std::atomic<long> cycles{0};
  std::atomic<long> framesOut{0};
  std::atomic<int> loudest{0};
  std::thread audio([&] {
    std::vector<int16_t> left(256, kValue), right(256, kValue), silence(256, 0);
    std::vector<AudioBufferList> in(2), out(2);
    auto* inList = reinterpret_cast<AudioBufferList*>(in.data());
    auto* outList = reinterpret_cast<AudioBufferList*>(out.data());
    inList->mNumberBuffers = outList->mNumberBuffers = 2;
    uint64_t host = plat::hostTime() + plat::secondsToHostTicks(2.0);
    while (!stop.load()) {
      lagging.now = host;
      AudioTimeStamp ts;
      ts.mHostTime = host;
      ts.mFlags = kAudioTimeStampHostTimeValid;
      AudioTimeStamp late = ts;
      late.mHostTime -= plat::secondsToHostTicks(1.0);
      host += uint64_t(256 / 44100.0 * 1e9);
      // Sources that are gone are merely asked to register again.
      for (void* s : sources) {
        const bool isLate = s == sources[2];
        inList->mBuffers[0] = {1, 512, isLate ? silence.data() : left.data()};
        inList->mBuffers[1] = {1, 512, isLate ? silence.data() : right.data()};
        AGMixerBufferEnqueue(&mixer, s, inList, 256, isLate ? &late : &ts);
      }
      outList->mBuffers[0] = {1, 0, nullptr};
      outList->mBuffers[1] = {1, 0, nullptr};
      UInt32 frames = 512;
      AGMixerBufferDequeue(&mixer, outList, &frames, nullptr);
      for (UInt32 b = 0; b < 2 && outList->mBuffers[b].mData; ++b) {
        const auto* samples = static_cast<const int16_t*>(outList->mBuffers[b].mData);
        for (UInt32 i = 0; i < frames; ++i) loudest = std::max(loudest.load(), std::abs(int(samples[i])));
      }
      framesOut.fetch_add(frames);
      cycles.fetch_add(1);
      std::this_thread::yield();
    }
  });
  auto waitCycles = [&cycles](long count) {
    const long seen = cycles.load();
    while (cycles.load() < seen + count) std::this_thread::yield();
  };

  // Mono at another rate: resampled as it is queued.
  auto mono = client;
  AGAudioDescriptionSetChannels(&mono, 1);
  mono.mSampleRate = 48000;
  for (int round = 0; round < 200; ++round) {
    void* s = sources[round % 3];
    switch (round % 5) {
      case 0:
        mixer.unregisterSource(s);
        break;
      case 1:
        mixer.setAudioDescription(mono, s);
        break;
      case 2:
        mixer.setAudioDescription(client, s);
        break;
      case 3: {
        auto other = client;
        other.mSampleRate = 44100;
        mixer.setClientFormat(other);
        break;
      }
      case 4:
        // The lagging pulled source leaves and comes back in another slot.
        mixer.unregisterSource(pulled);
        waitCycles(1);
        mixer.setRenderCallback(&LaggingSource::render, &LaggingSource::peek, &lagging, pulled);
        break;
    }
    mixer.pollActionBuffer();  // the audio thread's registrations
    if (round % 20 == 0) waitCycles(2);
  }
  // At the end only the sources in time remain: their mix comes out.
  mixer.unregisterSource(pulled);
  mixer.unregisterSource(sources[2]);
  for (int k = 0; k < 2; ++k) mixer.setAudioDescription(client, sources[k]);
  const long before = framesOut.load();
  while (framesOut.load() == before) waitCycles(1);
  stop.store(true);
  audio.join();
  mixer.collectRetired();

  EXPECT_GT(lagging.skipped.load(), 0);  // the lagging path ran
  // Two sources of 100 at most (a mono one spread over both sides); the
  // resampled one rings a little above its level where it starts.
  EXPECT_LE(loudest.load(), 2 * kValue + kValue / 10);
  EXPECT_GT(loudest.load(), 0);
}

// The file is closed only after the audio thread has left the recorder's
// callback, however the finish falls between render cycles.
TEST_F(ControllerTest, FinishRecordingWhileTheAudioThreadWrites) {
  AGAudioController& c = controller();
  c.addChannels({std::make_shared<ConstantChannel>(300)});
  auto recorder = std::make_shared<AGRecorder>(c);
  ASSERT_TRUE(c.addOutputReceiver(recorder));
  ASSERT_TRUE(c.start());
  testsupport::TempDir dir;
  AudioPump pump(device_);
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(recorder->beginRecordingToFileAtPath(dir / "take.wav", kAudioFileWAVEType, nullptr));
    pump.waitCycles(2);
    recorder->mixer().pollActionBuffer();
    recorder->finishRecording();
  }
  EXPECT_FALSE(recorder->recording());
}

}  // namespace
