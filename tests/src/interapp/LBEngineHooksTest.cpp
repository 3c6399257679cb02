// The audio engine with real inter-app ports: its input path reads a
// connected input port instead of the device and goes back to the device
// when the connections change; its output sends to an output port and is
// silenced while the destinations play the audio themselves. Two Data Bus
// endpoints of this program stand for the two apps; the engine runs on the
// manual audio device, one cycle at a time on the test's thread.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "audio/AudioBackend.h"
#include "audio/AudioSession.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGAudioPlayable.h"
#include "audio_engine/AGAudioReceiver.h"
#include "audio_engine/AGAudioTimingReceiver.h"
#include "audio_engine/AGLinkbusOutputPort.h"
#include "foundation/NotificationCenter.h"
#include "interapp/LBAudioPacket.h"
#include "interapp/LBInputPort.h"
#include "interapp/LBLinkbus.h"
#include "interapp/LBOutputPort.h"
#include "interapp/LBPort.h"
#include "support/DBTestSupport.h"
#include "support/LBLinkTestSupport.h"
#include "sys/HostTime.h"

namespace {

constexpr UInt32 kCycle = 512;

// Runs `step` until `done`, for at most the tests' patience.
bool until(const std::function<bool()>& done, const std::function<void()>& step = [] {}) {
  const auto deadline = std::chrono::steady_clock::now() + dbtest::kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    step();
  }
  return true;
}

// The last sample of each of the first two buffers of the last cycle heard.
class LastSampleRecorder : public AGAudioReceiver {
 public:
  AGAudioReceiverCallback receiverCallback() const override { return &receive; }
  std::atomic<int> last[2] = {0, 0};

 private:
  static void receive(AGAudioReceiver* receiver, AGAudioController*, void*, const AudioTimeStamp*, UInt32 frames,
                      AudioBufferList* audio) {
    auto* self = static_cast<LastSampleRecorder*>(receiver);
    for (UInt32 b = 0; b < std::min<UInt32>(audio->mNumberBuffers, 2) && frames > 0; ++b)
      self->last[b].store(static_cast<const int16_t*>(audio->mBuffers[b].mData)[frames - 1]);
  }
};

// A channel of one 16-bit value on every sample.
class ConstantChannel : public AGAudioPlayable {
 public:
  explicit ConstantChannel(int16_t value) : value_(value) {}
  AGAudioRenderCallback renderCallback() const override { return &render; }

 private:
  static OSStatus render(AGAudioPlayable* channel, AGAudioController*, const AudioTimeStamp*, UInt32 frames,
                         AudioBufferList* audio) {
    const int16_t value = static_cast<ConstantChannel*>(channel)->value_;
    for (UInt32 b = 0; b < audio->mNumberBuffers; ++b) {
      auto* samples = static_cast<int16_t*>(audio->mBuffers[b].mData);
      for (UInt32 i = 0; i < frames * audio->mBuffers[b].mNumberChannels; ++i) samples[i] = value;
    }
    return noErr;
  }
  const int16_t value_;
};

// The host time of the last output cycle, as the device gave it.
class CycleClock : public AGAudioTimingReceiver {
 public:
  AGAudioTimingCallback timingReceiverCallback() const override { return &told; }
  std::atomic<uint64_t> hostTime{0};

 private:
  static void told(AGAudioTimingReceiver* receiver, AGAudioController*, const AudioTimeStamp* time, UInt32,
                   AGAudioTimingContext context) {
    if (context == AGAudioTimingContextOutput) static_cast<CycleClock*>(receiver)->hostTime.store(time->mHostTime);
  }
};

// The host time a channel's last cycle was stamped with.
class StampRecorder : public AGAudioReceiver {
 public:
  AGAudioReceiverCallback receiverCallback() const override { return &receive; }
  std::atomic<uint64_t> hostTime{0};

 private:
  static void receive(AGAudioReceiver* receiver, AGAudioController*, void*, const AudioTimeStamp* time, UInt32,
                      AudioBufferList*) {
    static_cast<StampRecorder*>(receiver)->hostTime.store(time->mHostTime);
  }
};

class LBEngineHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::AudioSession::shared().reset();
    device = std::make_shared<plat::ManualAudioDevice>(44100.0, 1, 2);
    plat::AudioBackend backend;
    backend.manual = device;
    ASSERT_EQ(plat::AudioBackend::select(backend), noErr);
  }
  void TearDown() override {
    controller.reset();
    networkPorts.reset();
    network.reset();
    plat::AudioBackend::select({});
    plat::AudioSession::shared().reset();
  }

  // One device cycle with the microphone at `level` on every sample; the
  // first sample of each output channel, in the 16-bit scale.
  std::array<int, 2> cycle(float level = 0.25f) {
    std::vector<std::vector<float>> out;
    EXPECT_EQ(device->renderCycle(kCycle, {std::vector<float>(kCycle, level)}, &out), noErr);
    return {int(std::lround(out.at(0)[0] * 32768)), int(std::lround(out.at(1)[0] * 32768))};
  }
  // Sends a cycle of A's audio, every sample `value`, straight to A's port.
  void send(int16_t value) {
    std::vector<int16_t> samples(2 * kCycle, value);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, UInt32(samples.size() * 2), samples.data()};
    AudioTimeStamp stamp;
    stamp.mHostTime = plat::hostTime();
    stamp.mSampleTime = double(sent);
    stamp.mFlags = kAudioTimeStampSampleHostTimeValid;
    ASSERT_TRUE(LBOutputPortSendAudio(output.get(), &list, kCycle, &stamp, nullptr));
    sent += kCycle;
  }
  // Tells the engine the connections changed, as the controller does; the
  // engine's answer waits for audio cycles, which a second thread runs (the
  // device hearing `heard`, at least 256 frames a channel).
  void connectionsChanged(const std::vector<std::vector<float>>& heard = {}) {
    std::atomic<bool> stop{false};
    std::thread pump([&] {
      std::vector<std::vector<float>> out;
      while (!stop.load()) {
        device->renderCycle(256, heard, &out);
        std::this_thread::yield();
      }
    });
    plat::NotificationCenter::defaultCenter().post(AGLinkbusConnectionsChangedNotification, nullptr);
    stop = true;
    pump.join();
  }

  lbtest::Link link{false};
  // Apps on two devices, for the tests that need them; they outlive the
  // engine, which may hold their ports until it goes.
  std::unique_ptr<lbtest::Link> network;
  std::unique_ptr<lbtest::LinkPorts> networkPorts;
  std::shared_ptr<plat::ManualAudioDevice> device;
  std::unique_ptr<AGAudioController> controller;
  lbtest::LinkPorts ports{link};
  std::shared_ptr<LBInputPort>& input = ports.input;
  std::shared_ptr<LBOutputPort>& output = ports.output;
  uint64_t sent = 0;
};

TEST_F(LBEngineHooksTest, TheInputPathHearsAConnectedInputPortInsteadOfTheDevice) {
  controller = std::make_unique<AGAudioController>(AGAudioController::nonInterleaved16BitStereoAudioDescription(), true);
  AGAudioController& c = *controller;
  auto recorder = std::make_shared<LastSampleRecorder>();
  ASSERT_TRUE(c.addInputReceiver(recorder));
  ports.connect();
  c.setLinkbusInputPort(input);
  EXPECT_EQ(c.numberOfInputChannels(), 2u);
  EXPECT_EQ(input->clientFormat().mFormatFlags,
            AGAudioController::nonInterleaved16BitStereoAudioDescription().mFormatFlags);
  ASSERT_TRUE(c.start());

  // The other app's audio, once it comes, not the microphone's 8192.
  LBAudioReceiver* receiver = input->receiverForSource(*ports.sourceAtB);
  ASSERT_NE(receiver, nullptr);
  cycle();  // the live path is being read from now on
  EXPECT_TRUE(until([&] { return recorder->last[0].load() == 3000 && recorder->last[1].load() == 3000; }, [&] {
    send(3000);
    // (The live path keeps its last 128 frames back for a fade-out.)
    until([&] { return LBAudioReceiverPeekLive(receiver, nullptr) >= kCycle - 128; });
    cycle();
  })) << "heard " << recorder->last[0].load();
  input->checkLiveModeAndUpdateAttributes();
  EXPECT_TRUE(input->attributes() & LBPortAttributeReceivingLive);

  // Its source leaves: the engine hears the device again.
  input->setSources({});
  connectionsChanged();
  cycle();
  EXPECT_EQ(recorder->last[0].load(), 8192);
  c.stop();
}

// A connected source that sends nothing is silence, not what the input's
// buffers last held: on a stereo device the input's format stays the same
// when the port takes over, so those buffers hold the device's last cycle
// (a recording's tone, which the tuner would read again every cycle as a
// steady note).
TEST_F(LBEngineHooksTest, ASourceThatSendsNothingIsHeardAsSilence) {
  device = std::make_shared<plat::ManualAudioDevice>(44100.0, 2, 2);
  plat::AudioBackend backend;
  backend.manual = device;
  ASSERT_EQ(plat::AudioBackend::select(backend), noErr);
  controller = std::make_unique<AGAudioController>(AGAudioController::nonInterleaved16BitStereoAudioDescription(), true);
  AGAudioController& c = *controller;
  auto recorder = std::make_shared<LastSampleRecorder>();
  ASSERT_TRUE(c.addInputReceiver(recorder));
  c.setLinkbusInputPort(input);
  ASSERT_TRUE(c.start());
  const std::vector<std::vector<float>> microphone(2, std::vector<float>(kCycle, 0.25f));
  std::vector<std::vector<float>> out;
  const auto heard = [&] { return std::array<int, 2>{recorder->last[0].load(), recorder->last[1].load()}; };
  ASSERT_EQ(device->renderCycle(kCycle, microphone, &out), noErr);
  ASSERT_EQ(heard(), (std::array<int, 2>{8192, 8192}));

  // Connected to A, which has sent nothing yet.
  ports.connect();
  connectionsChanged(microphone);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(device->renderCycle(kCycle, microphone, &out), noErr);
  EXPECT_EQ(heard(), (std::array<int, 2>{0, 0}));
  c.stop();
}

