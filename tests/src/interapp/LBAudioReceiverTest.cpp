// The audio receiver, fed packets by hand on the virtual clock; what it
// sends back (retransmission requests, pings, latency reports) goes to the
// source's endpoint, which collects it.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "interapp/LBAudioPacket.h"
#include "interapp/LBAudioReceiver.h"
#include "interapp/LBPort.h"
#include "interapp/LBRealTimeLog.h"
#include "interapp/LBRepairingBuffer.h"
#include "interapp/databus/DBMessage.h"
#include "support/DBTestSupport.h"
#include "support/LBLinkTestSupport.h"
#include "sys/HostTime.h"
#include "testsupport/RealTimeGuard.h"

namespace {

using dbtest::Bytes;

constexpr uint64_t kStart = 10'000'000'000ULL;
const uint32_t kSource = LBPort::numericIdentifierForName("Zelvo Output", LBPortTypeOutput);
const uint32_t kInput = LBPort::numericIdentifierForName("Zelvo Input", LBPortTypeInput);

struct Request {
  uint16_t start, end;
  bool operator==(const Request&) const = default;
};

class LBAudioReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::Clock::useVirtualTime(kStart); }
  void TearDown() override {
    receiver.reset();
    link.reset();
    plat::Clock::useRealTime();
  }

  void make(bool network = false) {
    receiver.reset();
    link = std::make_unique<lbtest::Link>(network);
    source = std::make_shared<LBPort>(link->peerA.get(), "Zelvo Output", "Zelvo Output", LBPortTypeOutput);
    receiver = std::make_unique<LBAudioReceiver>(link->b.get(), kInput);
    receiver->setSource(source);
    markers = 0;
  }

  void deliver(const Bytes& message) { receiver->endpoint(*link->b, message, *link->aAtB); }
  // Packet s carries frames from sample time s × frames on.
  void packet(uint16_t s, uint32_t frames = 256) {
    deliver(lbtest::audioPacket(kSource, kInput, s, 5'000'000'000ULL + uint64_t(s) * 5'000'000, uint64_t(s) * frames,
                                frames));
  }
  // Packet s carrying the n-th 256 frames of its stream.
  void packetAt(uint16_t s, uint64_t n) {
    deliver(lbtest::audioPacket(kSource, kInput, s, 5'000'000'000ULL + n * 5'000'000, n * 256, 256));
  }
  static void advance(double seconds) { plat::Clock::advanceBy(seconds); }
  // Where the audio the live path holds begins and ends, in frames (-1:
  // it holds none).
  std::pair<double, double> liveHeld() {
    AudioTimeStamp stamp{};
    const UInt32 frames = LBAudioReceiverPeekLive(receiver.get(), &stamp);
    if (frames == 0) return {-1, -1};
    return {stamp.mSampleTime, stamp.mSampleTime + frames + LBRepairingBuffer::kReserveFrames};
  }
  double liveEnd() { return liveHeld().second; }

  // Reads up to `frames` frames of the buffered path.
  UInt32 read(UInt32 frames, AudioTimeStamp* stamp = nullptr, std::vector<uint8_t>* audio = nullptr) {
    std::vector<uint8_t> bytes(size_t(frames) * 4);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, UInt32(bytes.size()), bytes.data()};
    UInt32 wanted = frames;
    LBAudioReceiverReceive(receiver.get(), &list, &wanted, stamp, nullptr);
    bytes.resize(list.mBuffers[0].mDataByteSize);
    if (audio) *audio = bytes;
    return list.mBuffers[0].mDataByteSize / 4;
  }
  // The packets the buffered path holds, by their sample times, read out.
  std::vector<uint16_t> readPackets(uint32_t frames = 256) {
    std::vector<uint16_t> sequences;
    AudioTimeStamp stamp;
    std::vector<uint8_t> audio;
    while (read(frames, &stamp, &audio) == frames) {
      sequences.push_back(uint16_t(uint64_t(stamp.mSampleTime) / frames));
      EXPECT_EQ(audio, lbtest::wireAudio(uint64_t(stamp.mSampleTime), frames));
    }
    return sequences;
  }
  // What the receiver sent the source's app so far, once every message
  // sent before has arrived.
  std::vector<Bytes> sentToSource(uint8_t type) {
    const std::vector<uint8_t> marker{1, 3, 99};
    // Behind what the receiver queued for the source.
    DBPeerQueueMessage(link->aAtB, marker.data(), marker.size());
    ++markers;
    for (size_t n = link->atA.messages().size(); lbtest::Link::ofType(link->atA, 99).size() < markers; ++n) {
      if (!link->atA.waitFor(n + 1)) {
        ADD_FAILURE() << "the marker never came";
        break;
      }
    }
    return lbtest::Link::ofType(link->atA, type);
  }
  std::vector<Request> requests() {
    std::vector<Request> found;
    for (const auto& m : sentToSource(LBMessageTypeRetransmissionRequest)) {
      EXPECT_EQ(m.size(), 11u);
      EXPECT_EQ(uint32_t(LBGetLE(&m[3], 4)), kSource);
      found.push_back({uint16_t(LBGetLE(&m[7], 2)), uint16_t(LBGetLE(&m[9], 2))});
    }
    return found;
  }
  std::unique_ptr<lbtest::Link> link;
  std::shared_ptr<LBPort> source;
  std::unique_ptr<LBAudioReceiver> receiver;
  size_t markers = 0;
};

