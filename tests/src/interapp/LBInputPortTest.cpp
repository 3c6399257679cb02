// The input port, fed by an output port of a second Data Bus endpoint of
// this program.

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "interapp/LBAudioPacket.h"
#include "interapp/LBInputPort.h"
#include "interapp/LBOutputPort.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPort.h"
#include "interapp/LBRealTimeLog.h"
#include "support/DBTestSupport.h"
#include "support/LBLinkTestSupport.h"
#include "sys/HostTime.h"
#include "testsupport/RealTimeGuard.h"
#include "testsupport/RunLoopWait.h"

namespace {

using dbtest::Bytes;

// Every change of an input port's sources, as its notifications tell them.
class SourceLog {
 public:
  // One observer is registered for each of the two names. The callbacks capture this and append to
  // events, so the log must stay where it is until its destructor has removed them.
  SourceLog() {
    for (const char* name : {LBInputPortPortAddedNotification, LBInputPortPortRemovedNotification}) {
      tokens_.push_back(plat::NotificationCenter::defaultCenter().addObserverForName(
          name, nullptr, [this, name](const plat::Notification& note) {
            // The cast throws if a notification carries anything but a shared_ptr<LBPort>, so the
            // payload's type is checked along the way.
            auto port = std::any_cast<std::shared_ptr<LBPort>>(note.objects);
            // This compares pointers, not text; name holds the pointer taken from the list above.
            // An added port "S3b" is logged as "+S3b", a removed "S3" as "-S3".
            events.push_back(std::string(name == LBInputPortPortAddedNotification ? "+" : "-") +
                             port->name().value_or(""));
          }));
    }
  }
  ~SourceLog() {
    for (auto token : tokens_) plat::NotificationCenter::defaultCenter().removeObserver(token);
  }
  std::vector<std::string> events;

 private:
  std::vector<plat::NotificationCenter::Token> tokens_;
};

class LBInputPortTest : public ::testing::Test {
 protected:
  std::shared_ptr<LBPort> other(const std::string& name) {
    // Each call makes a new port object on A's peer, with the one string used for both of its
    // texts.
    return std::make_shared<LBPort>(link.peerA.get(), name, name, LBPortTypeOutput);
  }
  // Sends `frames` frames of the wire signal from A's output port.
  void send(UInt32 frames, uint64_t first, const LBMetadataBlockList* metadata = nullptr) {
    // The frame number in first sets both the signal's position and the sample time, so
    // consecutive sends join up: send(256, 0) followed by send(768, 256) gives frames 0 to 1023
    // without a gap.
    std::vector<uint8_t> audio = lbtest::wireAudio(first, frames);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, UInt32(audio.size()), audio.data()};
    AudioTimeStamp stamp;
    stamp.mHostTime = plat::hostTime();
    stamp.mSampleTime = double(first);
    stamp.mFlags = kAudioTimeStampSampleHostTimeValid;
    ASSERT_TRUE(LBOutputPortSendAudio(output.get(), &list, frames, &stamp, metadata));
  }

  // Members are built in this order and destroyed in reverse: the ports are made on the link and
  // must go before it, and the references below are just short names for members of ports.
  lbtest::Link link{false};
  lbtest::LinkPorts ports{link};
  std::shared_ptr<LBInputPort>& input = ports.input;
  std::shared_ptr<LBOutputPort>& output = ports.output;
  std::shared_ptr<LBPort>&sourceAtB = ports.sourceAtB, &inputAtA = ports.inputAtA;
};

// Each step changes the list in one way and looks at three things: the notifications, the list
// itself and whether an unchanged source keeps its receiver object.
TEST_F(LBInputPortTest, TakesUpToTenSourcesAndTellsOfEachChange) {
  SourceLog log;
  dbtest::LogCapture lines;
  std::vector<std::shared_ptr<LBPort>> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(other("S" + std::to_string(i)));
  input->setSources(ten);
  EXPECT_EQ(log.events.size(), 10u);
  EXPECT_TRUE(LBInputPortIsConnected(input.get()));
  LBAudioReceiver* first = input->receiverForSource(*ten[0]);
  ASSERT_NE(first, nullptr);

  auto eleven = ten;
  eleven.push_back(other("S10"));
  // A list that is too long is refused whole, not cut to its first ten: the sources afterwards are
  // the old list and the log has a single line.
  input->setSources(eleven);
  EXPECT_EQ(lines.countContaining("Tried to add more than 10 sources"), 1u);
  EXPECT_EQ(input->sources(), ten);

  log.events.clear();
  input->setSources(ten);  // the same: nothing happens
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(input->receiverForSource(*ten[0]), first);

  auto replaced = ten;
  replaced[3] = other("S3b");
  input->setSources(replaced);
  // Only the entry that differs is touched, and the removal is told before the addition. The
  // receiver of S0 is the same object as before, so its stream is not started anew.
  EXPECT_EQ(log.events, (std::vector<std::string>{"-S3", "+S3b"}));
  EXPECT_EQ(input->receiverForSource(*ten[0]), first);
  EXPECT_EQ(input->receiverForSource(*ten[3]), nullptr);

  input->setSources({});
  EXPECT_FALSE(LBInputPortIsConnected(input.get()));
  // The log was cleared before the replacement, so it holds that step's two events and the ten
  // removals of this one.
  EXPECT_EQ(log.events.size(), 2u + 10u);
}

