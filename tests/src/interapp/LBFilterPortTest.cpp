// A filter port of one Data Bus endpoint (B) between an output port and an
// input port of another (A): A's audio goes through B's process block and
// comes back.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "interapp/LBAudioPacket.h"
#include "interapp/LBFilterPort.h"
#include "interapp/LBInputPort.h"
#include "interapp/LBLinkbus.h"
#include "interapp/LBOutputPort.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPort.h"
#include "interapp/LBRepairingBuffer.h"
#include "support/DBTestSupport.h"
#include "support/LBLinkTestSupport.h"
#include "support/LBWireSignal.h"
#include "sys/HostTime.h"
#include "testsupport/RunLoopWait.h"

namespace {

class LBFilterPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    filter = std::make_unique<LBFilterPort>(link.b.get(), nullptr, "Inverter", "Inverter",
                                            [this](AudioBufferList* audio, UInt32 frames, const AudioTimeStamp&) {
                                              ++blocks;
                                              lastBlock = frames;
                                              lbtest::invertSamples(static_cast<int16_t*>(audio->mBuffers[0].mData),
                                                                    2 * size_t(frames));
                                            });
    output = std::make_shared<LBOutputPort>(link.a.get());
    output->setName("Zelvo Output");
    input = std::make_shared<LBInputPort>(link.a.get());
    input->setName("Zelvo Input");
    filterAtA = std::make_shared<LBPort>(link.peerB.get(), "Inverter", "Inverter", LBPortTypeFilter);
    output->setDestinations({filterAtA});
    input->setSources({filterAtA});
    filter->setSources({std::make_shared<LBPort>(link.peerA.get(), "Zelvo Output", "Out", LBPortTypeOutput)});
  }
  void TearDown() override {
    output->setDestinations({});
    input->setSources({});
    filter.reset();
  }
  void connectBack() {
    filter->setDestinations({std::make_shared<LBPort>(link.peerA.get(), "Zelvo Input", "In", LBPortTypeInput)});
  }
  // The hub's port on this device as the only destination; 1024 frames
  // processed.
  void sendToTheHubsSpeaker() {
    hub = LBPeer::peerWithDBPeer(link.registryB->addResolvedService(dbtest::service("Linkbus", "127.0.0.1", 9)));
    filter->setDestinations({std::make_shared<LBPort>(hub.get(), "Speaker", "Speaker", LBPortTypeInput)});
    ASSERT_TRUE(LBOutputPortIsConnectedToHubSpeaker(&filter->output()));
    send(1024, 0);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return blocks.load() >= 4; }, 10));
  }
  void send(UInt32 frames, uint64_t first) {
    std::vector<uint8_t> audio = lbtest::wireAudio(first, frames);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, UInt32(audio.size()), audio.data()};
    AudioTimeStamp stamp;
    // Host times run with the frames, as a device's would.
    if (base == 0) base = plat::hostTime();
    stamp.mHostTime = base + plat::secondsToHostTicks(double(first) / 44100);
    stamp.mSampleTime = double(first);
    stamp.mFlags = kAudioTimeStampSampleHostTimeValid;
    ASSERT_TRUE(LBOutputPortSendAudio(output.get(), &list, frames, &stamp, nullptr));
  }
  // What A's input port has of B's output, `frames` frames.
  std::vector<uint8_t> readBack(UInt32 frames) {
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return LBInputPortPeek(input.get(), nullptr) >= frames; }, 10));
    std::vector<uint8_t> audio(size_t(frames) * 4);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, UInt32(audio.size()), audio.data()};
    UInt32 got = frames;
    LBInputPortReceive(input.get(), nullptr, &list, &got, nullptr, nullptr);
    audio.resize(size_t(got) * 4);
    return audio;
  }

  lbtest::Link link{false};
  std::unique_ptr<LBFilterPort> filter;
  std::shared_ptr<LBOutputPort> output;
  std::shared_ptr<LBInputPort> input;
  std::shared_ptr<LBPort> filterAtA;
  std::shared_ptr<LBPeer> hub;
  uint64_t base = 0;
  std::atomic<int> blocks{0};
  std::atomic<UInt32> lastBlock{0};
};

