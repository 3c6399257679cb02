// The live back end: PortAudio's default (or a named) capture and playback
// device. PortAudio's callback thread is the audio thread.

#include <algorithm>
#include <atomic>

#include "audio/AudioDevice.h"
#include "audio/AudioSession.h"
#include "audio/IOUnit.h"
#include "audio/PcmSamples.h"
#include "audio/PortAudioLibrary.h"

namespace plat {
namespace {

// The channels the back end captures from a device: one or two.
UInt32 captureChannels(PaDeviceIndex device) {
  return UInt32(std::clamp(Pa_GetDeviceInfo(device)->maxInputChannels, 1, 2));
}

class LiveAudioDevice final : public AudioDevice {
 public:
  explicit LiveAudioDevice(AudioBackend backend) : backend_(std::move(backend)) {}
  ~LiveAudioDevice() override { stop(); }

  OSStatus open(bool wantInput, std::string* message) override {
    if (library_.status() != paNoError) {
      *message = std::string("The audio system cannot start: ") + Pa_GetErrorText(library_.status());
      return kAudioSessionNoHardwareError;
    }
    rate_ = AudioSession::shared().preferredSampleRate();
    if (rate_ <= 0) rate_ = 44100.0;
    capturePorts_.clear();
    for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
      const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
      if (info && info->maxInputChannels > 0) capturePorts_.push_back({"MicrophoneWired", info->name, captureChannels(i)});
    }
    std::string inputName = backend_.inputDevice;
    if (inputName.empty()) {
      if (const auto preferred = AudioSession::shared().preferredInput()) inputName = preferred->name;
    }
    outputDevice_ = findPortAudioDevice(backend_.outputDevice, false);
    inputDevice_ = wantInput ? findPortAudioDevice(inputName, true) : paNoDevice;
    if (outputDevice_ == paNoDevice && inputDevice_ == paNoDevice) {
      *message = backend_.outputDevice.empty() ? "No playback or capture device was found."
                                               : "No playback device named \"" + backend_.outputDevice + "\" was found.";
      return kAudioSessionNoHardwareError;
    }
    if (wantInput && inputDevice_ == paNoDevice) {
      // Playback goes on without capture; the session reports no input.
      noInputMessage_ = inputName.empty()
                            ? "No capture device was found: input is unavailable."
                            : "No capture device named \"" + inputName + "\" was found: input is unavailable.";
      reportAudioDeviceError(noInputMessage_);
    }
    inputChannels_ = 0;
    if (inputDevice_ != paNoDevice) inputChannels_ = captureChannels(inputDevice_);
    outputChannels_ = outputDevice_ != paNoDevice
                          ? UInt32(std::clamp(Pa_GetDeviceInfo(outputDevice_)->maxOutputChannels, 1, 2))
                          : 2;
    return noErr;
  }

  double sampleRate() const override { return rate_; }
  UInt32 inputChannels() const override { return inputChannels_; }
  UInt32 outputChannels() const override { return outputChannels_; }

  OSStatus start(IOUnit& unit, std::string* message) override {
    unit_ = &unit;
    PaStreamParameters in{}, out{};
    PaStreamParameters* inP = nullptr;
    PaStreamParameters* outP = nullptr;
    if (inputDevice_ != paNoDevice) {
      in.device = inputDevice_;
      in.channelCount = int(inputChannels_);
      in.sampleFormat = paFloat32 | paNonInterleaved;
      in.suggestedLatency = Pa_GetDeviceInfo(inputDevice_)->defaultLowInputLatency;
      inP = &in;
    }
    if (outputDevice_ != paNoDevice) {
      out.device = outputDevice_;
      out.channelCount = int(outputChannels_);
      out.sampleFormat = paFloat32 | paNonInterleaved;
      out.suggestedLatency = Pa_GetDeviceInfo(outputDevice_)->defaultLowOutputLatency;
      outP = &out;
    }
    const UInt32 block = backendBlockFrames(backend_);
    PaError err = Pa_OpenStream(&stream_, inP, outP, rate_, block, paNoFlag, &LiveAudioDevice::callback, this);
    if (err == paNoError) err = Pa_SetStreamFinishedCallback(stream_, &LiveAudioDevice::finished);
    if (err == paNoError) {
      lost_.store(false, std::memory_order_relaxed);
      stopping_.store(false, std::memory_order_relaxed);
      err = Pa_StartStream(stream_);
    }
    if (err != paNoError) {
      *message = std::string("The audio device cannot be opened: ") + Pa_GetErrorText(err);
      if (stream_) Pa_CloseStream(stream_);
      stream_ = nullptr;
      return kAudioUnitErr_FailedInitialization;
    }
    if (const PaStreamInfo* info = Pa_GetStreamInfo(stream_))
      AudioSession::shared().setDeviceFacts(rate_, info->inputLatency, info->outputLatency, backend_.blockFrames);
    return noErr;
  }