TEST_F(LBAudioReceiverTest, PutsPacketsBackInOrderAndAsksForWhatIsMissing) {
  struct Case {
    std::vector<uint16_t> arrivals;
    std::vector<uint16_t> delivered;
    std::vector<Request> requested;
  };
  const Case cases[] = {
      {{10, 11, 13, 12}, {10, 11, 12, 13}, {{12, 12}}},
      {{65535, 0, 1}, {65535, 0, 1}, {}},        // the wrap is in order
      {{5, 6 + 32768, 6}, {5, 6}, {}},           // half the space ahead of 6 counts as old
      {{10, 11, 10, 12}, {10, 11, 12}, {}},      // a double is old
      {{20, 23, 24, 21, 22}, {20, 21, 22, 23, 24}, {{21, 22}}},
      {{65534, 1, 65535, 0}, {65534, 65535, 0, 1}, {{65535, 0}}},  // a gap across the wrap
  };
  for (const Case& c : cases) {
    make();
    read(1);  // the buffered path runs while it is read
    for (uint16_t s : c.arrivals) packet(s);
    std::vector<uint16_t> delivered;
    for (uint16_t s : readPackets()) delivered.push_back(s);
    EXPECT_EQ(delivered, c.delivered) << ::testing::PrintToString(c.arrivals);
    EXPECT_EQ(requests(), c.requested) << ::testing::PrintToString(c.arrivals);
  }
}

TEST_F(LBAudioReceiverTest, AsksAgainEveryFiftyMillisecondsUntilTheStashIsFullThenGoesOn) {
  make();
  dbtest::LogCapture log;
  read(1);
  packet(10);
  packet(13);
  uint16_t s = 14;
  std::vector<uint16_t> delivered;
  // A packet every 6 ms, read every 0.3 s; 11 and 12 never come again.
  while (log.countContaining("Receiver timed out waiting for retransmission") == 0 && s < 1000) {
    advance(0.006);
    packet(s++);
    if (s % 50 == 0) {
      for (uint16_t got : readPackets()) delivered.push_back(got);
    }
    LBRealTimeLogDrain();
  }
  for (uint16_t got : readPackets()) delivered.push_back(got);
  ASSERT_LT(s, 1000) << "never gave up";
  // The stash holds three seconds: about 500 packets of 1058 bytes.
  EXPECT_GT(s, 480);
  const auto asked = requests();
  ASSERT_FALSE(asked.empty());
  for (const Request& r : asked) EXPECT_EQ(r, (Request{11, 12}));
  const double waited = (s - 14) * 0.006;
  EXPECT_NEAR(double(asked.size()), 1 + waited / 0.054, 8);  // first at once, then each 50 ms (+ one packet)
  ASSERT_GE(delivered.size(), 2u);
  EXPECT_EQ(delivered[0], 10);
  EXPECT_EQ(delivered[1], 13);  // the gap given up, the audio goes on
  for (size_t i = 2; i < delivered.size(); ++i) EXPECT_GT(delivered[i], delivered[i - 1]);
}