TEST_F(LBFilterPortTest, ProcessesAnotherAppsAudioOnItsWayOnOrPassesItWhenBypassed) {
  EXPECT_EQ(filter->input().numericIdentifier(), filter->numericIdentifier());
  EXPECT_EQ(filter->output().numericIdentifier(), filter->numericIdentifier());
  connectBack();
  UInt32 none = 1;
  LBInputPortReceive(input.get(), nullptr, nullptr, &none, nullptr, nullptr);  // A reads from now on
  send(1024, 0);
  EXPECT_EQ(readBack(1024), lbtest::invertedWireAudio(0, 1024));
  filter->setBypassed(true);
  send(1024, 1024);
  EXPECT_EQ(readBack(1024), lbtest::wireAudio(1024, 1024));
  EXPECT_TRUE(LBFilterPortIsConnected(filter.get()));
}

TEST_F(LBFilterPortTest, RunsTheBlockOnlyOnWholeBlocks) {
  connectBack();
  send(150, 0);
  send(150, 150);  // 300 frames in all: one block of 256, 44 wait
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return blocks.load() >= 1; }, 10));
  EXPECT_EQ(lastBlock.load(), 256u);
  send(468, 300);  // with the 44 that waited, two more blocks
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return blocks.load() >= 3; }, 10));
  EXPECT_EQ(blocks.load(), 3);
}

TEST_F(LBFilterPortTest, PlaysItsOutputHereOnlyWhenTheDestinationsDoNot) {
  // The hub's port on this device as the only destination: the audio is not
  // sent but kept to be played here.
  ASSERT_NO_FATAL_FAILURE(sendToTheHubsSpeaker());
  EXPECT_GT(LBRepairingBufferPeek(&filter->repairingBuffer(), nullptr), 0u);
  std::vector<int16_t> samples(2 * 256);
  bool sound = false;
  for (int i = 0; i < 8 && !sound; ++i) {
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, UInt32(samples.size() * 2), samples.data()};
    LBFilterPortGetOutput(filter.get(), &list, 256, nullptr);
    sound = std::any_of(samples.begin(), samples.end(), [](int16_t s) { return s != 0; });
  }
  EXPECT_TRUE(sound);

  // Destinations that play the audio themselves: silence here.
  connectBack();
  filter->setConnectedDownstreamPortAttributes(LBPortAttributePlaysLiveAudio);
  std::fill(samples.begin(), samples.end(), int16_t(5));
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {2, UInt32(samples.size() * 2), samples.data()};
  LBFilterPortGetOutput(filter.get(), &list, 256, nullptr);
  EXPECT_EQ(std::count(samples.begin(), samples.end(), 0), long(samples.size()));
}

// A request that comes to no frame, played here at another rate: nothing
// is read (the piece of the conversion would be 0 frames long).
TEST_F(LBFilterPortTest, ARequestOfNoFrameGetsNothing) {
  filter->setAudioOutputClientFormat(makeLinearPCMFormat(
      48000, 2, 16, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved));
  ASSERT_NO_FATAL_FAILURE(sendToTheHubsSpeaker());
  struct Case {
    UInt32 frames, bytes;  // asked for, and the room of each buffer
  };
  for (const Case c : {Case{0, 512}, Case{256, 1}}) {
    std::vector<int16_t> left(256, 5), right(256, 5);
    alignas(AudioBufferList) unsigned char storage[audioBufferListSize(2)];
    auto* two = reinterpret_cast<AudioBufferList*>(storage);
    two->mNumberBuffers = 2;
    two->mBuffers[0] = {1, c.bytes, left.data()};
    two->mBuffers[1] = {1, c.bytes, right.data()};
    LBFilterPortGetOutput(filter.get(), two, c.frames, nullptr);
    EXPECT_EQ(two->mBuffers[0].mDataByteSize, 0u) << c.frames << " frames in " << c.bytes << " bytes";
    EXPECT_EQ(std::count(left.begin(), left.end(), 5), 256);
  }
  // A request of some frames plays.
  std::vector<int16_t> left(256), right(256);
  alignas(AudioBufferList) unsigned char storage[audioBufferListSize(2)];
  auto* two = reinterpret_cast<AudioBufferList*>(storage);
  bool sound = false;
  for (int i = 0; i < 8 && !sound; ++i) {
    two->mNumberBuffers = 2;
    two->mBuffers[0] = {1, 512, left.data()};
    two->mBuffers[1] = {1, 512, right.data()};
    LBFilterPortGetOutput(filter.get(), two, 256, nullptr);
    sound = std::any_of(left.begin(), left.end(), [](int16_t s) { return s != 0; });
  }
  EXPECT_TRUE(sound);
}

}  // namespace
