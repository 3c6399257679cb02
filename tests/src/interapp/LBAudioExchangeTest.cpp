// Audio between two programs: the test peer program plays the tests' wire
// signal into its output port, connected to this program's input port, and
// this program's audio receiver takes it in, over message ports and over
// UDP, with packets of audio dropped and reordered on the way.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "discovery/LocalServiceDiscovery.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "interapp/LBConnectionGraphUpdate.h"
#include "interapp/LBLinkbus.h"
#include "interapp/LBAudioPacket.h"
#include "interapp/LBAudioReceiver.h"
#include "interapp/LBInputPort.h"
#include "interapp/LBLinkbusController.h"
#include "interapp/LBOutputPort.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPort.h"
#include "interapp/databus/DBPeer.h"
#include "net/PrivateKey.h"
#include "support/DBTestSupport.h"
#include "support/LBControllerTestSupport.h"
#include "support/LBWireSignal.h"
#include "sys/Network.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempDir.h"

namespace {

using dbtest::runUntil;

constexpr uint32_t kToneFrames = 88200;  // two seconds
constexpr uint32_t kTailFrames = 13230;  // after it, so that a lost last packet is noticed
constexpr uint32_t kCycleFrames = 256;

// Reads the receiver as an audio thread would: one cycle every 256 frames'
// time, keeping what comes and checking that it comes in one piece.
class Reader {
 public:
  // Returns once the first read is done: the receiver keeps audio only
  // for a path that is being read.
  Reader(LBAudioReceiver* receiver, bool live) : Reader(receiver, live, nullptr) {}
  // Reads the input port's mixed path instead of a receiver.
  explicit Reader(LBInputPort* port) : Reader(nullptr, false, port) {}
  Reader(LBAudioReceiver* receiver, bool live, LBInputPort* port) : receiver_(receiver), port_(port), live_(live) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    readOnce_.wait(lock, [this] { return cycles_ > 0; });
  }
  ~Reader() { stop(); }
  void stop() {
    stopped_ = true;
    if (thread_.joinable()) thread_.join();
  }
  struct Result {
    std::vector<uint8_t> audio;
    uint64_t firstSample = 0;
    bool contiguous = true;
  };
  Result result() const {
    std::lock_guard lock(mutex_);
    return result_;
  }
  size_t frames() const {
    std::lock_guard lock(mutex_);
    return result_.audio.size() / 4;
  }

 private:
  void run() {
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> bytes(4 * 4 * kCycleFrames);
    for (uint64_t cycle = 1; !stopped_; ++cycle) {
      AudioBufferList list;
      list.mNumberBuffers = 1;
      list.mBuffers[0] = {2, UInt32(bytes.size()), bytes.data()};
      AudioTimeStamp stamp;
      if (live_ && !primed_) {
        // As the live buffer manager would: start once a margin has come,
        // so the producer's jitter does not empty the queue.
        primed_ = LBAudioReceiverPeekLive(receiver_, &stamp) >= kPrimeFrames;
      } else if (live_) {
        list.mBuffers[0].mDataByteSize = 4 * kCycleFrames;
        UInt32 frames = kCycleFrames;
        LBAudioReceiverReceiveLive(receiver_, &list, &frames, &stamp);
        keep(bytes.data(), frames, stamp, false);
      } else {
        // Up to four cycles' worth, to catch up after waiting for a resend.
        UInt32 frames = 4 * kCycleFrames;
        if (port_) {
          LBInputPortReceive(port_, nullptr, &list, &frames, &stamp, nullptr);
          list.mBuffers[0].mDataByteSize = 4 * frames;
        } else {
          LBAudioReceiverReceive(receiver_, &list, &frames, &stamp, nullptr);
        }
        keep(bytes.data(), list.mBuffers[0].mDataByteSize / 4, stamp, true);
      }
      {
        std::lock_guard lock(mutex_);
        ++cycles_;
      }
      readOnce_.notify_all();
      std::this_thread::sleep_until(start + std::chrono::microseconds(uint64_t(cycle * kCycleFrames / 44.1)));
    }
  }
  void keep(const uint8_t* data, UInt32 frames, const AudioTimeStamp& stamp, bool checkTime) {
    if (frames == 0) return;
    std::lock_guard lock(mutex_);
    if (result_.audio.empty()) {
      result_.firstSample = uint64_t(stamp.mSampleTime);
    } else if (checkTime && uint64_t(stamp.mSampleTime) != next_) {
      result_.contiguous = false;
    }
    next_ = uint64_t(stamp.mSampleTime) + frames;
    result_.audio.insert(result_.audio.end(), data, data + size_t(frames) * 4);
  }

