/*
 * Renders by letting an AudioConverter ask for input while it fills the caller's buffers.
 * makeRenderState builds the converter and an input buffer from the two formats; renderOutput
 * hands the buffer to Pull::supply, which pulls input element 0 into it. Each render changes both,
 * so renders on one state must not overlap.
 */
#include "audio/ConverterUnit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/AudioConverter.h"
#include "audio/PcmSamples.h"

namespace plat {

struct ConverterUnit::State : AudioUnit::RenderState {
  std::unique_ptr<AudioConverter> converter;
  PcmBuffer input;
};

// Lives on renderOutput's stack, so it is valid only during that fillComplexBuffer call.
struct ConverterUnit::Pull {
  const RenderState* state;
  PcmBuffer* input;
  AudioUnitRenderActionFlags* flags;
  const AudioTimeStamp* timeStamp;

  static OSStatus supply(AudioConverter&, UInt32& ioPackets, AudioBufferList& ioData, void* user) {
    auto* c = static_cast<Pull*>(user);
    // Never asks upstream for more than the buffer holds; ioPackets reports the smaller count.
    const UInt32 n = std::min(ioPackets, c->input->capacityFrames());
    c->input->prepare(n);
    AudioBufferList* list = c->input->list();
    const OSStatus status = pullInput(*c->state, 0, c->flags, c->timeStamp, n, list);
    if (status != noErr) {
      ioPackets = 0;
      return status;
    }
    // Passes on pointers, not samples: the converter reads the pulled buffers in place.
    for (UInt32 i = 0; i < ioData.mNumberBuffers && i < list->mNumberBuffers; ++i) ioData.mBuffers[i] = list->mBuffers[i];
    ioPackets = n;
    return noErr;
  }
};

ConverterUnit::ConverterUnit(const AudioComponentDescription& description) : AudioUnit(description, 1, 1) {}

OSStatus ConverterUnit::checkFormat(Scope, UInt32, const AudioStreamBasicDescription& format) const {
  return isConvertibleFormat(format) && pcmFormatSupported(format) ? noErr : kAudioUnitErr_FormatNotSupported;
}

std::unique_ptr<AudioUnit::RenderState> ConverterUnit::makeRenderState(OSStatus* status) const {
  auto state = std::make_unique<State>();
  fillRenderState(*state);
  const OSStatus made = AudioConverter::create(inputFormats_[0], outputFormats_[0], state->converter);
  if (made != noErr) {
    *status = kAudioUnitErr_FormatNotSupported;
    return nullptr;
  }
  // Room for one slice of output in input frames, plus the resampler's
  // look-ahead.
  const double ratio = inputFormats_[0].mSampleRate / outputFormats_[0].mSampleRate;
  // For 48000 Hz in, 44100 Hz out and 512 frames: ceil(557.28) + 64 = 622. When the input rate is
  // lower, the ratio is held at 1, giving 576.
  const UInt32 inputFrames = UInt32(std::ceil(state->maxFrames * std::max(1.0, ratio))) + 64;
  state->input = PcmBuffer(inputFormats_[0], inputFrames);
  return state;
}

OSStatus ConverterUnit::renderOutput(const RenderState& base, AudioUnitRenderActionFlags* ioActionFlags,
                                     const AudioTimeStamp* timeStamp, UInt32, UInt32 frames, AudioBufferList* data) {
  auto& state = const_cast<State&>(static_cast<const State&>(base));
  Pull pull{&state, &state.input, ioActionFlags, timeStamp};
  UInt32 produced = frames;
  const OSStatus status = state.converter->fillComplexBuffer(&Pull::supply, &pull, produced, *data);
  const AudioStreamBasicDescription& out = state.outputFormats[0];
  if (produced < frames) {
    // Whatever the input could not supply stays silent.
    for (UInt32 i = 0; i < data->mNumberBuffers; ++i) {
      auto* bytes = static_cast<unsigned char*>(data->mBuffers[i].mData);
      // With 500 of 512 frames produced at 4 bytes each, clears 48 bytes from offset 2000. This
      // also happens when the conversion failed.
      std::memset(bytes + produced * out.mBytesPerFrame, 0, (frames - produced) * out.mBytesPerFrame);
    }
  }
  // Sizes cover the full request, silence included.
  pcmSetByteSizes(out, data, frames);
  return status;
}

}  // namespace plat
