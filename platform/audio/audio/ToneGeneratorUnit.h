#pragma once
// A generator unit: a sine tone on every channel of output element 0, in
// non-interleaved 32-bit float only (other formats answer
// kAudioUnitErr_FormatNotSupported). Parameters (global scope): Frequency
// in Hz (default 440) and Amplitude (default 0.5).

#include <atomic>

#include "audio/AudioUnit.h"

namespace plat {

class ToneGeneratorUnit final : public AudioUnit {
 public:
  struct Param {
    enum : UInt32 { Frequency = 0, Amplitude = 1 };
  };

  explicit ToneGeneratorUnit(const AudioComponentDescription& description);

  OSStatus setParameter(UInt32 id, Scope scope, UInt32 element, float value) override;
  OSStatus getParameter(UInt32 id, Scope scope, UInt32 element, float* outValue) const override;

 protected:
  OSStatus checkFormat(Scope scope, UInt32 element, const AudioStreamBasicDescription& format) const override;
  OSStatus renderOutput(const RenderState& state, AudioUnitRenderActionFlags* ioActionFlags,
                        const AudioTimeStamp* timeStamp, UInt32 outputElement, UInt32 frames,
                        AudioBufferList* data) override;

 private:
  std::atomic<float> frequency_{440.0f};
  std::atomic<float> amplitude_{0.5f};
  double phase_ = 0;  // render thread
};

}  // namespace plat
