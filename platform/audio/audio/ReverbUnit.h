#pragma once
// A small reverb effect unit: per channel, four parallel feedback comb
// filters with damping and two all-pass filters in series, mixed with the
// dry signal. One input and one output element of the same non-interleaved
// 32-bit float format (1 or 2 channels). Parameter 0 (global scope) is the
// wet share in percent, 0..100 (default 100).
//
// registerReverbUnitType() makes graphs able to add it under the component
// description kReverbUnit{Type,SubType,Manufacturer}.

#include <atomic>

#include "audio/AudioUnit.h"

namespace plat {

constexpr UInt32 kReverbUnitType = plat_fourCC("aufx");
constexpr UInt32 kReverbUnitSubType = plat_fourCC("rvb2");
constexpr UInt32 kReverbUnitManufacturer = kAudioUnitManufacturer_System;
constexpr UInt32 kReverbParam_DryWetMix = 0;

void registerReverbUnitType();

class ReverbUnit final : public AudioUnit {
 public:
  explicit ReverbUnit(const AudioComponentDescription& description);

  OSStatus setParameter(UInt32 id, Scope scope, UInt32 element, float value) override;
  OSStatus getParameter(UInt32 id, Scope scope, UInt32 element, float* outValue) const override;

 protected:
  OSStatus checkFormat(Scope scope, UInt32 element, const AudioStreamBasicDescription& format) const override;
  std::unique_ptr<RenderState> makeRenderState(OSStatus* status) const override;
  OSStatus renderOutput(const RenderState& state, AudioUnitRenderActionFlags* ioActionFlags,
                        const AudioTimeStamp* timeStamp, UInt32 outputElement, UInt32 frames,
                        AudioBufferList* data) override;

 private:
  struct State;
  // Read once per render.
  std::atomic<float> mix_{100.0f};
};

}  // namespace plat
