// The output port and its transmission thread, sending to a second Data Bus
// endpoint of this program that collects what arrives.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "interapp/LBAudioPacket.h"
#include "interapp/LBOutputPort.h"
#include "interapp/LBOutputPortTransmissionThread.h"
#include "interapp/LBPort.h"
#include "interapp/LBRealTimeLog.h"
#include "interapp/databus/DBMessage.h"
#include "support/DBTestSupport.h"
#include "support/LBLinkTestSupport.h"
#include "sys/HostTime.h"
#include "testsupport/RealTimeGuard.h"

namespace {

using dbtest::Bytes;

// Each test hands audio to an output port and checks, byte by byte, the messages that arrive at
// the other end of a link held by the fixture. Audio goes from the send call through the port's
// queue and transmission thread to endpoint B, whose inbox grows over the whole test, so expected
// counts include earlier messages. Control messages go the other way: B sends pings, latency
// reports and retransmission requests, and a ping's pong marks the point where those sent before
// it have been handled. A destination must be set before anything is transmitted, and clearing the
// destinations ends the thread. The last tests build their own port or a bare thread for a full
// queue, invalid input and the hub speaker.
constexpr uint64_t kStartTicks = 5'000'000'000ULL;

// Non-interleaved, so each channel comes in a buffer of its own, at 4 bytes a frame per buffer.
AudioStreamBasicDescription floatStereo(double rate) {
  return makeLinearPCMFormat(rate, 2, 32, kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved);
}

// Reads little-endian and doesn't check the length, so callers assert the number of packets or
// their size first. A 3-byte read at 0 takes in the whole message header with the type on top:
// bytes 01 03 0A read as 0x0A0301.
uint32_t get(const Bytes& message, size_t at, int bytes) { return uint32_t(LBGetLE(&message[at], bytes)); }
uint64_t get64(const Bytes& message, size_t at) { return LBGetLE(&message[at], 8); }

// Connects a port on side A with an input port that belongs to peer B, so what is sent to that
// input turns up in link.atB.
class LBOutputPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = std::make_shared<LBOutputPort>(link.a.get());
    port->setName("Zelvo Output");
    port->setTitle("Zelvo Output");
    input = std::make_shared<LBPort>(link.peerB.get(), "Zelvo Input", "Zelvo Input", LBPortTypeInput);
  }
  // Disconnects while the link still exists, so the transmission thread is gone before the members
  // it sends through are destroyed.
  void TearDown() override { port->setDestinations({}); }

  // Sends `frames` frames of the wire test signal from stream frame
  // `first`, in the wire format.
  bool sendWire(UInt32 frames, uint64_t first, uint64_t hostTicks = kStartTicks) {
    std::vector<uint8_t> audio = lbtest::wireAudio(first, frames);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    // One interleaved buffer of two channels. Its byte size comes from the generated audio, 4
    // bytes a frame, so it agrees with the frame count passed to the send call.
    list.mBuffers[0] = {2, UInt32(audio.size()), audio.data()};
    AudioTimeStamp stamp;
    stamp.mHostTime = hostTicks;
    stamp.mSampleTime = double(first);
    stamp.mFlags = kAudioTimeStampSampleHostTimeValid;
    return LBOutputPortSendAudio(port.get(), &list, frames, &stamp, nullptr);
  }

  // Waits for `count` messages in all at B; its audio packets.
  std::vector<Bytes> audioAtB(size_t count) {
    // The count covers messages of every type since the link was made, while the result holds only
    // audio. After one pong and 20 audio packets the caller has to ask for 21. On a timeout the
    // test goes on with what did arrive, so callers check the size before indexing.
    EXPECT_TRUE(link.atB.waitFor(count)) << "only " << link.atB.messages().size() << " of " << count;
    return lbtest::Link::ofType(link.atB, LBMessageTypeAudio);
  }

  // A message from B to the port's app.
  void fromB(std::vector<uint8_t> message) { DBPeerSendMessage(link.aAtB.get(), message.data(), message.size()); }
  void ping(uint64_t time) {
    // 3 header bytes and an 8-byte time make 11; the second byte is the offset at which the body
    // starts.
    std::vector<uint8_t> message(11);
    message[0] = 1, message[1] = 3, message[2] = LBMessageTypePing;
    LBPutLE(&message[3], time, 8);
    fromB(message);
  }
  // Pings and waits for the pong: every message B sent before has been handled.
  Bytes roundTrip() {
    // Taken before the ping goes out, so a pong from an earlier round trip is never mistaken for
    // this one.
    const size_t before = link.atB.messages().size();
    ping(42);
    // Looks at one new message at a time, since resent audio may arrive ahead of the pong. With 5
    // messages before, it waits for the 6th and reads index 5, then for the 7th, until a pong
    // turns up or a wait times out.
    for (size_t seen = before + 1; link.atB.waitFor(seen); ++seen) {
      const auto messages = link.atB.messages();
      if (messages[seen - 1].data[2] == LBMessageTypePong) return messages[seen - 1].data;
    }
    ADD_FAILURE() << "no pong";
    return {};
  }

  // Declared first and so destroyed last: the ports below are built on raw pointers to its peers.
  lbtest::Link link{true};
  std::shared_ptr<LBOutputPort> port;
  std::shared_ptr<LBPort> input;
};