  LBAudioReceiver* receiver_;
  LBInputPort* port_;
  static constexpr UInt32 kPrimeFrames = 2048;
  const bool live_;
  bool primed_ = false;
  std::atomic<bool> stopped_{false};
  mutable std::mutex mutex_;
  std::condition_variable readOnce_;
  uint64_t cycles_ = 0;
  Result result_;
  uint64_t next_ = 0;
  std::thread thread_;
};

class LBAudioExchangeTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    network = GetParam();
    if (network) plat::setInterfaceAddressesOverride(std::vector<plat::SocketAddress>{});
    plat::ServiceDiscovery::setShared(std::make_shared<plat::LocalServiceDiscovery>(directory.path()));
    controller = LBLinkbusController::create("zel.linkbus://", {}, dbtest::uniqueName("here"));
    ASSERT_TRUE(controller);
    controller->addOutputPortNamed("Zelvo Output", "Zelvo Output");
    controller->addInputPortNamed("Zelvo Input", "Zelvo Input");
    child = std::make_unique<dbtest::ChildPeer>(childName, network, false, true);
    ASSERT_TRUE(child->started());
    ASSERT_TRUE(runUntil([&] {
      for (const auto& peer : controller->peers())
        if (peer->name() == childName && (peer->state() & LBPeer::kStateAppeared) && !peer->outputPorts().empty())
          source = peer->outputPorts()[0];
      return source != nullptr;
    }));
    ASSERT_EQ(source->peer()->type(), network ? DBPeer::TypeNetwork : DBPeer::TypeLocal);
    ASSERT_TRUE(runUntil([&] { return child->command("connect " + controller->localEndpoint().name()) == "connected"; }));
    receiver = std::make_unique<LBAudioReceiver>(&controller->localEndpoint(),
                                                 controller->inputPorts()[0]->numericIdentifier());
    receiver->setSource(source);
    // A source elsewhere is heard once its clock is known.
    ASSERT_TRUE(runUntil([&] { return receiver->hasClockOffset(); }));
  }

  void TearDown() override {
    reader.reset();
    receiver.reset();
    child.reset();
    controller.reset();
    plat::ServiceDiscovery::setShared(nullptr);
    plat::setInterfaceAddressesOverride(std::nullopt);
  }

  // Plays the tone and its tail in the other program; waits until the
  // reader holds `frames` frames or nothing more comes.
  void play(const std::string& faults, size_t frames) {
    ASSERT_EQ(child->command("faults " + faults), "ok");
    ASSERT_EQ(child->command("play " + std::to_string(kToneFrames + kTailFrames)), "played 0");
    runUntil([&] { return reader->frames() >= frames; });
    reader->stop();
    const std::string counts = child->command("counts");
    std::cout << (network ? "UDP" : "message ports") << ", " << faults << ": " << counts
              << " (dropped, duplicated, reordered, failed sends)\n";
    unsigned long long dropped = 0, duplicated = 0, reordered = 0, failed = 0;
    std::sscanf(counts.c_str(), "counts %llu %llu %llu %llu", &dropped, &duplicated, &reordered, &failed);
    injectedDrops = dropped;
    failedSends = failed;
  }

  // Plays the tone in the other program once `input` hears `source`, and
  // returns what the input's mixed path read of it.
  Reader::Result playInto(LBInputPort* input, const LBPort& source) {
    EXPECT_TRUE(runUntil([&] {
      LBAudioReceiver* receiver = input->receiverForSource(source);
      return receiver && receiver->hasClockOffset();
    }));
    reader = std::make_unique<Reader>(input);
    EXPECT_EQ(child->command("play " + std::to_string(kToneFrames)), "played 0");
    runUntil([&] { return reader->frames() >= kToneFrames - 4 * kCycleFrames; });
    reader->stop();
    return reader->result();
  }

  bool network = false;
  dbtest::HomeFixture home;
  testsupport::TempDir directory;
  testsupport::ScopedEnvironment variable{"ZELVO_DISCOVERY_DIR", directory.path()};
  const std::string childName = dbtest::uniqueName("there");
  std::unique_ptr<LBLinkbusController> controller;
  std::unique_ptr<dbtest::ChildPeer> child;
  std::shared_ptr<LBPort> source;
  std::unique_ptr<LBAudioReceiver> receiver;
  std::unique_ptr<Reader> reader;
  uint64_t injectedDrops = 0;
  uint64_t failedSends = 0;
};

