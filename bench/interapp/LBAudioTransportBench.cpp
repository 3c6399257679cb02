// Audio between two apps of one program, over a message port and over
// loopback UDP:
// - packets per second through an output port's transmission thread: 64
//   packets of 256 frames handed over at once, timed until the receiving
//   endpoint has all of them (items: packets);
// - send-to-receiver latency: one 256-frame send until the receiving app's
//   audio receiver announces the packet in its buffer (real time per send).

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "DBBenchLink.h"
#include "interapp/LBAudioPacket.h"
#include "interapp/LBAudioReceiver.h"
#include "interapp/LBOutputPort.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPort.h"
#include "sys/HostTime.h"

namespace {

constexpr UInt32 kFrames = 256;

class Announced : public LBAudioReceiverDelegate {
 public:
  void unicastReceiver(LBAudioReceiver& receiver, UInt32, const AudioTimeStamp&) override {
    // Takes the packet out again, as the delegate's reader would.
    UInt32 frames = kFrames;
    LBAudioReceiverReceive(&receiver, nullptr, &frames, nullptr, nullptr);
    count.fetch_add(1, std::memory_order_release);
  }
  std::atomic<uint64_t> count{0};
};

// An output port of the sending endpoint connected to an input port of the
// receiving one.
struct Connection {
  explicit Connection(bool network) : link(network) {
    receiverPeer = LBPeer::peerWithDBPeer(link.peer);
    senderPeer = LBPeer::peerWithDBPeer(link.senderAtReceiver);
    input = std::make_shared<LBPort>(receiverPeer.get(), "Zelvo Input", "Zelvo Input", LBPortTypeInput);
    port = std::make_unique<LBOutputPort>(link.sender.get());
    port->setName("Zelvo Output");
    port->setDestinations({input});
    audio = pattern(kFrames);
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, UInt32(audio.size()), audio.data()};
    stamp.mFlags = kAudioTimeStampSampleHostTimeValid;
  }
  ~Connection() { port->setDestinations({}); }
  static std::vector<uint8_t> pattern(UInt32 frames) {
    std::vector<uint8_t> bytes(size_t(frames) * 4);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    return bytes;
  }
  bool send() {
    stamp.mHostTime = plat::hostTime();
    return LBOutputPortSendAudio(port.get(), &list, kFrames, &stamp, nullptr);
  }

  dbbench::Link link;
  std::shared_ptr<LBPeer> receiverPeer, senderPeer;
  std::shared_ptr<LBPort> input;
  std::unique_ptr<LBOutputPort> port;
  std::vector<uint8_t> audio;
  AudioBufferList list;
  AudioTimeStamp stamp;
};

void transmit(benchmark::State& state, bool network) {
  Connection c(network);
  constexpr int kBatch = 64;
  uint64_t expected = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      if (!c.send()) state.SkipWithError("the queue was full");
    }
    expected += kBatch;
    // A send that gave up (a full receiving queue) counts as done.
    while (c.link.arrivals.count.load(std::memory_order_acquire) + DBPeerSendCounts().failed < expected) {
    }
  }
  state.SetItemsProcessed(int64_t(expected));
  state.counters["failed"] = double(DBPeerSendCounts().failed);
}

void sendToReceiver(benchmark::State& state, bool network) {
  Connection c(network);
  Announced announced;
  LBAudioReceiver receiver(c.link.receiver.get(), c.input->numericIdentifier());
  auto source = std::make_shared<LBPort>(c.senderPeer.get(), "Zelvo Output", "Zelvo Output", LBPortTypeOutput);
  receiver.setDelegate(&announced);
  receiver.setSource(source);
  // A source on another machine is heard once the first pong came back.
  const uint64_t deadline = plat::hostTime() + plat::secondsToHostTicks(5);
  while (!receiver.hasClockOffset() && plat::hostTime() < deadline) {
  }
  if (!receiver.hasClockOffset()) {
    state.SkipWithError("no pong");
    return;
  }
  uint64_t expected = 0;
  for (auto _ : state) {
    c.send();
    ++expected;
    while (announced.count.load(std::memory_order_acquire) < expected) {
    }
  }
  receiver.setSource(nullptr);
  receiver.setDelegate(nullptr);
}

void BM_MessagePortPacketsThroughTransmission(benchmark::State& state) { transmit(state, false); }
void BM_UdpPacketsThroughTransmission(benchmark::State& state) { transmit(state, true); }
void BM_MessagePortSendToReceiver(benchmark::State& state) { sendToReceiver(state, false); }
void BM_UdpSendToReceiver(benchmark::State& state) { sendToReceiver(state, true); }

BENCHMARK(BM_MessagePortPacketsThroughTransmission)->UseRealTime();
BENCHMARK(BM_UdpPacketsThroughTransmission)->UseRealTime();
BENCHMARK(BM_MessagePortSendToReceiver)->UseRealTime();
BENCHMARK(BM_UdpSendToReceiver)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
