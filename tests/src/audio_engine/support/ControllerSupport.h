#pragma once
// Fixtures for the audio controller's tests: a controller on the manual
// back end and the virtual clock, channels, filters and receivers that note
// what the audio thread did (without allocating), an inter-app output port
// double, and an audio thread that pumps render cycles.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/AudioBackend.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGBlockChannel.h"
#include "audio_engine/AGAudioFilter.h"
#include "audio_engine/AGAudioReceiver.h"
#include "audio_engine/AGAudioTimingReceiver.h"
#include "audio_engine/AGLinkbusInputPort.h"
#include "audio_engine/AGLinkbusOutputPort.h"
#include "audio_engine/AGStatusCheck.h"

namespace test {

// What the engine logged, line by line.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  // Lines equal to `line`.
  int count(const std::string& line) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::function<void(std::string_view)> previous_;
};

// Writes a constant 16-bit value to every channel (controller format).
class ConstantChannel : public AGAudioPlayable {
 public:
  explicit ConstantChannel(int16_t value = 1000) : value_(value) {}
  AGAudioRenderCallback renderCallback() const override { return &render; }
  float volume() const override { return volume_; }
  float pan() const override { return pan_; }
  bool channelIsPlaying() const override { return playing_; }
  bool channelIsMuted() const override { return muted_; }
  AudioStreamBasicDescription audioDescription() const override { return format_; }

  void setVolume(float v);
  void setPan(float p);
  void setPlaying(bool p);
  void setMuted(bool m);
  void setFormat(const AudioStreamBasicDescription& f) { format_ = f; }

  std::atomic<int> renders{0};
  std::atomic<int16_t> value_;

 private:
  static OSStatus render(AGAudioPlayable* channel, AGAudioController*, const AudioTimeStamp*, UInt32 frames,
                         AudioBufferList* audio);
  float volume_ = 1.0f;
  float pan_ = 0.0f;
  bool playing_ = true;
  bool muted_ = false;
  AudioStreamBasicDescription format_{};
};

// A channel that, while `hold` is set, keeps the audio thread inside its
// render call: a render cycle stalled half-way.
class StallingChannel : public ConstantChannel {
 public:
  AGAudioRenderCallback renderCallback() const override { return &render; }
  std::atomic<bool> hold{false};
  std::atomic<bool> inside{false};

 private:
  static OSStatus render(AGAudioPlayable* channel, AGAudioController*, const AudioTimeStamp*, UInt32,
                         AudioBufferList*);
};

// Moves the virtual clock on while the main thread waits for a stalled
// audio thread, so that its exchanges time out without real seconds.
class ClockMover {
 public:
  ClockMover();
  ~ClockMover();

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A channel that plays `recording` on every channel, then silence; `played`
// counts the frames it handed out. Both must outlive the channel.
std::shared_ptr<AGBlockChannel> recordingChannel(const std::vector<int16_t>& recording, std::atomic<size_t>& played);

// Notes the order in which the audio thread runs filters: a fixed array.
struct CallOrder {
  std::array<std::atomic<int>, 64> ids{};
  std::atomic<int> count{0};
  void note(int id);
  std::vector<int> take();
};

// Pulls its input, then maps every 16-bit sample s to s * multiply + add.
class ArithmeticFilter : public AGAudioFilter {
 public:
  ArithmeticFilter(int id, int multiply, int add, CallOrder* order = nullptr)
      : id_(id), multiply_(multiply), add_(add), order_(order) {}
  AGAudioFilterCallback filterCallback() const override { return &filter; }

 private:
  static OSStatus filter(AGAudioFilter* self, AGAudioController*, AGAudioFilterProducer producer, void* token,
                         const AudioTimeStamp*, UInt32 frames, AudioBufferList* audio);
  int id_, multiply_, add_;
  CallOrder* order_;
};

// Counts calls and remembers the last source and first sample.
class CountingReceiver : public AGAudioReceiver {
 public:
  AGAudioReceiverCallback receiverCallback() const override { return &receive; }
  std::atomic<int> calls{0};
  std::atomic<void*> lastSource{nullptr};
  std::atomic<int> lastFirstSample{0};

 private:
  static void receive(AGAudioReceiver* self, AGAudioController*, void* source, const AudioTimeStamp*, UInt32 frames,
                      AudioBufferList* audio);
};

class CountingTimingReceiver : public AGAudioTimingReceiver {
 public:
  AGAudioTimingCallback timingReceiverCallback() const override { return &timing; }
  std::atomic<int> outputCalls{0};
  std::atomic<int> inputCalls{0};

 private:
  static void timing(AGAudioTimingReceiver* self, AGAudioController*, const AudioTimeStamp*, UInt32,
                     AGAudioTimingContext context);
};

// An inter-app output port that keeps the first samples of each channel it
// was sent last.
class RecordingOutputPort : public AGLinkbusOutputPort {
 public:
  bool isConnected() const override { return connected; }
  uint32_t connectedPortAttributes() const override { return attributes; }
  double averageLatency() const override { return latency; }
  bool sendAudio(const AudioBufferList* audio, UInt32 frames, const AudioTimeStamp* timeStamp,
                 const void* metadata) override;
  void setClientFormat(const AudioStreamBasicDescription& format) override { clientFormat = format; }