TEST_P(LBAudioExchangeTest, TheBufferedPathDeliversTheToneWholeDespiteLossAndDisorder) {
  reader = std::make_unique<Reader>(receiver.get(), false);
  play("type=0,drop=0.05,reorder=0.05,seed=7", kToneFrames + 4 * kCycleFrames);
  const Reader::Result result = reader->result();
  EXPECT_GT(injectedDrops, 10u);
  EXPECT_TRUE(result.contiguous);
  // The first packet may itself be lost or late: the stream starts at the
  // first one the receiver saw.
  EXPECT_LE(result.firstSample, 4 * kCycleFrames);
  ASSERT_GE(result.firstSample + result.audio.size() / 4, kToneFrames);
  const size_t frames = kToneFrames - result.firstSample;
  EXPECT_TRUE(std::equal(result.audio.begin(), result.audio.begin() + long(frames * 4),
                         lbtest::wireAudio(result.firstSample, uint32_t(frames)).begin()))
      << "the audio differs from what was sent";
}

TEST_P(LBAudioExchangeTest, TheLivePathPlaysOnThroughHeavyLossWithItsGapsRepaired) {
  reader = std::make_unique<Reader>(receiver.get(), true);
  LBAudioReceiverPeekLive(receiver.get(), nullptr);
  play("type=0,drop=0.2,seed=11", kToneFrames);
  reader->stop();
  const Reader::Result result = reader->result();
  EXPECT_GT(injectedDrops, 50u);
  // From the first sound to the end of the tone, every cycle carries sound.
  const auto* samples = reinterpret_cast<const int16_t*>(result.audio.data());
  const size_t cycles = result.audio.size() / 4 / kCycleFrames;
  size_t first = cycles;
  for (size_t c = 0; c < cycles && first == cycles; ++c) {
    for (size_t i = 0; i < 2 * kCycleFrames; ++i)
      if (samples[c * 2 * kCycleFrames + i] != 0) first = c;
  }
  ASSERT_LT(first, cycles / 4) << "no sound early on";
  // The tone's end, less the repairs' fading; the first cycles fade in.
  const size_t begin = first + 4, last = first + kToneFrames / kCycleFrames - 20;
  ASSERT_LE(last, cycles);
  size_t silent = 0, live = 0;
  for (size_t c = begin; c < last; ++c) {
    double level = 0;
    for (size_t i = 0; i < 2 * kCycleFrames; ++i) level += std::abs(double(samples[c * 2 * kCycleFrames + i]));
    level /= 2 * kCycleFrames;  // the signal's mean level is about 16000
    if (level < 100) ++silent;
    if (level > 8000) ++live;
  }
  std::cout << live << " of " << last - begin << " cycles mostly live audio, the others repaired\n";
  // Unrepaired, a fifth of the cycles would be silent. A few can still go
  // silent when a loaded machine holds back the sending program longer than
  // the live path waits; that is scheduling, not loss.
  EXPECT_LE(silent * 20, last - begin) << silent << " silent of " << last - begin << " cycles";
  // A fifth of the packets is lost, and each gap costs a fade out and in of
  // 128 frames besides; how many cycles are live audio alone depends on how
  // the arrivals fall against the reads.
  EXPECT_GT(live, 0u);
}

// A burst: a third of a second of audio handed over at once. Over message
// ports the receiving socket queues only a few datagrams (ten by default on
// Linux) and a send gives up after 20 ms, so part of the burst may be lost
// on the way; the receiver asks for it again as later packets show the gaps.
TEST_P(LBAudioExchangeTest, ABurstArrivesWholeThroughRetransmissions) {
  constexpr uint32_t kBurst = 14336;
  reader = std::make_unique<Reader>(receiver.get(), false);
  ASSERT_EQ(child->command("play " + std::to_string(kBurst) + " fast"), "played 0");
  ASSERT_EQ(child->command("play " + std::to_string(kTailFrames)), "played 0");
  runUntil([&] { return reader->frames() >= kBurst + 4 * kCycleFrames; });
  reader->stop();
  std::cout << (network ? "UDP" : "message ports") << ", burst of " << kBurst << " frames: "
            << child->command("counts") << " (dropped, duplicated, reordered, failed sends)\n";
  const Reader::Result result = reader->result();
  EXPECT_TRUE(result.contiguous);
  EXPECT_EQ(result.firstSample, 0u);
  ASSERT_GE(result.audio.size() / 4, kBurst);
  EXPECT_TRUE(std::equal(result.audio.begin(), result.audio.begin() + long(kBurst * 4),
                         lbtest::wireAudio(0, kBurst).begin()))
      << "the audio differs from what was sent";
}

