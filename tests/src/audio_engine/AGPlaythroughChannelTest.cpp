/*
 * Exercises a playthrough channel from both of its sides: as an input receiver that queues
 * incoming blocks, and as an output channel that plays them back. One test runs whole controller
 * cycles with a fake port whose state can be flipped to say that it is fed by its own output. The
 * other calls the receiver and render callbacks directly, so the exact frames that are kept and
 * skipped can be checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGPlaythroughChannel.h"
#include "support/ControllerSupport.h"
#include "testsupport/RealTimeGuard.h"

namespace {

using test::ControllerTest;

// An inter-app input port whose sources may include this program's output.
class SelfConnectablePort : public test::ConstantInputPort {
 public:
  bool connectedToSelf() const override { return self_; }
  uint64_t addConnectedToSelfObserver(std::function<void()> observer) override {
    observer_ = std::move(observer);
    // A fixed token is enough because one observer is held at a time: a second registration
    // replaces the first, and removal with another token does nothing.
    return 7;
  }
  void removeConnectedToSelfObserver(uint64_t token) override {
    if (token == 7) observer_ = nullptr;
  }
  void setConnectedToSelf(bool self) {
    // The state is stored before the observer runs, so an observer that asks connectedToSelf()
    // sees the new value.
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
  // The output is checked only after the second cycle, so the first may still carry sound from
  // before the change.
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
  // AudioBufferList declares a single buffer entry at its end, so the room of two lists holds one
  // list with two entries.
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
  // The 468 skipped frames are the whole first block (256) and 212 of the second. That leaves 256
  // - 212 = 44 frames of value 2, at 0 to 43, then the third block's 256 up to 299.
  EXPECT_EQ(out[0][43], 2);
  EXPECT_EQ(out[0][44], 3);
  EXPECT_EQ(out[0][299], 3);
}

}  // namespace
