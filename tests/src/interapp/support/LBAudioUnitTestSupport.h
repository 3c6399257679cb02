#pragma once
// A small app on its own I/O unit (the manual audio device) for the
// audio-unit wrapper's tests: it renders a tone and records what its input
// element delivers, through its own input callback or, without one, from
// its render callback. Filter ports whose output plays on this device, fed
// by the test with a constant value. The wrapped app's ports (W) and
// another app's (A) on two Data Bus endpoints, wired by hand.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioBackend.h"
#include "audio/AudioGraph.h"
#include "audio/IOUnit.h"
#include "audio/PcmSamples.h"
#include "interapp/LBFilterPort.h"
#include "interapp/LBInputPort.h"
#include "interapp/LBOutputPort.h"
#include "interapp/LBPeer.h"
#include "LBLinkTestSupport.h"

namespace lbtest {

// 32-bit float, two buffers, 44.1 kHz: the app's formats and the device's.
AudioStreamBasicDescription appFormat();

// Runs `step` until `done`, for at most the tests' patience.
bool until(const std::function<bool()>& done, const std::function<void()>& step = [] {});

// Hands `use` `frames` wire frames of `value` stamped at `sampleTime` on a
// clock whose frame 0 is at host time `base` (set to now when 0).
void withWireBlock(UInt32 frames, int16_t value, uint64_t sampleTime, uint64_t& base,
                   const std::function<void(const AudioBufferList&, const AudioTimeStamp&)>& use);

class ToneApp {
 public:
  static constexpr float kToneLevel = 0.5f;
  static constexpr UInt32 kMaxRecordedFrames = 1 << 18;
  static constexpr size_t kMaxCallbacks = 4096;

  // Selects a manual device (one microphone, two outputs) on a reset
  // session and starts the app's unit on it.
  explicit ToneApp(bool recordsThroughCallback = true);
  ~ToneApp();

  plat::AudioUnit* unit() const { return io_; }
  plat::IOUnit& ioUnit() const { return *static_cast<plat::IOUnit*>(io_); }
  plat::ManualAudioDevice& device() const { return *device_; }

  // One device cycle with the microphone at `microphone`; the output.
  std::vector<std::vector<float>> cycle(UInt32 frames = 512, float microphone = 0.9f);

  // While set, the app's render gives silence and says so.
  std::atomic<bool> rendersSilence{false};
  // While set, the app's input callback fetches nothing.
  std::atomic<bool> fetchesNothing{false};

  // What the input element delivered, channel 0, in order; and for each
  // call of the app's input callback its frames, sample time and flags.
  std::vector<float> recorded;
  std::vector<UInt32> callbackFrames;
  std::vector<double> callbackSampleTimes;
  std::vector<AudioUnitRenderActionFlags> callbackFlags;

  static OSStatus render(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                         UInt32 bus, UInt32 frames, AudioBufferList* data);
  static OSStatus input(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, UInt32 bus,
                        UInt32 frames, AudioBufferList* data);

 private:
  void record(const AudioTimeStamp* timeStamp, UInt32 frames);

  std::shared_ptr<plat::ManualAudioDevice> device_;
  plat::AudioGraph graph_;
  plat::AudioUnit* io_ = nullptr;
  bool recordsThroughCallback_;
  uint64_t position_ = 0;
  plat::PcmBuffer recordBuffer_;
  std::vector<float> channel_;
};

// A filter port whose processed audio is played here: its only destination
// is the hub's port on this device. The test queues its output.
class PlayingFilter {
 public:
  PlayingFilter(DBLocalEndpoint* endpoint, LBPeer* hub, const std::string& name, int16_t value);
  ~PlayingFilter();
  LBFilterPort* port() const { return port_.get(); }
  // The value in the app's float scale.
  float level() const { return float(value_) / 32768.0f; }
  // Queues `frames` frames of its value as processed audio (the producer's
  // side of its repairing buffer).
  void feed(UInt32 frames);

 private:
  std::unique_ptr<LBFilterPort> port_;
  int16_t value_;
  uint64_t next_ = 0;
  uint64_t base_ = 0;
};

// The wrapped app W on endpoint B with its output and input ports, and the
// other app A on endpoint A with the ports they connect to.
struct WrapperPorts {
  explicit WrapperPorts(Link& link);
  ~WrapperPorts();
  WrapperPorts(const WrapperPorts&) = delete;
  WrapperPorts& operator=(const WrapperPorts&) = delete;

  // W's output to A's input, with the attributes A's input has.
  void connectOutput(uint32_t attributes);
  // A's output to W's input; W's input reads from now on.
  void connectInput();
  void disconnectInput();
  // Sends `frames` frames of `value` from A's output (wire format).
  void send(UInt32 frames, int16_t value);
  // The hub app as B sees it, for filters that play here.
  LBPeer* hub();

  Link& link;
  std::shared_ptr<LBOutputPort> outputW;
  std::shared_ptr<LBInputPort> inputW;
  std::shared_ptr<LBOutputPort> outputA;
  std::shared_ptr<LBInputPort> inputA;
  std::shared_ptr<LBPeer> hubPeer;
  uint64_t sent = 0;
  uint64_t base = 0;
};

// Tells the wrapper the connections changed, as the controller does.
void postConnectionsChanged();

}  // namespace lbtest