// The port is given B's own peer, so a source on that same peer counts as this program's own
// output.
TEST_F(LBInputPortTest, AnOwnOutputAsSourceIsConnectedToSelfAndMutedLive) {
  auto self = LBPeer::peerWithDBPeer(link.b->selfPeer());
  input->setPeer(self.get());
  auto own = std::make_shared<LBPort>(self.get(), "Zelvo Output", "Zelvo Output", LBPortTypeOutput);
  int told = 0;
  // The observer runs on a change of the state, once when it becomes true and once when it becomes
  // false, which makes told 1 and then 2.
  const uint64_t token = input->addConnectedToSelfObserver([&] { ++told; });
  input->setSources({own});
  EXPECT_TRUE(input->connectedToSelf());
  EXPECT_EQ(told, 1);
  // The samples start at 77 so that a zero can only have been written by the read. 128 stereo
  // frames would cover 256 of the 512 samples; the other 256 must be cleared as well.
  std::vector<int16_t> samples(512, 77);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {2, UInt32(samples.size() * 2), samples.data()};
  LBInputPortReceiveLive(input.get(), &list, 128, nullptr);  // fewer frames than room: all of it zeroed
  EXPECT_EQ(std::count(samples.begin(), samples.end(), 0), 512);
  input->setSources({});
  EXPECT_FALSE(input->connectedToSelf());
  EXPECT_EQ(told, 2);
  // The observer refers to the local told, and the port was given a plain pointer to self. The
  // fixture's port outlives both, so they are detached here.
  input->removeConnectedToSelfObserver(token);
  input->setPeer(nullptr);
}

TEST_F(LBInputPortTest, WithoutSourcesOrWithZeroFramesNothingIsRead) {
  std::vector<int16_t> samples(512, 77);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {2, 1024, samples.data()};
  AudioTimeStamp stamp;
  stamp.mSampleTime = 5;
  UInt32 frames = 256;
  // With no source the frame count comes back as 0, and everything else the caller passed keeps
  // its value: byte size, time stamp and samples.
  LBInputPortReceive(input.get(), nullptr, &list, &frames, &stamp, nullptr);
  EXPECT_EQ(frames, 0u);
  EXPECT_EQ(list.mBuffers[0].mDataByteSize, 1024u);
  EXPECT_EQ(stamp.mSampleTime, 5);
  EXPECT_EQ(std::count(samples.begin(), samples.end(), 77), 512);

  // A request of no frame, in a format the port converts to, reads nothing
  // on every path (its chunk would be 0 frames long).
  input->setSources({sourceAtB});
  // This differs from the wire audio in rate and in layout: 48000 Hz, and one buffer per channel
  // instead of one interleaved buffer.
  input->setClientFormat(makeLinearPCMFormat(48000, 2, 16, kAudioFormatFlagIsSignedInteger |
                                                               kAudioFormatFlagIsPacked |
                                                               kAudioFormatFlagIsNonInterleaved));
  std::vector<int16_t> left(256), right(256);
  // AudioBufferList declares room for one buffer only, so a list of two is laid over aligned bytes
  // of the computed size.
  alignas(AudioBufferList) unsigned char storage[audioBufferListSize(2)];
  auto* two = reinterpret_cast<AudioBufferList*>(storage);
  two->mNumberBuffers = 2;
  // 256 samples of 16 bits make the 512 bytes stated for each channel.
  two->mBuffers[0] = {1, 512, left.data()};
  two->mBuffers[1] = {1, 512, right.data()};
  frames = 0;
  LBInputPortReceive(input.get(), nullptr, two, &frames, nullptr, nullptr);
  EXPECT_EQ(frames, 0u);
  // The live path has no frame count to hand back, so its result is read from the byte size, which
  // must be 0.
  LBInputPortReceiveLive(input.get(), two, 0, nullptr);
  EXPECT_EQ(two->mBuffers[0].mDataByteSize, 0u);
}

