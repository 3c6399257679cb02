/*
 * Records a controller's input and output into temporary files, then reads the files back and
 * compares samples. A recorder is attached as a receiver, a recording is begun, cycles are
 * rendered, and finishRecording comes before the file is opened for reading. Other tests make a
 * write or the opening of the file fail and check what is reported. The last one attaches the
 * recorder while another thread renders, to show that a take starts with the first frame counted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "audio/AudioBackend.h"
#include "audio/ExtAudioFile.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGAudioFileWriter.h"
#include "audio_engine/AGMixerBuffer.h"
#include "audio_engine/AGRecorder.h"
#include "foundation/NotificationCenter.h"
#include "support/ControllerSupport.h"
#include "testsupport/RealTimeGuard.h"
#include "testsupport/TempDir.h"

namespace {

using test::ConstantChannel;
using test::ControllerTest;

// 16-bit samples of the first channel of a file.
std::vector<int16_t> firstChannel(const std::string& path) {
  std::unique_ptr<plat::ExtAudioFile> file;
  EXPECT_EQ(plat::ExtAudioFile::open(path, file), noErr);
  if (!file) return {};
  const UInt32 channels = file->fileDataFormat().mChannelsPerFrame;
  // The file's own channel count is kept and the samples are asked for as packed interleaved
  // 16-bit, so one buffer holds all channels and the first channel is every channels-th value.
  const auto client =
      makeLinearPCMFormat(44100, channels, 16, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked);
  EXPECT_EQ(file->setClientDataFormat(client), noErr);
  std::vector<int16_t> out, chunk(4096 * channels);
  for (;;) {
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {channels, UInt32(chunk.size() * 2), chunk.data()};
    // Set again on each pass because read replaces the capacity with the number of frames
    // delivered; zero marks the end of the file.
    UInt32 n = 4096;
    EXPECT_EQ(file->read(n, list), noErr);
    if (n == 0) break;
    for (UInt32 i = 0; i < n; ++i) out.push_back(chunk[std::size_t(i) * channels]);
  }
  return out;
}

class RecorderTest : public ControllerTest {
 protected:
  std::vector<float> constantInput(float value) { return std::vector<float>(512, value); }
  testsupport::TempDir dir_;
};

TEST_F(RecorderTest, InputAndOutputGoIntoOneFile) {
  AGAudioController& c = inputController();
  auto channel = std::make_shared<ConstantChannel>(1000);
  c.addChannels({channel});
  auto recorder = std::make_shared<AGRecorder>(c);
  ASSERT_TRUE(c.addInputReceiver(recorder));
  ASSERT_TRUE(c.addOutputReceiver(recorder));
  ASSERT_TRUE(c.start());
  plat::Error error;
  ASSERT_TRUE(recorder->beginRecordingToFileAtPath(dir_ / "both.wav", kAudioFileWAVEType, &error))
      << error.localizedDescription();
  EXPECT_TRUE(recorder->recording());

  const std::vector<std::vector<float>> input{constantInput(0.25f)};
  inputCycle(input);  // registers both sources
  // The guard starts after the first cycle so that registering the sources is not counted against
  // the audio path. That cycle still belongs to kCycles, which is why the loop starts at 1. With
  // both sources counted, the recorded time is 2 * 8 * 512 / 44100, about 0.186 s.
  testsupport::RealTimeGuard guard;
  constexpr int kCycles = 8;
  for (int i = 1; i < kCycles; ++i) inputCycle(input);
  guard.disarm();
  EXPECT_EQ(guard.counts().allocations, 0u);
  EXPECT_EQ(guard.counts().frees, 0u);
  EXPECT_EQ(guard.counts().locks, 0u);
  // Both sources' blocks count.
  EXPECT_NEAR(recorder->currentTime(), 2.0 * kCycles * 512 / 44100.0, 1e-9);
  EXPECT_EQ(recorder->mixer().sourceCount(), 2);
  recorder->finishRecording();
  EXPECT_FALSE(recorder->recording());

  const std::vector<int16_t> samples = firstChannel(dir_ / "both.wav");
  // Up to two of the eight blocks may be absent from the file, so at least 6 * 512 = 3072 samples
  // are required.
  ASSERT_GE(samples.size(), 512u * (kCycles - 2));
  // 0.25 of the input (8192) and the channel's 1000, mixed.
  EXPECT_EQ(samples[samples.size() / 2], 8192 + 1000);
  // The last sample must hold both sources too: finishing may not leave a tail with only one of
  // them.
  EXPECT_EQ(samples.back(), 8192 + 1000);
}

TEST_F(RecorderTest, WriteFailureIsPostedWithItsCode) {
  AGAudioController& c = controller();
  c.addChannels({std::make_shared<ConstantChannel>(500)});
  auto recorder = std::make_shared<AGRecorder>(c);
  ASSERT_TRUE(c.addOutputReceiver(recorder));
  ASSERT_TRUE(c.start());
  ASSERT_TRUE(recorder->beginRecordingToFileAtPath(dir_ / "x.aiff", kAudioFileAIFFType, nullptr));
  std::vector<plat::Value> posted;
  // Observes this recorder's notices alone. The block holds a reference to posted, so the observer
  // has to be removed before posted goes away.
  auto token = plat::NotificationCenter::defaultCenter().addObserverForName(
      AGRecorderDidEncounterErrorNotification, recorder.get(),
      [&posted](const plat::Notification& n) { posted.push_back(n.userInfo); });
  renderCycle();
  // Two cycles follow the injected failure but one notice is expected, so the failure hits a
  // single block and does not repeat.
  recorder->writer().injectWriteFailure(kAudio_MemFullError);
  renderCycle();
  renderCycle();
  // Polled while the observer is still registered, so that an error met during rendering can reach
  // it.
  c.pollForMessageResponses();
  plat::NotificationCenter::defaultCenter().removeObserver(token);
  ASSERT_EQ(posted.size(), 1u) << "once per failed block";
  const auto error = plat::Error::fromValue(posted[0]["error"]);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "NSOSStatusErrorDomain");
  EXPECT_EQ(error->code(), kAudio_MemFullError);
  EXPECT_EQ(error->localizedDescription(), "Error while saving audio: Code -108");
  recorder->finishRecording();
}

TEST_F(RecorderTest, FileThatWontOpenLeavesItIdle) {
  AGAudioController& c = controller();
  AGRecorder recorder(c);
  plat::Error error;
  // The parent directories do not exist, so the file cannot be created.
  EXPECT_FALSE(recorder.beginRecordingToFileAtPath(dir_ / "missing/dir/x.wav", kAudioFileWAVEType, &error));
  EXPECT_FALSE(recorder.recording());
  EXPECT_FALSE(recorder.writer().writing());
  // What failed and the system's reason, not a bare status.
  EXPECT_EQ(error.localizedDescription(),
            "Couldn't create \"" + dir_ / "missing/dir/x.wav" + "\": No such file or directory");
  // The code is a general one; the system's reason is found in the text.
  EXPECT_EQ(error.code(), kAudioFileUnspecifiedError);
}

// A take begun while the engine already runs, on a selection that holds
// its input back until the run begins (zelvo's live one): the frames
// counted as heard are exactly those the take holds, from its first.
TEST_F(RecorderTest, ATakeBegunWhileTheEngineRunsHoldsEveryFrameCountedFromTheFirst) {
  device_ = std::make_shared<plat::ManualAudioDevice>(44100.0, 1, 2);
  plat::AudioBackend backend;
  // The device and the hold are selected before the controller is fetched and started, so the
  // engine has its input held from its first cycle.
  backend.manual = device_;
  backend.holdInput = true;
  ASSERT_EQ(plat::AudioBackend::select(backend), noErr);
  AGAudioController& c = inputController();
  ASSERT_TRUE(c.start());
  // The engine runs before anything records, as it does while the program
  // launches; an audio thread serves the receiver's registration.
  const std::vector<std::vector<float>> before{constantInput(0.5f)};
  for (int i = 0; i < 4; ++i) inputCycle(before);
  auto recorder = std::make_shared<AGRecorder>(c);
  // Setting a volume registers the source with the mixer ahead of time. A source first met on the
  // audio thread has to wait for registration and loses its first audio, which would break the
  // count below.
  recorder->mixer().setVolume(1.0f, AGAudioSourceInput);
  plat::Error error;
  ASSERT_TRUE(recorder->beginRecordingToFileAtPath(dir_ / "take.wav", kAudioFileWAVEType, &error))
      << error.localizedDescription();
  std::atomic<bool> adding{true};
  // This thread keeps rendering while addInputReceiver runs. It is joined before the test renders
  // again, so the device is driven by one thread at a time.
  std::thread audio([&] {
    std::vector<std::vector<float>> output;
    while (adding.load()) {
      device_->renderCycle(512, before, &output);
      std::this_thread::yield();
    }
  });
  // The result is asserted only after the join: a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the program.
  const bool added = c.addInputReceiver(recorder);
  adding.store(false);
  audio.join();
  ASSERT_TRUE(added);
  // The run begins.
  plat::AudioBackend::releaseInput();
  constexpr int kCycles = 9;
  // A different level from the earlier input: 0.25 reads back as 8192 and 0.5 as 16384, so a block
  // from before the release would show in the take's first sample.
  const std::vector<std::vector<float>> heard{constantInput(0.25f)};
  for (int i = 0; i < kCycles; ++i) inputCycle(heard);
  recorder->finishRecording();
  const std::vector<int16_t> take = firstChannel(dir_ / "take.wav");
  EXPECT_EQ(plat::AudioBackend::capturedFrames(), uint64_t(kCycles) * 512);
  // Exact equality, 9 * 512 = 4608 frames, so one lost block fails as surely as one block too
  // many.
  EXPECT_EQ(take.size(), plat::AudioBackend::capturedFrames());
  ASSERT_FALSE(take.empty());
  EXPECT_EQ(take.front(), 8192) << "the take does not begin with the run's first frame";
}

}  // namespace