  void stop() override {
    if (!stream_) return;
    // PortAudio calls the finished callback for a stop asked for too; this
    // tells it apart from a device that went away. Release pairs with the
    // acquire there, which may run on PortAudio's thread.
    stopping_.store(true, std::memory_order_release);
    Pa_StopStream(stream_);  // returns once the callback no longer runs
    Pa_CloseStream(stream_);
    stream_ = nullptr;
    if (lost_.load(std::memory_order_acquire))
      reportAudioDeviceError("The audio device stopped on its own (it may have been unplugged).");
  }

  bool running() const override {
    return stream_ && !lost_.load(std::memory_order_acquire) && Pa_IsStreamActive(stream_) == 1;
  }

  std::vector<AudioSessionPort> capturePorts() const override { return capturePorts_; }
  std::string inputName() const override {
    return inputDevice_ != paNoDevice ? Pa_GetDeviceInfo(inputDevice_)->name : std::string();
  }

 private:
  static int callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<LiveAudioDevice*>(user);
    alignas(AudioBufferList) unsigned char inBytes[audioBufferListSize(2)];
    alignas(AudioBufferList) unsigned char outBytes[audioBufferListSize(2)];
    auto* in = reinterpret_cast<AudioBufferList*>(inBytes);
    auto* out = reinterpret_cast<AudioBufferList*>(outBytes);
    const auto n = UInt32(frames);
    if (input) {
      auto* const* channels = static_cast<float* const*>(const_cast<void*>(input));
      in->mNumberBuffers = self->inputChannels_;
      for (UInt32 c = 0; c < self->inputChannels_; ++c) in->mBuffers[c] = {1, n * 4u, channels[c]};
    }
    if (output) {
      auto* const* channels = static_cast<float* const*>(output);
      out->mNumberBuffers = self->outputChannels_;
      for (UInt32 c = 0; c < self->outputChannels_; ++c) out->mBuffers[c] = {1, n * 4u, channels[c]};
    }
    self->unit_->deviceCycle(input ? in : nullptr, output ? out : nullptr, n, deviceTimeStamp(self->sampleTime_));
    self->sampleTime_ += n;
    return paContinue;
  }

  static void finished(void* user) {
    // The stream ended without stop(): the device went away.
    auto* self = static_cast<LiveAudioDevice*>(user);
    if (!self->stopping_.load(std::memory_order_acquire)) self->lost_.store(true, std::memory_order_release);
  }

  PortAudioLibrary library_;
  AudioBackend backend_;
  double rate_ = 44100.0;
  PaDeviceIndex inputDevice_ = paNoDevice, outputDevice_ = paNoDevice;
  UInt32 inputChannels_ = 0, outputChannels_ = 2;
  std::string noInputMessage_;
  std::vector<AudioSessionPort> capturePorts_;
  PaStream* stream_ = nullptr;
  IOUnit* unit_ = nullptr;
  Float64 sampleTime_ = 0;  // the callback thread's
  std::atomic<bool> lost_{false};
  std::atomic<bool> stopping_{false};
};

}  // namespace

std::unique_ptr<AudioDevice> makeLiveAudioDevice(const AudioBackend& backend) {
  return std::make_unique<LiveAudioDevice>(backend);
}

}  // namespace plat
