#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/ExtAudioFile.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGAudioFileWriter.h"
#include "audio_engine/AGMixerBuffer.h"
#include "audio_engine/AGPlaythroughChannel.h"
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
  const auto client =
      makeLinearPCMFormat(44100, channels, 16, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked);
  EXPECT_EQ(file->setClientDataFormat(client), noErr);
  std::vector<int16_t> out, chunk(4096 * channels);
  for (;;) {
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {channels, UInt32(chunk.size() * 2), chunk.data()};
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
  ASSERT_GE(samples.size(), 512u * (kCycles - 2));
  // 0.25 of the input (8192) and the channel's 1000, mixed.
  EXPECT_EQ(samples[samples.size() / 2], 8192 + 1000);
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
  auto token = plat::NotificationCenter::defaultCenter().addObserverForName(
      AGRecorderDidEncounterErrorNotification, recorder.get(),
      [&posted](const plat::Notification& n) { posted.push_back(n.userInfo); });
  renderCycle();
  recorder->writer().injectWriteFailure(kAudio_MemFullError);
  renderCycle();
  renderCycle();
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
  EXPECT_FALSE(recorder.beginRecordingToFileAtPath(dir_ / "missing/dir/x.wav", kAudioFileWAVEType, &error));
  EXPECT_FALSE(recorder.recording());
  EXPECT_FALSE(recorder.writer().writing());
  EXPECT_EQ(error.localizedDescription().rfind("Couldn't open the output file", 0), 0u);
}

// An inter-app input port whose sources may include this program's output.
class SelfConnectablePort : public test::ConstantInputPort {
 public:
  bool connectedToSelf() const override { return self_; }
  uint64_t addConnectedToSelfObserver(std::function<void()> observer) override {
    observer_ = std::move(observer);
    return 7;
  }
  void removeConnectedToSelfObserver(uint64_t token) override {
    if (token == 7) observer_ = nullptr;
  }
  void setConnectedToSelf(bool self) {
    self_ = self;
    if (observer_) observer_();
  }
  bool observed() const { return bool(observer_); }

 private:
  bool self_ = false;
  std::function<void()> observer_;
};

TEST_F(ControllerTest, PlaythroughGoesSilentWhileFedByItsOwnOutput) {
  AGAudioController& c = inputController();
  auto playthrough = std::make_shared<AGPlaythroughChannel>(&c);
  c.addChannels({playthrough});
  ASSERT_TRUE(c.addInputReceiver(playthrough));
  auto port = std::make_shared<SelfConnectablePort>();
  port->connected = false;  // the device input stays in use
  c.setLinkbusInputPort(port);
  ASSERT_TRUE(c.start());
  EXPECT_TRUE(port->observed()) << "follows the port the controller was given";

  inputCycle({std::vector<float>(512, 0.5f)});
  EXPECT_EQ(std::lround(output_[0][100] * 32768.0f), 16384);
  port->setConnectedToSelf(true);
  EXPECT_TRUE(playthrough->linkbusConnectedToSelf());
  inputCycle({std::vector<float>(512, 0.5f)});
  inputCycle({std::vector<float>(512, 0.5f)});
  EXPECT_EQ(output_[0][100], 0.0f);
  port->setConnectedToSelf(false);
  inputCycle({std::vector<float>(512, 0.25f)});
  EXPECT_EQ(std::lround(output_[0][100] * 32768.0f), 8192);

  c.stop();
  c.setLinkbusInputPort(nullptr);
  EXPECT_FALSE(port->observed());
}

TEST_F(ControllerTest, PlaythroughPlaysTheNewestFrames) {
  AGAudioController& c = inputController();
  AGPlaythroughChannel playthrough(&c);
  const auto format = c.inputAudioDescription();
  // Three queued blocks of 256 frames, each its index + 1 throughout.
  std::vector<std::vector<int16_t>> data(2, std::vector<int16_t>(256));
  std::vector<AudioBufferList> storage(2);
  auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
  list->mNumberBuffers = format.mFormatFlags & kAudioFormatFlagIsNonInterleaved ? format.mChannelsPerFrame : 1;
  ASSERT_LE(list->mNumberBuffers, 2u);
  for (int block = 0; block < 3; ++block) {
    for (UInt32 b = 0; b < list->mNumberBuffers; ++b) {
      std::fill(data[b].begin(), data[b].end(), int16_t(block + 1));
      list->mBuffers[b] = {1, 512, data[b].data()};
    }
    AudioTimeStamp ts;
    ts.mSampleTime = block * 256;
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    playthrough.receiverCallback()(&playthrough, &c, AGAudioSourceInput, &ts, 256, list);
  }
  std::vector<std::vector<int16_t>> out(2, std::vector<int16_t>(300, 0));
  for (UInt32 b = 0; b < list->mNumberBuffers; ++b) list->mBuffers[b] = {1, 600, out[b].data()};
  testsupport::RealTimeGuard guard;
  playthrough.renderCallback()(&playthrough, &c, nullptr, 300, list);
  guard.disarm();
  EXPECT_EQ(guard.counts().allocations, 0u);
  // 768 queued, 300 asked: the oldest 468 are skipped.
  EXPECT_EQ(out[0][0], 2);
  EXPECT_EQ(out[0][43], 2);
  EXPECT_EQ(out[0][44], 3);
  EXPECT_EQ(out[0][299], 3);
}

}  // namespace