TEST_F(LBAudioReceiverTest, TheLivePathFollowsItsSenderWithinAFewPacketsAfterItsNumbersJump) {
  constexpr double kPacketSeconds = 256 / kLBWireSampleRate;
  struct Sent {
    uint16_t sequence;
    uint64_t n;  // which 256 frames of its stream
  };
  std::vector<Sent> posed, resent;
  for (uint16_t k = 0; k < 20; ++k) posed.push_back({uint16_t(31000 + k), 1'000'000u + k});
  for (uint16_t k = 960; k < 1020; ++k) resent.push_back({k, k});
  struct Case {
    const char* what;
    std::vector<Sent> between;  // what came under the sender's name at the jump, at once
    Sent next;                  // the sender's first packet after it
    int within;                 // packets of the sender's after which the live path holds its audio
  };
  // Before the jump the sender sent 1000…1019, frames 1000…1019 × 256.
  const Case cases[] = {
      {"posed packets far ahead, then the sender", posed, {1020, 1020}, 8},
      {"the sender restarted its numbers and its clock", {}, {0, 0}, 8},
      {"the sender jumped more than half the numbers ahead", {}, {uint16_t(1020 + 40000), 1020}, 8},
      {"the sender went back a few numbers", {}, {1010, 1020}, 8},
      {"resent packets in a burst", resent, {1020, 1020}, 0},
  };
  for (const Case& c : cases) {
    make();
    liveEnd();  // the live path runs while it is read
    for (uint16_t k = 0; k < 20; ++k) {
      advance(kPacketSeconds);
      packetAt(uint16_t(1000 + k), 1000 + k);
      liveEnd();
    }
    ASSERT_EQ(liveEnd(), 1020 * 256.0) << c.what;
    for (const Sent& sent : c.between) packetAt(sent.sequence, sent.n);
    int following = -1;
    for (int j = 0; j < 60; ++j) {
      advance(kPacketSeconds);
      packetAt(uint16_t(c.next.sequence + j), c.next.n + uint64_t(j));
      const auto [start, end] = liveHeld();
      const bool holds = end == double(c.next.n + uint64_t(j) + 1) * 256;
      // Old audio taken in would have thrown away what the path held.
      if (c.within == 0) {
        EXPECT_EQ(start, 1000 * 256.0) << c.what;
      }
      if (holds && following < 0) following = j;
      if (following >= 0) {
        EXPECT_TRUE(holds) << c.what << ": lost the sender again at packet " << j;
      }
    }
    EXPECT_GE(following, 0) << c.what << ": never followed";
    EXPECT_LE(following, c.within) << c.what;
  }
}

TEST_F(LBAudioReceiverTest, ASenderThatRestartedIsAskedForItsNextGapAtOnce) {
  make();
  read(1);
  packet(1000);
  packet(1002);  // 1001 is asked for
  ASSERT_EQ(requests(), (std::vector<Request>{{1001, 1001}}));
  // The sender restarted at 0 and never sends 1001: its numbers run old
  // until the buffered path follows them.
  uint16_t s = 0;
  for (; s < LBAudioReceiver::kOldPacketsBeforeResync + 1; ++s) {
    advance(0.001);
    packet(s);
  }
  advance(0.001);
  packet(uint16_t(s + 1));  // a gap in the new numbers
  EXPECT_EQ(requests(), (std::vector<Request>{{1001, 1001}, {s, s}}));
  advance(0.001);
  packet(s);
  const auto delivered = readPackets();
  ASSERT_GE(delivered.size(), 3u);
  EXPECT_EQ(std::vector<uint16_t>(delivered.end() - 3, delivered.end()),
            (std::vector<uint16_t>{uint16_t(s - 1), s, uint16_t(s + 1)}))
      << "the gap in the new numbers was never filled";
}

