/*
 * Adds reverberation to one or two channels of float audio, in place, as an audio unit with one
 * input and one output. Preparing a render state checks that both formats match and allocates
 * silent delay lines scaled to the sample rate. Each render call then pulls the input into the
 * output buffers and runs every channel through four parallel feedback combs and two filters in
 * series. The dry/wet mix is the one setting shared between parameter calls and rendering, through
 * an atomic.
 */
#include "audio/ReverbUnit.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/AudioUnitRegistry.h"

namespace plat {
namespace {

// Delay lengths in samples at 44.1 kHz, mutually prime so that the echoes
// do not line up; the right channel's are a little longer for width.
constexpr int kCombDelays[4] = {1116, 1188, 1277, 1356};
constexpr int kAllPassDelays[2] = {556, 441};
constexpr int kStereoSpread = 23;
constexpr float kFeedback = 0.84f;
constexpr float kDamping = 0.2f;
constexpr float kAllPassGain = 0.5f;
constexpr float kWetGain = 0.25f;  // four combs summed

// A ring buffer: `at` marks the oldest sample, which is read and then overwritten, so a value
// returns after line.size() frames. The line must not be empty.
struct Delay {
  std::vector<float> line;
  size_t at = 0;
};

}  // namespace

// The filters' memory belongs to the render thread; it is made with the
// state on the configuring thread and starts silent after each change.
struct ReverbUnit::State final : RenderState {
  struct Channel {
    Delay combs[4];
    float combLow[4] = {};
    Delay allPasses[2];
  };
  // Mutable because rendering gets the state as const yet must advance the filters.
  mutable std::vector<Channel> channels;
};

void registerReverbUnitType() {
  registerAudioUnitType(kReverbUnitType, kReverbUnitSubType, kReverbUnitManufacturer,
                        [](const AudioComponentDescription& d) { return std::make_unique<ReverbUnit>(d); });
}

ReverbUnit::ReverbUnit(const AudioComponentDescription& description) : AudioUnit(description, 1, 1) {}

OSStatus ReverbUnit::setParameter(UInt32 id, Scope scope, UInt32 element, float value) {
  if (id != kReverbParam_DryWetMix || scope != Scope::Global) return kAudioUnitErr_InvalidParameter;
  if (element != 0) return kAudioUnitErr_InvalidElement;
  // Written as a negated range test so that NaN, which fails both comparisons, is rejected too.
  if (!(value >= 0.0f && value <= 100.0f)) return kAudio_ParamError;
  mix_.store(value, std::memory_order_relaxed);
  return noErr;
}

OSStatus ReverbUnit::getParameter(UInt32 id, Scope scope, UInt32 element, float* outValue) const {
  if (id != kReverbParam_DryWetMix || scope != Scope::Global) return kAudioUnitErr_InvalidParameter;
  if (element != 0) return kAudioUnitErr_InvalidElement;
  *outValue = mix_.load(std::memory_order_relaxed);
  return noErr;
}

OSStatus ReverbUnit::checkFormat(Scope, UInt32, const AudioStreamBasicDescription& format) const {
  const bool ok = format.mFormatID == kAudioFormatLinearPCM && (format.mFormatFlags & kAudioFormatFlagIsFloat) &&
                  (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) && format.mBitsPerChannel == 32 &&
                  format.mChannelsPerFrame >= 1 && format.mChannelsPerFrame <= 2 && format.mSampleRate > 0;
  return ok ? noErr : kAudioUnitErr_FormatNotSupported;
}

std::unique_ptr<AudioUnit::RenderState> ReverbUnit::makeRenderState(OSStatus* status) const {
  const AudioStreamBasicDescription& in = inputFormats_[0];
  const AudioStreamBasicDescription& out = outputFormats_[0];
  // Processing in place needs the same channel count and rate on both sides.
  if (in.mChannelsPerFrame != out.mChannelsPerFrame || in.mSampleRate != out.mSampleRate) {
    *status = kAudioUnitErr_FormatNotSupported;
    return nullptr;
  }
  auto state = std::make_unique<State>();
  fillRenderState(*state);
  const double scale = out.mSampleRate / 44100.0;
  const auto length = [&](int samples, UInt32 channel) {
    // At 48 kHz the first comb gets round(1116 * 1.0884) = 1215 samples on channel 0 and
    // round(1139 * 1.0884) = 1240 on channel 1. The minimum of 1 keeps very low rates from giving
    // an empty line.
    return static_cast<size_t>(std::max(1.0, std::round((samples + kStereoSpread * channel) * scale)));
  };
  state->channels.resize(out.mChannelsPerFrame);
  for (UInt32 c = 0; c < out.mChannelsPerFrame; ++c) {
    for (int k = 0; k < 4; ++k) state->channels[c].combs[k].line.assign(length(kCombDelays[k], c), 0.0f);
    for (int k = 0; k < 2; ++k) state->channels[c].allPasses[k].line.assign(length(kAllPassDelays[k], c), 0.0f);
  }
  return state;
}

OSStatus ReverbUnit::renderOutput(const RenderState& base, AudioUnitRenderActionFlags* ioActionFlags,
                                  const AudioTimeStamp* timeStamp, UInt32, UInt32 frames, AudioBufferList* data) {
  const auto& state = static_cast<const State&>(base);
  // The input arrives in the output buffers and is processed in place.
  const OSStatus pulled = pullInput(state, 0, ioActionFlags, timeStamp, frames, data);
  if (pulled != noErr) return pulled;
  // Read once, so the mix stays constant within a render call.
  const float wet = mix_.load(std::memory_order_relaxed) / 100.0f;
  // Buffers beyond the prepared channels keep the plain input.
  const UInt32 channels = std::min<UInt32>(data->mNumberBuffers, static_cast<UInt32>(state.channels.size()));
  for (UInt32 c = 0; c < channels; ++c) {
    State::Channel& ch = state.channels[c];
    auto* samples = static_cast<float*>(data->mBuffers[c].mData);
    for (UInt32 i = 0; i < frames; ++i) {
      const float dry = samples[i];
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) {
        Delay& d = ch.combs[k];
        const float delayed = d.line[d.at];
        // A one-pole low-pass in the loop: high frequencies die away first.
        ch.combLow[k] = delayed * (1.0f - kDamping) + ch.combLow[k] * kDamping;
        // The loop gain below 1 makes echoes decay: a lone 1.0 comes back as 1.0, is damped to 0.8
        // and stored as 0.672 for the next pass.
        d.line[d.at] = dry + ch.combLow[k] * kFeedback;
        d.at = d.at + 1 == d.line.size() ? 0 : d.at + 1;
        sum += delayed;
      }
      float y = sum * kWetGain;
      for (Delay& d : ch.allPasses) {
        const float delayed = d.line[d.at];
        // Stored before y is replaced, since both lines need the incoming y.
        d.line[d.at] = y + delayed * kAllPassGain;
        y = delayed - y * kAllPassGain;
        d.at = d.at + 1 == d.line.size() ? 0 : d.at + 1;
      }
      // At mix 0 the output is the input, but the filters still run, so raising the mix brings in
      // the tail of earlier sound.
      samples[i] = dry * (1.0f - wet) + y * wet;
    }
  }
  return noErr;
}

}  // namespace plat
