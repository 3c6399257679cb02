#include <gtest/gtest.h>

#include <atomic>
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

// Sources are removed, re-registered and given other formats while another
// thread pushes and pulls: nothing it may still read is freed or remapped
// under it.
TEST(AGMixerBufferConcurrency, RemovalsAndFormatChangesWhileAnotherThreadDequeues) {
  const auto client = AGAudioController::nonInterleaved16BitStereoAudioDescription();
  AGMixerBuffer mixer(client);
  void* const sources[] = {reinterpret_cast<void*>(1), reinterpret_cast<void*>(2), reinterpret_cast<void*>(3)};
  for (void* s : sources) mixer.setVolume(1.0f, s);

  std::atomic<bool> stop{false};
  std::atomic<long> cycles{0};
  std::thread audio([&] {
    std::vector<int16_t> left(256, 100), right(256, 100);
    std::vector<AudioBufferList> in(2), out(2);
    auto* inList = reinterpret_cast<AudioBufferList*>(in.data());
    auto* outList = reinterpret_cast<AudioBufferList*>(out.data());
    inList->mNumberBuffers = outList->mNumberBuffers = 2;
    uint64_t host = plat::hostTime();
    while (!stop.load()) {
      AudioTimeStamp ts;
      ts.mHostTime = host;
      ts.mFlags = kAudioTimeStampHostTimeValid;
      host += uint64_t(256 / 44100.0 * 1e9);
      inList->mBuffers[0] = {1, 512, left.data()};
      inList->mBuffers[1] = {1, 512, right.data()};
      // Sources that are gone are merely asked to register again.
      for (void* s : sources) AGMixerBufferEnqueue(&mixer, s, inList, 256, &ts);
      outList->mBuffers[0] = {1, 0, nullptr};
      outList->mBuffers[1] = {1, 0, nullptr};
      UInt32 frames = 512;
      AGMixerBufferDequeue(&mixer, outList, &frames, nullptr);
      cycles.fetch_add(1);
      std::this_thread::yield();
    }
  });

  auto mono = client;
  AGAudioDescriptionSetChannels(&mono, 1);
  for (int round = 0; round < 200; ++round) {
    void* s = sources[round % 3];
    switch (round % 4) {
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
    }
    mixer.pollActionBuffer();  // the audio thread's registrations
    if (round % 20 == 0) {
      const long seen = cycles.load();
      while (cycles.load() < seen + 2) std::this_thread::yield();
    }
  }
  stop.store(true);
  audio.join();
  mixer.collectRetired();
  EXPECT_GT(cycles.load(), 0);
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