// Pieces of a converting read: at most 512 wire frames, none under 64 left
// over where avoidable, none at all for a request of no frame.
TEST(LBConversionChunkTest, CutsAReadIntoPiecesTheConverterTakesWhole) {
  // frames counts frames of the client's rate and ratio is the client's rate over the wire's, so a
  // piece takes up frames / ratio wire frames. The result is the length of the next piece, in
  // client frames.
  struct Case {
    uint32_t frames;
    double ratio;
    uint32_t piece;
  };
  const double to48k = 48000.0 / 44100, to8k = 8000.0 / 44100;
  // At 48 kHz, 512 / 1.088 is about 470.4 wire frames, which fits the limit of 512. At ratio 1,
  // 560 frames cut at 512 would leave 48, under 64, so 64 are kept back and 496 taken. A single
  // frame cannot avoid being small and is taken as it is, and a ratio of 0 gives a piece of 0.
  for (const Case c : {
           Case{512, to48k, 512},   // 471 wire frames, in one piece
           Case{2048, 1.0, 512},    // four pieces
           Case{560, 1.0, 496},     // not 512 and 48: 496 and 64
           Case{1, to48k, 1},
           Case{1, to8k, 1},
           Case{0, to48k, 0},       // no frame: nothing read
           Case{0, 1.0, 0},
           Case{256, 0.0, 0},
       }) {
    EXPECT_EQ(LBConversionChunk(c.frames, c.ratio), c.piece) << c.frames << " frames at " << c.ratio;
  }
}

TEST_F(LBInputPortTest, DeliversAnotherAppsAudioMixedWithItsMetadata) {
  input->setSources({sourceAtB});
  output->setDestinations({inputAtA});
  // The buffered path keeps audio only while it is read.
  UInt32 frames = 1;
  LBInputPortReceive(input.get(), nullptr, nullptr, &frames, nullptr, nullptr);
  // Six blocks go with the first packet; the reader has room for four.
  std::vector<uint8_t> data{1, 2, 3, 4, 5, 6};
  // The list type is followed by a variable number of blocks, so storage for six is reserved as
  // aligned bytes.
  alignas(LBMetadataBlockList) unsigned char sent[LBMetadataBlockListSize(6)];
  auto* blocks = reinterpret_cast<LBMetadataBlockList*>(sent);
  blocks->numberOfBlocks = 6;
  // Block i has identifier 100 + i and i + 1 bytes, all taken from the start of data. The
  // differing lengths let the reader's side show a wrong offset or order.
  for (int i = 0; i < 6; ++i) blocks->blocks[i] = {nullptr, 0, uint32_t(100 + i), uint16_t(i + 1), data.data()};
  send(256, 0, blocks);
  send(768, 256);
  // The packets arrive while the main loop runs. The wait is for all 256 + 768 = 1024 frames, as
  // an earlier read could come back short.
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return LBInputPortPeek(input.get(), nullptr) >= 1024; }, 10));

  std::vector<uint8_t> audio(1024 * 4);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {2, UInt32(audio.size()), audio.data()};
  alignas(LBMetadataBlockList) unsigned char storage[LBMetadataBlockListSize(4)];
  auto* metadata = reinterpret_cast<LBMetadataBlockList*>(storage);
  // On the way in this is the number of blocks the caller has room for; on the way out it is the
  // number filled in.
  metadata->numberOfBlocks = 4;
  metadata->dataArea = nullptr;
  AudioTimeStamp stamp;
  frames = 1024;
  // Only the read stands under the guard. The checks come after disarm, so that what they allocate
  // themselves is not counted.
  testsupport::RealTimeGuard guard;
  LBInputPortReceive(input.get(), nullptr, &list, &frames, &stamp, metadata);
  guard.disarm();
  EXPECT_EQ(guard.counts().allocations, 0u);
  EXPECT_EQ(guard.counts().locks, 0u);
  ASSERT_EQ(frames, 1024u);
  EXPECT_EQ(audio, lbtest::wireAudio(0, 1024));
  EXPECT_EQ(stamp.mSampleTime, 0);
  ASSERT_EQ(metadata->numberOfBlocks, 4);
  auto* area = static_cast<uint8_t*>(metadata->dataArea);
  // The four blocks are 1, 2, 3 and 4 bytes long, so their data must start at offsets 0, 1, 3 and
  // 6 of the common area.
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(metadata->blocks[i].identifier, uint32_t(100 + i));
    EXPECT_EQ(metadata->blocks[i].sourcePort, sourceAtB.get());
    EXPECT_EQ(metadata->blocks[i].data, area + at);  // back to back
    at += metadata->blocks[i].length;
  }
}