TEST_F(LBOutputPortTest, CutsAudioIntoStampedPacketsOfAtMost256Frames) {
  struct Case {
    UInt32 frames;
    std::vector<UInt32> packets;
  };
  // The sizes fit an even split over as few packets as 256 frames each allow, rounded down, with
  // the rest sent on its own. 471 frames need two packets, 471 / 2 gives 235, and 1 frame is left
  // over.
  const Case cases[] = {{1024, {256, 256, 256, 256}}, {471, {235, 235, 1}}, {100, {100}}};
  const uint32_t source = LBPort::numericIdentifierForName("Zelvo Output", LBPortTypeOutput);
  // B keeps the packets of earlier cases, so this case's packets start at this index.
  size_t seen = 0;
  for (const Case& c : cases) {
    // Each connection starts a fresh thread: numbers and sample times from 0.
    port->setDestinations({input});
    ASSERT_TRUE(sendWire(c.frames, 0));
    const auto packets = audioAtB(seen + c.packets.size());
    ASSERT_EQ(packets.size(), seen + c.packets.size()) << c.frames;
    uint64_t sampleTime = 0;
    double hostTicks = double(kStartTicks);
    for (size_t k = 0; k < c.packets.size(); ++k) {
      const Bytes& packet = packets[seen + k];
      const UInt32 frames = c.packets[k];
      SCOPED_TRACE(testing::Message() << c.frames << " frames, packet " << k);
      // 34 bytes of header, then 4 bytes a frame for two 16-bit channels.
      ASSERT_EQ(packet.size(), 34 + 4 * frames);
      EXPECT_EQ(get(packet, 0, 3), 0x000301u);  // version 1, body at 3, type 0
      // Length of the audio header counted from this byte: 3 + 31 = 34, where the samples begin.
      EXPECT_EQ(packet[3], 31);
      EXPECT_EQ(get(packet, kLBAudioSourceOffset, 4), source);
      EXPECT_EQ(get(packet, kLBAudioDestinationOffset, 4), input->numericIdentifier());
      EXPECT_EQ(get(packet, kLBAudioSequenceOffset, 2), k);
      EXPECT_EQ(get64(packet, kLBAudioHostTimeOffset), uint64_t(hostTicks));
      EXPECT_EQ(get64(packet, kLBAudioSampleTimeOffset), sampleTime);
      EXPECT_EQ(get(packet, kLBAudioMetadataLengthOffset, 2), 0u);
      EXPECT_EQ(get(packet, kLBAudioLengthOffset, 2), 4 * frames);
      EXPECT_EQ(Bytes(packet.begin() + 34, packet.end()), lbtest::wireAudio(sampleTime, frames));
      sampleTime += frames;
      // The fraction is dropped after each packet, not once at the end. 256 frames last
      // 5,804,988.66 ticks, so the second packet is at 5,005,804,988 and the third at
      // 5,011,609,976; adding up unrounded times would give ...977 and fail the exact comparison.
      hostTicks = std::trunc(double(frames) / 44100 * 1e9 + hostTicks);
    }
    seen += c.packets.size();
    port->setDestinations({});
  }
}