  std::atomic<bool> connected{true};
  std::atomic<uint32_t> attributes{0};
  std::atomic<double> latency{0.0};
  AudioStreamBasicDescription clientFormat{};
  std::atomic<int> sends{0};
  std::atomic<UInt32> largestSend{0};
  std::atomic<UInt32> buffers{0};
  std::array<std::atomic<float>, 2> firstSample{};

  // Changes the destinations' attributes as the connection graph would,
  // telling the port's observers before and after.
  void changeAttributes(uint32_t value) {
    connectionsChange(true);
    attributes = value;
    connectionsChange(false);
  }
};

// An inter-app input port whose sources deliver a constant 16-bit value on
// every channel (in a 16-bit client format).
class ConstantInputPort : public AGLinkbusInputPort {
 public:
  void receiveLive(AudioBufferList* audio, UInt32 frames, AudioTimeStamp* timeStamp) override;
  bool isConnected() const override { return connected; }
  void setAudioInputBlock(AudioInputBlock block) override { hasBlock = bool(block); }
  void setMuteLiveAudioInputWhenConnectedToSelf(bool mute) override { muteLive = mute; }
  bool connectedToSelf() const override { return false; }
  AudioStreamBasicDescription clientFormat() const override { return format; }
  void setClientFormat(const AudioStreamBasicDescription& f) override { format = f; }

  std::atomic<bool> connected{true};
  std::atomic<int16_t> value{0};
  std::atomic<int> receives{0};
  bool hasBlock = true;
  bool muteLive = true;
  AudioStreamBasicDescription format{};
};

// Keeps what the last input cycle delivered to it: the buffer count, the
// first samples of up to four 16-bit buffers, and whether every frame of
// the first two buffers was equal. Fixed storage: the audio thread writes.
class InputRecorder : public AGAudioReceiver {
 public:
  AGAudioReceiverCallback receiverCallback() const override { return &receive; }
  // Sample `index` (< 4) of buffer `buffer` of the last cycle.
  int sample(int buffer, int index) const { return samples[size_t(buffer) * 4 + size_t(index)].load(); }

  std::atomic<int> calls{0};
  std::atomic<UInt32> buffers{0};
  std::atomic<UInt32> frames{0};
  std::atomic<void*> source{nullptr};
  std::atomic<bool> firstTwoEqual{true};
  std::array<std::atomic<int>, 16> samples{};

 private:
  static void receive(AGAudioReceiver* self, AGAudioController*, void* source, const AudioTimeStamp*, UInt32 frames,
                      AudioBufferList* audio);
};

// Non-interleaved 16-bit stereo samples, silent at first, with the list
// that points at them.
struct StereoBlock {
  explicit StereoBlock(UInt32 frames) : left(frames), right(frames), list(2) {
    get()->mNumberBuffers = 2;
    get()->mBuffers[0] = {1, frames * 2, left.data()};
    get()->mBuffers[1] = {1, frames * 2, right.data()};
  }
  AudioBufferList* get() { return reinterpret_cast<AudioBufferList*>(list.data()); }
  std::vector<int16_t> left, right;
  std::vector<AudioBufferList> list;
};

// A controller on a fresh manual back end and session, on the virtual clock.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the controller (nonInterleaved16BitStereo, no input) if needed.
  AGAudioController& controller();
  // The same with input enabled.
  AGAudioController& inputController();
  // Replaces the manual device with one of `channels` input channels (the
  // session's route follows).
  void useInputChannels(UInt32 channels);
  // One render cycle with `input` captured (one vector per channel).
  void inputCycle(const std::vector<std::vector<float>>& input);
  // One render cycle of `frames` frames on the calling thread; the first
  // sample of each output channel, in the controller's 16-bit scale.
  std::array<int, 2> renderCycle(UInt32 frames = 512);

  std::shared_ptr<plat::ManualAudioDevice> device_;
  std::unique_ptr<AGAudioController> controller_;
  std::unique_ptr<LogCapture> log_;
  std::vector<std::vector<float>> output_;
};

// An audio thread: pumps render cycles on the manual device until stopped.
class AudioPump {
 public:
  explicit AudioPump(std::shared_ptr<plat::ManualAudioDevice> device, UInt32 frames = 256);
  ~AudioPump();
  long cycles() const { return cycles_.load(); }
  // Waits until `count` more cycles have run; a failure, and false, if they
  // have not within ten seconds.
  bool waitCycles(long count) const;

 private:
  std::shared_ptr<plat::ManualAudioDevice> device_;
  std::atomic<bool> stop_{false};
  std::atomic<long> cycles_{0};
  std::thread thread_;
};

}  // namespace test