TEST_F(LBInputPortTest, LiveReadsSetTheLiveModeBitAndNeitherLockNorAllocate) {
  input->setSources({sourceAtB});
  output->setDestinations({inputAtA});
  std::vector<int16_t> samples(2 * 512);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {2, UInt32(samples.size() * 2), samples.data()};
  AudioTimeStamp stamp;
  // This first live read comes before the guard and before any packet, so whatever a first read
  // sets up is not counted against the reads below.
  LBInputPortReceiveLive(input.get(), &list, 512, &stamp);
  // Eight packets of 256 frames make 2048, as many as the four guarded reads of 512 ask for.
  for (int i = 0; i < 8; ++i) send(256, uint64_t(i) * 256);
  testsupport::RealTimeGuard guard;
  for (int i = 0; i < 4; ++i) {
    // A read may leave a smaller byte size behind, so the full room is given again each time.
    list.mBuffers[0].mDataByteSize = UInt32(samples.size() * 2);
    LBInputPortReceiveLive(input.get(), &list, 512, &stamp);
  }
  guard.disarm();
  EXPECT_EQ(guard.counts().allocations, 0u);
  EXPECT_EQ(guard.counts().locks, 0u);
  // The attribute bit is looked at after this call, which is made outside the guard and not from
  // the reading path.
  input->checkLiveModeAndUpdateAttributes();
  EXPECT_TRUE(input->attributes() & LBPortAttributeReceivingLive);
}

// Failed audio calls of the input ports: nine lines of a burst, then a
// notice and every hundredth, until a pause of more than 2 s.
TEST(LBInputPortCheckResultTest, LimitsTheStatusLinesOfABurstOfFailures) {
  // The limit depends on the time between failures, so the clock is driven by hand and the test
  // needs no real waiting.
  plat::Clock::useVirtualTime(50'000'000'000ULL);
  LBRealTimeLogDrain();  // lines of earlier tests
  dbtest::LogCapture lines;
  EXPECT_TRUE(LBInputPortCheckResult(0, "AudioConverterNew", "LBInputPort.cpp", 7));
  // Each failure is 0.01 s after the one before. The log is drained every time so that its lines
  // reach the capture before they are counted.
  const auto fail = [](int times) {
    for (int i = 0; i < times; ++i) {
      EXPECT_FALSE(LBInputPortCheckResult(-50, "AudioConverterNew", "LBInputPort.cpp", 7));
      plat::Clock::advanceBy(0.01);
      LBRealTimeLogDrain();
    }
  };
  // The status is written twice, as a signed number and as 32-bit hexadecimal: -50 is FFFFFFCE.
  const std::string line = "LBInputPort.cpp:7: AudioConverterNew result -50 FFFFFFCE";
  fail(9);
  EXPECT_EQ(lines.countContaining(line), 9u);
  EXPECT_EQ(lines.countContaining("Suppressing some messages"), 0u);
  // The tenth failure brings the notice in place of its own line, so the count of status lines
  // stays at nine.
  fail(1);
  EXPECT_EQ(lines.countContaining(line), 9u);
  EXPECT_EQ(lines.countContaining("Suppressing some messages"), 1u);
  // This takes the burst to 200 failures. Its lines are the first nine, the 100th and the 200th,
  // eleven in all. The burst has lasted about 2 s by now but goes on, because what ends it is a
  // pause between failures, not its length.
  fail(190);  // the 100th and the 200th
  EXPECT_EQ(lines.countContaining(line), 11u);
  plat::Clock::advanceBy(2.1);
  // After a pause of 2.1 s the count begins again, so this failure is written at once and no
  // second notice appears.
  fail(1);  // a new burst
  EXPECT_EQ(lines.countContaining(line), 12u);
  EXPECT_EQ(lines.countContaining("Suppressing some messages"), 1u);
  // The clock is shared by the whole program, so tests that run later need real time back.
  plat::Clock::useRealTime();
}

}  // namespace
