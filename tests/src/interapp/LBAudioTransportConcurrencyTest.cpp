// Sending, transmitting, resending and receiving at once, as the audio
// thread, the transmission thread and two listener threads do, with a
// reader on the receiving side and the main thread connecting and
// disconnecting meanwhile.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "interapp/LBAudioPacket.h"
#include "interapp/LBAudioReceiver.h"
#include "interapp/LBOutputPort.h"
#include "interapp/LBPort.h"
#include "interapp/databus/DBMessage.h"
#include "support/LBLinkTestSupport.h"
#include "sys/HostTime.h"

namespace {

TEST(LBAudioTransportConcurrency, SendTransmitResendAndReceiveTogether) {
  lbtest::Link link(false);
  auto port = std::make_shared<LBOutputPort>(link.a.get());
  port->setName("Zelvo Output");
  auto input = std::make_shared<LBPort>(link.peerB.get(), "Zelvo Input", "Zelvo Input", LBPortTypeInput);
  auto source = std::make_shared<LBPort>(link.peerA.get(), "Zelvo Output", "Zelvo Output", LBPortTypeOutput);
  LBAudioReceiver receiver(link.b.get(), input->numericIdentifier());
  receiver.setSource(source);
  port->setDestinations({input});

  std::atomic<bool> done{false};
  std::atomic<uint64_t> queued{0};
  // The audio thread: 256 frames a cycle, a little faster than real time.
  std::thread audio([&] {
    std::vector<uint8_t> bytes = lbtest::wireAudio(0, 256);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, UInt32(bytes.size()), bytes.data()};
    AudioTimeStamp stamp;
    stamp.mFlags = kAudioTimeStampSampleHostTimeValid;
    while (!done) {
      stamp.mHostTime = plat::hostTime();
      if (LBOutputPortSendAudio(port.get(), &list, 256, &stamp, nullptr)) ++queued;
      LBOutputPortGetAverageLatency(port.get());
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  // The receiving app's audio thread.
  std::thread reader([&] {
    std::vector<uint8_t> bytes(4 * 512);
    while (!done) {
      AudioBufferList list;
      list.mNumberBuffers = 1;
      list.mBuffers[0] = {2, UInt32(bytes.size()), bytes.data()};
      UInt32 frames = 512;
      AudioTimeStamp stamp;
      LBAudioReceiverReceive(&receiver, &list, &frames, &stamp, nullptr);
      list.mBuffers[0].mDataByteSize = UInt32(bytes.size());
      frames = 256;
      LBAudioReceiverReceiveLive(&receiver, &list, &frames, &stamp);
      LBAudioReceiverIsIdle(&receiver);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // Requests, pings and latency reports from the receiving app, handled on
  // the sending app's listener thread while packets go out.
  const uint32_t own = port->numericIdentifier();
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> request{1, 3, LBMessageTypeRetransmissionRequest, 0, 0, 0, 0, 0, 0, 0, 0};
    LBPutLE(&request[3], own, 4);
    LBPutLE(&request[7], uint16_t(round), 2);
    LBPutLE(&request[9], uint16_t(round + 3), 2);
    DBPeerSendMessage(link.aAtB.get(), request.data(), request.size());
    std::vector<uint8_t> ping{1, 3, LBMessageTypePing, 1, 2, 3, 4, 5, 6, 7, 8};
    DBPeerSendMessage(link.aAtB.get(), ping.data(), ping.size());
    std::vector<uint8_t> report{1, 3, LBMessageTypeLatencyReport, 0x80, 0x84, 0x1E, 0};
    DBPeerSendMessage(link.aAtB.get(), report.data(), report.size());
    if (round == 100) {
      // Disconnect and connect again while the audio thread sends.
      port->setDestinations({});
      port->setDestinations({input});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  done = true;
  audio.join();
  reader.join();
  port->setDestinations({});
  receiver.setSource(nullptr);
  EXPECT_GT(queued.load(), 50u);
  EXPECT_GT(port->averageLatency(), 0.0);
}

}  // namespace
