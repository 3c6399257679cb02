#pragma once
// The multichannel mixer: any number of input elements (8 at first, at most
// 128), each with its own format, volume, pan and enable; one output
// element with an output volume and, when metering is on, the post-mix
// average power and peak of each render in decibels: of the output (output
// element 0), and of each input as it went into the mix, after its volume
// and pan (its input element). Silence, and an input that was off or had
// nothing to give in the last render, read kMeterFloor.
//
// Mixing runs in float. Inputs and output must share one sample rate (the
// format converter unit changes rates). Pan is a balance: at 0 both sides
// pass unchanged, at +1 the left side is silent, at -1 the right. A mono
// input feeds both sides of a stereo output; a stereo input feeds a mono
// output with the mean of its sides. One enabled input at volume 1 and pan
// 0 in the output's format passes through bit for bit.

#include <array>
#include <atomic>

#include "audio/AudioUnit.h"

namespace plat {

class MixerUnit final : public AudioUnit {
 public:
  static constexpr UInt32 kMaxInputs = 128;
  // Decibels of a silent meter.
  static constexpr float kMeterFloor = -120.0f;

  explicit MixerUnit(const AudioComponentDescription& description);

  OSStatus setParameter(UInt32 id, Scope scope, UInt32 element, float value) override;
  OSStatus getParameter(UInt32 id, Scope scope, UInt32 element, float* outValue) const override;
  OSStatus setMeteringMode(bool enabled) override;

 protected:
  OSStatus checkFormat(Scope scope, UInt32 element, const AudioStreamBasicDescription& format) const override;
  void formatChanged(Scope scope, UInt32 element) override;
  bool elementCountWritable(Scope scope) const override { return scope == Scope::Input; }
  std::unique_ptr<RenderState> makeRenderState(OSStatus* status) const override;
  OSStatus renderOutput(const RenderState& state, AudioUnitRenderActionFlags* ioActionFlags,
                        const AudioTimeStamp* timeStamp, UInt32 outputElement, UInt32 frames,
                        AudioBufferList* data) override;

 private:
  struct State;
  void resetMeters();

  std::array<std::atomic<float>, kMaxInputs> volume_;
  std::array<std::atomic<float>, kMaxInputs> pan_;
  std::array<std::atomic<float>, kMaxInputs> enable_;
  std::atomic<float> outputVolume_{1.0f};
  std::atomic<bool> metering_{false};
  std::atomic<float> averagePower_;
  std::atomic<float> peakPower_;
  // Relaxed, like the parameters: the render thread alone writes them, each
  // a lone value read now and then.
  std::array<std::atomic<float>, kMaxInputs> inputAveragePower_;
  std::array<std::atomic<float>, kMaxInputs> inputPeakPower_;
};

}  // namespace plat