TEST_F(LBOutputPortTest, ConvertsTheEnginesFloatAudioToTheWireFormat) {
  // Same rate: values exactly; 48 kHz: 256-frame chunks of at most 235 wire frames.
  port->setClientFormat(floatStereo(44100));
  port->setDestinations({input});
  std::vector<float> left(300), right(300);
  for (size_t i = 0; i < left.size(); ++i) {
    // Dividing a 16-bit sample by a power of two is exact in a float, so the conversion back can
    // be compared byte for byte.
    left[i] = float(lbtest::wireSample(i, 0)) / 32768.0f;
    right[i] = float(lbtest::wireSample(i, 1)) / 32768.0f;
  }
  // AudioBufferList declares room for a single buffer, so a list of two needs larger storage with
  // the same alignment.
  alignas(AudioBufferList) unsigned char storage[audioBufferListSize(2)];
  auto* list = reinterpret_cast<AudioBufferList*>(storage);
  list->mNumberBuffers = 2;
  list->mBuffers[0] = {1, UInt32(left.size() * 4), left.data()};
  list->mBuffers[1] = {1, UInt32(right.size() * 4), right.data()};
  AudioTimeStamp stamp;
  stamp.mHostTime = kStartTicks;
  stamp.mFlags = kAudioTimeStampHostTimeValid;
  ASSERT_TRUE(LBOutputPortSendAudio(port.get(), list, 300, &stamp, nullptr));
  auto packets = audioAtB(2);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(Bytes(packets[0].begin() + 34, packets[0].end()), lbtest::wireAudio(0, 150));
  EXPECT_EQ(Bytes(packets[1].begin() + 34, packets[1].end()), lbtest::wireAudio(150, 150));

  port->setDestinations({});
  port->setClientFormat(floatStereo(48000));
  port->setDestinations({input});
  std::vector<float> tone(512);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = float(0.5 * std::sin(2 * M_PI * 440 * double(i) / 48000));
  list->mBuffers[0] = {1, 512 * 4, tone.data()};
  list->mBuffers[1] = {1, 512 * 4, tone.data()};
  // The resampler holds some input back at first: four sends, eight packets.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(LBOutputPortSendAudio(port.get(), list, 512, &stamp, nullptr));
  // The 2 packets from the first part plus 2 for each of the four 512-frame sends.
  packets = audioAtB(10);
  ASSERT_EQ(packets.size(), 10u);
  uint64_t sampleTime = 0;
  for (size_t k = 2; k < 10; ++k) {
    const uint32_t bytes = get(packets[k], kLBAudioLengthOffset, 2);
    // 256 frames at 48 kHz last as long as 235.2 at 44.1 kHz, so a packet holds at most 235 whole
    // frames, 940 bytes.
    EXPECT_LE(bytes, 940u);
    EXPECT_EQ(packets[k].size(), 34 + bytes);
    // Sample times count wire frames actually sent, not frames put in: each packet starts where
    // the one before it ended, however many frames the resampler gave.
    EXPECT_EQ(get64(packets[k], kLBAudioSampleTimeOffset), sampleTime);
    sampleTime += bytes / 4;
  }
  // 2048 frames at 48 kHz come to about 1881 on the wire, so the bound leaves ample room for what
  // is held back.
  EXPECT_GT(sampleTime, 512u);  // less than went in by what the resampler holds
}

TEST_F(LBOutputPortTest, EachDestinationGetsThePacketWithItsOwnIdentifier) {
  // On the same peer as the first input, so both copies arrive in one inbox, in the order of the
  // destinations.
  auto second = std::make_shared<LBPort>(link.peerB.get(), "Other Input", "Other", LBPortTypeInput);
  port->setDestinations({input, second});
  ASSERT_TRUE(sendWire(256, 0));
  const auto packets = audioAtB(2);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(get(packets[0], 8, 4), input->numericIdentifier());
  EXPECT_EQ(get(packets[1], 8, 4), second->numericIdentifier());
  Bytes first = packets[0], other = packets[1];
  // With the destination identifier in bytes 8 to 11 blanked, the copies must be equal, so they
  // also share one sequence number and one host time.
  std::fill(first.begin() + 8, first.begin() + 12, 0);
  std::fill(other.begin() + 8, other.begin() + 12, 0);
  EXPECT_EQ(first, other);
}