TEST_F(LBAudioReceiverTest, ARemoteSourcesAudioWaitsForTheClockAndIsShiftedByIt) {
  make(true);
  ASSERT_EQ(link->aAtB->type(), DBPeer::TypeNetwork);
  const auto pings = sentToSource(LBMessageTypePing);
  ASSERT_EQ(pings.size(), 1u);  // at once
  ASSERT_EQ(pings[0].size(), 11u);
  EXPECT_EQ(LBGetLE(&pings[0][3], 8), kStart);
  read(1);
  packet(1);
  EXPECT_EQ(LBAudioReceiverPeek(receiver.get(), nullptr), 0u);
  EXPECT_FALSE(receiver->hasClockOffset());
  // Audio without an answer: the sender was connected after the ping went
  // out, so it is asked again, at most every 0.1 s (not only by the 1 s
  // timer, which does not run here).
  EXPECT_EQ(sentToSource(LBMessageTypePing).size(), 1u);
  advance(0.1);
  packet(2);
  packet(3);
  ASSERT_EQ(sentToSource(LBMessageTypePing).size(), 2u);
  EXPECT_EQ(LBGetLE(&sentToSource(LBMessageTypePing)[1][3], 8), kStart + 100'000'000);

  // Ten pongs, each 2 ms after its ping, the responder's clock 3 s behind.
  UInt32 liveFrames = 0;
  AudioTimeStamp unused;
  liveFrames = LBAudioReceiverPeekLive(receiver.get(), &unused);
  for (int i = 0; i < 10; ++i) {
    const uint64_t pinged = plat::hostTime();
    advance(0.002);
    Bytes pong(1058, 0);
    pong[0] = 1, pong[1] = 3, pong[2] = LBMessageTypePong;
    LBPutLE(&pong[3], pinged, 8);
    LBPutLE(&pong[11], pinged + 1'000'000 - 3'000'000'000ULL, 8);
    deliver(pong);
  }
  ASSERT_TRUE(receiver->hasClockOffset());
  EXPECT_EQ(receiver->clockOffset(), 3'000'000'000LL);
  EXPECT_EQ(LBAudioReceiverGetLatency(receiver.get()), 1'000'000u);
  const auto reports = sentToSource(LBMessageTypeLatencyReport);
  ASSERT_EQ(reports.size(), 10u);
  EXPECT_EQ(reports.back().size(), 7u);
  EXPECT_EQ(LBGetLE(&reports.back()[3], 4), 1'000'000u + uint64_t(double(liveFrames) / 44100 * 1e9));

  packet(4);
  AudioTimeStamp stamp;
  ASSERT_EQ(read(256, &stamp), 256u);
  EXPECT_EQ(stamp.mHostTime, 5'000'000'000ULL + 4 * 5'000'000 + 3'000'000'000ULL);
  EXPECT_EQ(stamp.mSampleTime, 1024);

  // A short pong changes nothing.
  deliver({1, 3, LBMessageTypePong, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(receiver->clockOffset(), 3'000'000'000LL);
}

TEST_F(LBAudioReceiverTest, ReadsOnAcrossPacketsWithTheTimeOfTheFirstFrame) {
  make();
  read(1);
  packet(0, 200);
  packet(1, 200);
  AudioTimeStamp stamp;
  std::vector<uint8_t> audio;
  ASSERT_EQ(read(256, &stamp, &audio), 256u);
  EXPECT_EQ(audio, lbtest::wireAudio(0, 256));
  EXPECT_EQ(stamp.mSampleTime, 0);
  EXPECT_EQ(stamp.mFlags, kAudioTimeStampSampleHostTimeValid);
  EXPECT_EQ(LBAudioReceiverPeek(receiver.get(), &stamp), 144u);
  EXPECT_EQ(stamp.mSampleTime, 256);
  EXPECT_EQ(stamp.mHostTime, 5'005'000'000ULL + uint64_t(56.0 / 44100 * 1e9));
  ASSERT_EQ(read(256, &stamp, &audio), 144u);
  EXPECT_EQ(audio, lbtest::wireAudio(256, 144));
}

TEST_F(LBAudioReceiverTest, AReaderBackAfterThreeSecondsGetsNothingOnceThenFreshAudio) {
  make();
  read(1);
  packet(0);
  advance(3);
  packet(1);  // a silence of 3 s: tracking starts afresh, the reader is stale
  EXPECT_EQ(read(256), 0u);
  packet(2);
  AudioTimeStamp stamp;
  ASSERT_EQ(read(256, &stamp), 256u);
  EXPECT_EQ(stamp.mSampleTime, 512);
}

TEST_F(LBAudioReceiverTest, DropsMalformedAndMisaddressedPackets) {
  const Bytes good = lbtest::audioPacket(kSource, kInput, 0, 1, 0, 16, {{7, {1, 2, 3}}});
  auto with = [&](auto change) {
    Bytes bad = good;
    change(bad);
    return bad;
  };
  const std::pair<const char*, Bytes> cases[] = {
      {"cut audio", Bytes(good.begin(), good.end() - 1)},
      {"audio past the end", with([](Bytes& b) { LBPutLE(&b[kLBAudioLengthOffset], 68, 2); })},
      {"audio not whole frames", with([](Bytes& b) { LBPutLE(&b[kLBAudioLengthOffset], 62, 2); })},
      {"header shorter than its fields", with([](Bytes& b) { b[3] = 20; })},
      {"header past the end", with([](Bytes& b) { b[3] = 250; })},
      {"body offset past the end", with([](Bytes& b) { b[1] = 200; })},
      {"block past the metadata", with([](Bytes& b) { LBPutLE(&b[34 + 5], 9, 2); })},
      {"block header too short", with([](Bytes& b) { b[34] = 3; })},
      {"metadata past the end", with([](Bytes& b) { LBPutLE(&b[kLBAudioMetadataLengthOffset], 300, 2); })},
      {"another source", with([](Bytes& b) { LBPutLE(&b[kLBAudioSourceOffset], kSource + 1, 4); })},
      {"another destination", with([](Bytes& b) { LBPutLE(&b[kLBAudioDestinationOffset], kInput + 1, 4); })},
      {"shorter than an audio header", Bytes(good.begin(), good.begin() + 33)},
  };
  for (const auto& [what, bytes] : cases) {
    make();
    read(1);
    deliver(bytes);
    EXPECT_EQ(LBAudioReceiverPeek(receiver.get(), nullptr), 0u) << what;
  }
  make();
  read(1);
  deliver(good);
  EXPECT_EQ(LBAudioReceiverPeek(receiver.get(), nullptr), 16u);
}

TEST_F(LBAudioReceiverTest, HandsOnMetadataWithItsSourceAndSequenceByte) {
  make();
  read(1);
  deliver(lbtest::audioPacket(kSource, kInput, 0x1234, 1, 0, 8, {{7, {1, 2, 3}}, {9, {}}, {11, {4, 5}}}));
  alignas(LBMetadataBlockList) unsigned char storage[LBMetadataBlockListSize(2)];
  auto* metadata = reinterpret_cast<LBMetadataBlockList*>(storage);
  metadata->numberOfBlocks = 2;
  metadata->dataArea = nullptr;
  UInt32 frames = 8;
  LBAudioReceiverReceive(receiver.get(), nullptr, &frames, nullptr, metadata);
  ASSERT_EQ(metadata->numberOfBlocks, 2);  // the slots there are
  EXPECT_EQ(metadata->dataAreaSize, LBAudioReceiver::kScratchMetadataLength);
  EXPECT_EQ(metadata->blocks[0].sourcePort, source.get());
  EXPECT_EQ(metadata->blocks[0].sequenceTag, 0x34);
  EXPECT_EQ(metadata->blocks[0].identifier, 7u);
  ASSERT_EQ(metadata->blocks[0].length, 3);
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(metadata->blocks[0].data), static_cast<uint8_t*>(metadata->blocks[0].data) + 3),
            (Bytes{1, 2, 3}));
  EXPECT_EQ(metadata->blocks[1].identifier, 9u);
  EXPECT_EQ(metadata->blocks[1].length, 0);
}

TEST_F(LBAudioReceiverTest, TheLivePathPlaysWhatArrivesAndTheReadersNeitherLockNorAllocate) {
  make();
  AudioTimeStamp stamp;
  read(1);
  LBAudioReceiverPeekLive(receiver.get(), &stamp);  // the live path runs while it is read
  for (uint16_t s = 0; s < 8; ++s) packet(s);
  std::vector<uint8_t> bytes(512 * 4);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {2, UInt32(bytes.size()), bytes.data()};
  UInt32 frames = 512;
  testsupport::RealTimeGuard guard;
  EXPECT_GT(LBAudioReceiverPeekLive(receiver.get(), &stamp), 0u);
  LBAudioReceiverSetLivePriming(receiver.get(), false);
  LBAudioReceiverReceiveLive(receiver.get(), &list, &frames, &stamp);
  EXPECT_TRUE(LBAudioReceiverIsReceiving(receiver.get()));
  EXPECT_FALSE(LBAudioReceiverIsIdle(receiver.get()));
  LBAudioReceiverGetLatency(receiver.get());
  EXPECT_EQ(LBAudioReceiverPeek(receiver.get(), &stamp), 8 * 256u);
  UInt32 wanted = 256;
  list.mBuffers[0].mDataByteSize = UInt32(bytes.size());
  LBAudioReceiverReceive(receiver.get(), &list, &wanted, &stamp, nullptr);
  guard.disarm();
  EXPECT_EQ(guard.counts().allocations, 0u);
  EXPECT_EQ(guard.counts().frees, 0u);
  EXPECT_EQ(guard.counts().locks, 0u);
  EXPECT_EQ(frames, 512u);
  // The live audio is the packets' audio from some point on.
  EXPECT_NE(std::count(bytes.begin(), bytes.end(), 0), long(bytes.size()));
  advance(0.6);
  EXPECT_TRUE(LBAudioReceiverIsIdle(receiver.get()));
  EXPECT_EQ(LBAudioReceiverPeek(nullptr, nullptr), 0u);
}

}  // namespace
