#pragma once
// The format converter unit: renders its output element 0 in one format by
// pulling input element 0 in another and converting through AudioConverter
// (sample type, interleaving, channel count, sample rate). With equal rates
// a render neither allocates nor locks; a rate change goes through the
// resampler, which does not promise that.

#include "audio/AudioUnit.h"

namespace plat {

class ConverterUnit final : public AudioUnit {
 public:
  explicit ConverterUnit(const AudioComponentDescription& description);

 protected:
  OSStatus checkFormat(Scope scope, UInt32 element, const AudioStreamBasicDescription& format) const override;
  std::unique_ptr<RenderState> makeRenderState(OSStatus* status) const override;
  OSStatus renderOutput(const RenderState& state, AudioUnitRenderActionFlags* ioActionFlags,
                        const AudioTimeStamp* timeStamp, UInt32 outputElement, UInt32 frames,
                        AudioBufferList* data) override;

 private:
  struct State;
  struct Pull;
};

}  // namespace plat