TEST_F(LBOutputPortTest, AnswersPingsWithPongsOfAudioPacketSizeAndAveragesLatencyReports) {
  port->setDestinations({input});
  const Bytes pong = roundTrip();
  ASSERT_EQ(pong.size(), 1024u);  // the average before any packet
  EXPECT_EQ(get(pong, 0, 3), 0x0A0301u);
  EXPECT_EQ(get64(pong, 3), 42u);
  EXPECT_LE(get64(pong, 11), plat::hostTime());
  // The header and two 8-byte times fill 19 bytes; the rest is zero padding that brings the pong
  // up to the size of an average audio packet.
  EXPECT_EQ(std::count(pong.begin() + 19, pong.end(), 0), long(pong.size() - 19));

  for (int i = 0; i < 20; ++i) ASSERT_TRUE(sendWire(256, uint64_t(i) * 256));
  audioAtB(1 + 20);
  const Bytes later = roundTrip();
  EXPECT_EQ(int32_t(later.size()), port->transmissionThread()->averagePacketSize());
  // Full packets are 34 + 1024 = 1058 bytes. The average starts at 1024 and only has to have moved
  // most of the way there.
  EXPECT_GE(later.size(), 1050u);

  auto report = [&](uint32_t nanoseconds) {
    std::vector<uint8_t> message{1, 3, LBMessageTypeLatencyReport, 0, 0, 0, 0};
    LBPutLE(&message[3], nanoseconds, 4);
    fromB(message);
  };
  report(2'000'000);
  // Reports get no answer of their own, so the round trip is what ensures the report has been
  // counted before the average is read.
  roundTrip();
  EXPECT_DOUBLE_EQ(port->averageLatency(), 0.002);  // the first report counts at once
  for (int i = 0; i < 13; ++i) report(4'000'000);
  roundTrip();
  EXPECT_DOUBLE_EQ(port->averageLatency(), 0.002);  // 14 reports: too few to move it
  report(4'000'000);
  roundTrip();
  // The 15th report makes the average move: (2 + 14 * 4) / 15 ms, about 3.87 ms. The port gives it
  // in seconds, though reports carry nanoseconds.
  EXPECT_NEAR(port->averageLatency(), (2e6 + 14 * 4e6) / 15 * 1e-9, 1e-12);
  EXPECT_DOUBLE_EQ(LBOutputPortGetAverageLatency(port.get()), port->averageLatency());
}

TEST_F(LBOutputPortTest, ResendsTheRangeAskedForAcrossTheWrapOfSequenceNumbers) {
  port->setDestinations({input});
  // Each send of 1024 frames makes 4 packets, so the twelve fall six on either side of the 16-bit
  // wrap.
  port->transmissionThread()->setSequence(65530);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sendWire(1024, uint64_t(i) * 1024));  // 65530 … 65535, 0 … 5
  ASSERT_EQ(audioAtB(12).size(), 12u);
  const uint32_t own = LBPort::numericIdentifierForName("Zelvo Output", LBPortTypeOutput);
  struct Case {
    uint32_t port;
    uint16_t start, end;
    std::vector<uint16_t> resent;
  };
  const Case cases[] = {
      {own + 1, 65534, 1, {}},  // another port's packets
      {own, 65534, 1, {65534, 65535, 0, 1}},
      {own, 0, 1, {0, 1}},  // not from the oldest stored, 65530, on
      {own, 65531, 65532, {65531, 65532}},
      {own, 3, 9, {3, 4, 5}},  // up to the newest
      {own, 10, 12, {}},       // none stored yet
  };
  for (const Case& c : cases) {
    const size_t before = lbtest::Link::ofType(link.atB, LBMessageTypeAudio).size();
    // The body holds the 4-byte port identifier, then the first and last sequence numbers, 2 bytes
    // each. Both ends are included, and a last number below the first means the range runs across
    // the wrap.
    std::vector<uint8_t> request{1, 3, LBMessageTypeRetransmissionRequest, 0, 0, 0, 0, 0, 0, 0, 0};
    LBPutLE(&request[3], c.port, 4);
    LBPutLE(&request[7], c.start, 2);
    LBPutLE(&request[9], c.end, 2);
    fromB(request);
    // Packets that were asked for come in before the pong. For the cases that expect none, this is
    // what shows that nothing was resent, without waiting for a timeout.
    roundTrip();
    const auto packets = lbtest::Link::ofType(link.atB, LBMessageTypeAudio);
    std::vector<uint16_t> resent;
    for (size_t i = before; i < packets.size(); ++i) resent.push_back(lbtest::sequenceOf(packets[i]));
    EXPECT_EQ(resent, c.resent) << c.start << "-" << c.end;
  }
}