TEST_F(LBEngineHooksTest, TheOutputGoesToAnOutputPortAndIsSilencedWhileTheDestinationsPlayIt) {
  controller = std::make_unique<AGAudioController>(AGAudioController::nonInterleaved16BitStereoAudioDescription());
  AGAudioController& c = *controller;
  c.addChannels({std::make_shared<ConstantChannel>(16384)});  // 0.5
  ports.connect();
  c.setLinkbusOutputPort(output);
  ASSERT_TRUE(c.start());

  // B reads what A's engine sends, converted to the wire's 16 bits.
  UInt32 none = 1;
  LBInputPortReceive(input.get(), nullptr, nullptr, &none, nullptr, nullptr);  // B reads from now on
  std::vector<int16_t> wire(2 * kCycle);
  const auto received = [&] {
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, UInt32(wire.size() * 2), wire.data()};
    UInt32 frames = kCycle;
    LBInputPortReceive(input.get(), nullptr, &list, &frames, nullptr, nullptr);
    return frames;
  };
  EXPECT_EQ(cycle(), (std::array<int, 2>{16384, 16384}));
  ASSERT_TRUE(until([&] { return LBInputPortPeek(input.get(), nullptr) >= kCycle; }));
  ASSERT_EQ(received(), kCycle);
  EXPECT_EQ(wire[0], 16384);
  EXPECT_EQ(wire[2 * kCycle - 1], 16384);

  // The destinations play it themselves: the device is silent, and the
  // audio still goes to them.
  output->setConnectedPortAttributes(LBPortAttributePlaysLiveAudio);
  EXPECT_EQ(c.audioRoute(), "Linkbus");
  EXPECT_EQ(cycle(), (std::array<int, 2>{0, 0}));
  ASSERT_TRUE(until([&] { return LBInputPortPeek(input.get(), nullptr) >= kCycle; }));
  ASSERT_EQ(received(), kCycle);
  EXPECT_EQ(wire[kCycle], 16384);

  // Once they no longer do, the device plays again.
  output->setConnectedPortAttributes(0);
  EXPECT_EQ(cycle(), (std::array<int, 2>{16384, 16384}));
  c.stop();
}

// Over UDP the input port's receiver reports the latency it measures back
// to the output port; audio that the destinations play live is stamped that
// much later than the device's cycle, so that it lines up there.
TEST_F(LBEngineHooksTest, AudioPlayedLiveElsewhereIsStampedLaterByTheReportedLatency) {
  network = std::make_unique<lbtest::Link>(true);
  networkPorts = std::make_unique<lbtest::LinkPorts>(*network);
  lbtest::LinkPorts& remote = *networkPorts;
  controller = std::make_unique<AGAudioController>(AGAudioController::nonInterleaved16BitStereoAudioDescription());
  AGAudioController& c = *controller;
  auto channel = std::make_shared<ConstantChannel>(16384);
  c.addChannels({channel});
  auto clock = std::make_shared<CycleClock>();
  auto stamps = std::make_shared<StampRecorder>();
  ASSERT_TRUE(c.addTimingReceiver(clock));
  ASSERT_TRUE(c.addOutputReceiver(stamps, channel.get()));
  remote.connect();
  c.setLinkbusOutputPort(remote.output, channel.get());
  ASSERT_TRUE(c.start());

  // The engine's audio reaches B, whose receiver learns A's clock and
  // reports the latency.
  UInt32 none = 1;
  LBInputPortReceive(remote.input.get(), nullptr, nullptr, &none, nullptr, nullptr);
  // Cycles at the device's pace, as its hardware would run them.
  auto next = std::chrono::steady_clock::now();
  ASSERT_TRUE(until([&] { return remote.output->averageLatency() > 0; }, [&] {
    cycle();
    next += std::chrono::microseconds(kCycle * 1'000'000 / 44100);
    std::this_thread::sleep_until(next);
  }));
  cycle();
  EXPECT_EQ(stamps->hostTime.load(), clock->hostTime.load());

  remote.output->setConnectedPortAttributes(LBPortAttributePlaysLiveAudio);
  cycle();
  const double latency = remote.output->averageLatency();
  const auto shift = int64_t(stamps->hostTime.load() - clock->hostTime.load());
  EXPECT_NEAR(double(shift), latency * double(plat::hostTicksPerSecond()), 1.0) << latency << " s";
  c.stop();
}

}  // namespace