// The other program's tone in this program's input port, connected by a
// signed connection graph from the hub (played here by the other program,
// on another device in the UDP case, where the user accepted it before).
TEST_P(LBAudioExchangeTest, AnotherAppsToneReachesTheInputPort) {
  LBInputPort* input = controller->inputPorts()[0].get();
  int changes = 0;
  const auto token = plat::NotificationCenter::defaultCenter().addObserverForName(
      LBConnectionsChangedNotification, controller.get(), [&](const plat::Notification&) { ++changes; });
  const std::optional<plat::PrivateKey> hubKey = plat::PrivateKey::generateRSA(768);
  ASSERT_TRUE(hubKey);
  lbtest::trustHubKey(*controller, *hubKey);
  LBConnectionGraphUpdate update;
  update.sequence = 1;
  update.hubIdentifier = {0x4c, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  if (network) {
    plat::UserDefaults::standardUserDefaults().setObject(
        plat::Value(plat::Value::Array{plat::Value(LBHubIdentifierString(update.hubIdentifier))}),
        LBPeeredLinkbusIdentifiersKey);
  }
  update.peers = {{std::nullopt, controller->localEndpoint().name()}, {std::nullopt, childName}};
  update.connections = {{1, source->numericIdentifier(), 0, input->numericIdentifier()}};
  const std::optional<std::vector<uint8_t>> message = LBSignedConnectionGraphUpdateMessage(update, *hubKey);
  ASSERT_TRUE(message);
  controller->handleMessage(*message, *source->peer());
  ASSERT_TRUE(runUntil([&] { return changes > 0; }));
  EXPECT_TRUE(LBInputPortIsConnected(input));
  EXPECT_TRUE(controller->connected());
  EXPECT_EQ(changes, 1);
  const Reader::Result result = playInto(input, *source);
  ASSERT_GE(result.audio.size() / 4, kToneFrames - 4 * kCycleFrames);
  const size_t frames = result.audio.size() / 4;
  EXPECT_TRUE(std::equal(result.audio.begin(), result.audio.end(),
                         lbtest::wireAudio(result.firstSample, uint32_t(frames)).begin()))
      << "the audio differs from what was sent";
  ASSERT_EQ(child->command("disconnect"), "disconnected");
  plat::NotificationCenter::defaultCenter().removeObserver(token);
}

// A filter in a third program, wired between the other program's output and
// this program's input, inverts the tone on its way here.
TEST_P(LBAudioExchangeTest, AFilterInAThirdProgramProcessesTheToneOnItsWay) {
  const std::string filterName = dbtest::uniqueName("filter");
  dbtest::ChildPeer filter(filterName, network, false, true);
  ASSERT_TRUE(filter.started());
  ASSERT_EQ(filter.command("filter"), "ok");
  std::shared_ptr<LBPort> filterPort;
  ASSERT_TRUE(runUntil([&] {
    for (const auto& peer : controller->peers())
      if (peer->name() == filterName && (peer->state() & LBPeer::kStateAppeared) && !peer->filterPorts().empty())
        filterPort = peer->filterPorts()[0];
    return filterPort != nullptr;
  }));
  EXPECT_EQ(filterPort->type(), LBPortTypeFilter);
  ASSERT_TRUE(runUntil([&] {
    return filter.command("route " + childName + " " + controller->localEndpoint().name()) == "routed";
  }));
  ASSERT_TRUE(runUntil([&] { return child->command("connect " + filterName + " Zelvo Filter") == "connected"; }));
  ASSERT_TRUE(runUntil([&] { return filter.command("hearing") == "hearing"; }));
  LBInputPort* input = controller->inputPorts()[0].get();
  input->setSources({filterPort});
  const Reader::Result result = playInto(input, *filterPort);
  ASSERT_GE(result.audio.size() / 4, kToneFrames - 4 * kCycleFrames);
  EXPECT_TRUE(result.contiguous);
  EXPECT_LE(result.firstSample, 4 * kCycleFrames);
  const auto frames = uint32_t(result.audio.size() / 4);
  EXPECT_TRUE(result.audio == lbtest::invertedWireAudio(result.firstSample, frames))
      << "the audio is not the tone inverted";
  input->setSources({});
  ASSERT_EQ(child->command("disconnect"), "disconnected");
}

INSTANTIATE_TEST_SUITE_P(Transports, LBAudioExchangeTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "UDP" : "MessagePorts"); });

}  // namespace