TEST_F(LBOutputPortTest, DisconnectingStopsSendingAtOnce) {
  std::vector<bool> told;
  // Called twice for each change, first with prior true and then with false, so connecting and
  // disconnecting give four entries.
  const uint64_t token = port->addConnectionObserver([&](bool prior) { told.push_back(prior); });
  EXPECT_FALSE(LBOutputPortIsConnected(port.get()));
  EXPECT_TRUE(sendWire(256, 0));  // nothing to send to: fine
  port->setDestinations({input});
  EXPECT_TRUE(LBOutputPortIsConnected(port.get()));
  EXPECT_TRUE(sendWire(0, 0));
  port->setDestinations({});
  EXPECT_FALSE(LBOutputPortIsConnected(port.get()));
  EXPECT_EQ(port->transmissionThread(), nullptr);
  EXPECT_TRUE(sendWire(256, 0));
  EXPECT_EQ(told, (std::vector<bool>{true, false, true, false}));
  port->removeConnectionObserver(token);
  // Without a port the call returns false, whereas a port without destinations accepts the audio
  // and returns true.
  EXPECT_FALSE(LBOutputPortSendAudio(nullptr, nullptr, 0, nullptr, nullptr));
}

TEST_F(LBOutputPortTest, SendsSilenceOfTheRightLengthForAFormatNoConverterTakes) {
  // Big-endian samples: no converter is made for them.
  AudioStreamBasicDescription mono = makeLinearPCMFormat(44100, 1, 16, kAudioFormatFlagIsSignedInteger |
                                                                           kAudioFormatFlagIsPacked |
                                                                           kAudioFormatFlagIsBigEndian);
  dbtest::LogCapture log;
  port->setClientFormat(mono);
  port->setDestinations({input});
  // Exactly as long as the frames need: the sanitizer sees any read past it.
  auto samples = std::make_unique<int16_t[]>(100);
  for (int i = 0; i < 100; ++i) samples[i] = int16_t(1000 + i);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  // 100 mono frames of 2 bytes, while the same frames take 400 bytes on the wire. Silence
  // therefore has to be sized by the wire format, not by the client's buffer.
  list.mBuffers[0] = {1, 200, samples.get()};
  AudioTimeStamp stamp;
  stamp.mHostTime = kStartTicks;
  stamp.mFlags = kAudioTimeStampHostTimeValid;
  ASSERT_TRUE(LBOutputPortSendAudio(port.get(), &list, 100, &stamp, nullptr));
  // The second send shows that numbering and sample times go on through silence, and that the
  // failure is logged once, not once per send.
  ASSERT_TRUE(LBOutputPortSendAudio(port.get(), &list, 100, &stamp, nullptr));
  const auto packets = audioAtB(2);
  ASSERT_EQ(packets.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(packets[k].size(), 34u + 400);
    EXPECT_EQ(get(packets[k], kLBAudioSequenceOffset, 2), k);
    EXPECT_EQ(get64(packets[k], kLBAudioSampleTimeOffset), 100 * k);
    EXPECT_TRUE(std::all_of(packets[k].begin() + 34, packets[k].end(), [](uint8_t b) { return b == 0; }));
  }
  // Lines logged from the sending path are held until drained, so this has to come before they are
  // counted.
  LBRealTimeLogDrain();
  EXPECT_EQ(log.countContaining("AudioConverterNew result"), 1u);
  EXPECT_EQ(log.countContaining("No converter for the client format"), 1u);
}

TEST(LBOutputPortTransmissionThread, AFullQueueRefusesChunksAndSaysSoOncePerTenSeconds) {
  // Never started: nothing drains the queue.
  LBOutputPortTransmissionThread thread(1, LBWireAudioFormat());
  std::vector<uint8_t> audio = lbtest::wireAudio(0, 256);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {2, UInt32(audio.size()), audio.data()};
  AudioTimeStamp stamp;
  stamp.mHostTime = kStartTicks;
  stamp.mFlags = kAudioTimeStampHostTimeValid;
  // Clears lines still held from earlier tests, which would otherwise land in the capture below.
  LBRealTimeLogDrain();
  dbtest::LogCapture log;
  int queued = 0;
  while (thread.enqueue(&list, 256, stamp, nullptr)) ++queued;
  EXPECT_GE(queued, LBOutputPortTransmissionThread::kDataBufferLength / 1062);  // the ring may round up
  struct Step {
    double seconds;
    size_t lines;
  };
  // The refusal that ended the loop above has already logged the first line, at time 0. Time is
  // taken from the stamp, so no real waiting is needed: 10.5 s is past the limit and logs again,
  // 15 s is only 4.5 s after that, and 21 s is 10.5 s after it.
  for (const Step step : {Step{0, 1}, Step{5, 1}, Step{9.9, 1}, Step{10.5, 2}, Step{15, 2}, Step{21, 3}}) {
    stamp.mHostTime = kStartTicks + uint64_t(step.seconds * 1e9);
    EXPECT_FALSE(thread.enqueue(&list, 256, stamp, nullptr));
    LBRealTimeLogDrain();
    EXPECT_EQ(log.countContaining("Out of transmission buffer space"), step.lines) << step.seconds << " s";
  }
}

TEST_F(LBOutputPortTest, SendingAllocatesAndLocksNothing) {
  port->setClientFormat(floatStereo(44100));
  port->setDestinations({input});
  std::vector<float> left(1024, 0.25f), right(1024, -0.25f);
  alignas(AudioBufferList) unsigned char storage[audioBufferListSize(2)];
  auto* list = reinterpret_cast<AudioBufferList*>(storage);
  list->mNumberBuffers = 2;
  list->mBuffers[0] = {1, 4096, left.data()};
  list->mBuffers[1] = {1, 4096, right.data()};
  AudioTimeStamp stamp;
  stamp.mHostTime = kStartTicks;
  stamp.mFlags = kAudioTimeStampHostTimeValid;
  // Starts counting only after the connection and buffers are set up, as those may allocate.
  testsupport::RealTimeGuard guard;
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(LBOutputPortSendAudio(port.get(), list, 1024, &stamp, nullptr));
  EXPECT_TRUE(LBOutputPortIsConnected(port.get()));
  LBOutputPortGetAverageLatency(port.get());
  LBOutputPortGetConnectedPortAttributes(port.get());
  // Has to come before the checks and the wait for packets, which allocate and lock themselves.
  guard.disarm();
  EXPECT_EQ(guard.counts().allocations, 0u);
  EXPECT_EQ(guard.counts().frees, 0u);
  EXPECT_EQ(guard.counts().locks, 0u);
  // 8 sends of 1024 frames make 32 packets, proof that the guarded calls did the full work.
  EXPECT_EQ(audioAtB(32).size(), 32u);
}

TEST(LBOutputPortDeathTest, SendingWithoutAHostTimeOrEnoughAudioStopsTheProgram) {
  // The child process runs the test binary afresh instead of only forking, which matters when
  // other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  LBOutputPort port;
  std::vector<uint8_t> audio(400);
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0] = {2, 400, audio.data()};
  AudioTimeStamp stamp;
  // Only the sample time is marked valid. The port has no destinations either, so the stamp is
  // checked even when nothing would be sent.
  stamp.mFlags = kAudioTimeStampSampleTimeValid;
  EXPECT_DEATH(LBOutputPortSendAudio(&port, &list, 100, &stamp, nullptr),
               "You must specify a timestamp with a valid host time field");
  stamp.mFlags = kAudioTimeStampHostTimeValid;
  // 101 frames need 404 bytes and the buffer has 400, one frame too few.
  EXPECT_DEATH(LBOutputPortSendAudio(&port, &list, 101, &stamp, nullptr), "too little data for the number of frames");
}

TEST(LBOutputPortHub, IsConnectedToTheHubSpeakerOnlyWithTheHubsPortAlone) {
  lbtest::Link link(false);
  auto hubDB = link.registryA->addResolvedService(dbtest::service("Linkbus", "127.0.0.1", 9));
  ASSERT_TRUE(hubDB);
  ASSERT_EQ(hubDB->type(), DBPeer::TypeLocal);
  auto hub = LBPeer::peerWithDBPeer(hubDB);
  auto speaker = std::make_shared<LBPort>(hub.get(), "Speaker", "Speaker", LBPortTypeInput);
  auto other = std::make_shared<LBPort>(link.peerB.get(), "Zelvo Input", "Zelvo Input", LBPortTypeInput);
  LBOutputPort port(link.a.get());
  port.setName("Zelvo Output");
  struct Case {
    std::vector<std::shared_ptr<LBPort>> destinations;
    bool hub;
  };
  // The second case matters most: the hub's speaker is among the destinations, but a further one
  // makes the answer false.
  const Case cases[] = {{{speaker}, true}, {{speaker, other}, false}, {{other}, false}, {{}, false}};
  for (const Case& c : cases) {
    port.setDestinations(c.destinations);
    EXPECT_EQ(LBOutputPortIsConnectedToHubSpeaker(&port), c.hub) << c.destinations.size();
  }
  EXPECT_FALSE(LBOutputPortIsConnectedToHubSpeaker(nullptr));
}

}  // namespace
