/*
 * Mixes a set of input elements in float into one output and meters what went in and what came
 * out. Parameters live in relaxed atomics that control calls store and each render loads, while
 * formats and buffers travel in a render state built ahead by makeRenderState. A render pulls each
 * enabled input, unpacks it into planar scratch, adds it with its gain to the mix, applies the
 * output volume, and then meters and writes the result. An input that is off, fails or reports
 * silence adds nothing, and the render still succeeds.
 */
#include "audio/MixerUnit.h"

#include <algorithm>
#include <cmath>

#include "audio/PcmSamples.h"

namespace plat {

// Working memory for rendering, allocated with the state so that the mixing loop finds it ready.
// Both float arrays are planar and sized for maxFrames, so a render must not ask for more frames
// than that.
struct MixerUnit::State : AudioUnit::RenderState {
  std::vector<PcmBuffer> inputBuffers;
  std::vector<float> mix;      // output channels x maxFrames
  std::vector<float> scratch;  // kMaxPcmChannels x maxFrames
};

MixerUnit::MixerUnit(const AudioComponentDescription& description) : AudioUnit(description, 8, 1) {
  // All kMaxInputs slots are set, not just the first eight, so an input added later starts at full
  // volume, centred and enabled.
  for (auto& v : volume_) v.store(1.0f, std::memory_order_relaxed);
  for (auto& p : pan_) p.store(0.0f, std::memory_order_relaxed);
  for (auto& e : enable_) e.store(1.0f, std::memory_order_relaxed);
  resetMeters();
}

void MixerUnit::resetMeters() {
  averagePower_.store(kMeterFloor, std::memory_order_relaxed);
  peakPower_.store(kMeterFloor, std::memory_order_relaxed);
  for (auto& a : inputAveragePower_) a.store(kMeterFloor, std::memory_order_relaxed);
  for (auto& p : inputPeakPower_) p.store(kMeterFloor, std::memory_order_relaxed);
}

namespace {

// Decibels of a power (mean square) and of a peak magnitude, not below the floor.
float powerDecibels(double meanSquare) {
  // The zero test keeps log10 away from 0. A mean square of 0.25 gives about -6.02 dB. There is no
  // upper limit, so a mix above full scale reads above 0 dB.
  return meanSquare > 0 ? std::max(MixerUnit::kMeterFloor, float(10.0 * std::log10(meanSquare)))
                        : MixerUnit::kMeterFloor;
}
// A magnitude takes 20 where a power takes 10, so a steady signal of 0.5 reads about -6.02 dB on
// both meters.
float peakDecibels(float peak) {
  return peak > 0 ? std::max(MixerUnit::kMeterFloor, float(20.0 * std::log10(double(peak)))) : MixerUnit::kMeterFloor;
}

// Sum of squares and peak of what went into the mix.
struct Measure {
  double sumSquares = 0;
  float peak = 0;
  void add(float v) {
    sumSquares += double(v) * v;
    peak = std::max(peak, std::fabs(v));
  }
};

}  // namespace

OSStatus MixerUnit::checkFormat(Scope scope, UInt32, const AudioStreamBasicDescription& format) const {
  // The input test compares against the output format, so the output rate has to be set before
  // inputs can take a new one.
  if (!pcmFormatSupported(format)) return kAudioUnitErr_FormatNotSupported;
  // The mixer does not change rates: inputs run at the output's rate.
  if (scope == Scope::Input && format.mSampleRate != outputFormats_[0].mSampleRate)
    return kAudioUnitErr_FormatNotSupported;
  return noErr;
}

void MixerUnit::formatChanged(Scope scope, UInt32) {
  // A new output rate carries the inputs with it.
  if (scope == Scope::Output)
    for (auto& in : inputFormats_) in.mSampleRate = outputFormats_[0].mSampleRate;
}

std::unique_ptr<AudioUnit::RenderState> MixerUnit::makeRenderState(OSStatus*) const {
  auto state = std::make_unique<State>();
  // Must come first: the buffer sizes below are read from the formats and maxFrames it puts into
  // the state.
  fillRenderState(*state);
  state->inputBuffers.reserve(state->inputFormats.size());
  for (const auto& f : state->inputFormats) state->inputBuffers.emplace_back(f, state->maxFrames);
  state->mix.assign(std::size_t(outputFormats_[0].mChannelsPerFrame) * state->maxFrames, 0.0f);
  state->scratch.assign(std::size_t(kMaxPcmChannels) * state->maxFrames, 0.0f);
  return state;
}

OSStatus MixerUnit::setParameter(UInt32 id, Scope scope, UInt32 element, float value) {
  if (scope == Scope::Input) {
    if (element >= inputFormats_.size()) return kAudioUnitErr_InvalidElement;
    switch (id) {
      case MixerParam::Volume: volume_[element].store(value, std::memory_order_relaxed); return noErr;
      // Pan is clamped so that the balance gains in renderOutput stay between 0 and 1; a stored 3
      // reads back as 1. Volume is kept exactly as given.
      case MixerParam::Pan: pan_[element].store(std::clamp(value, -1.0f, 1.0f), std::memory_order_relaxed); return noErr;
      case MixerParam::Enable: enable_[element].store(value, std::memory_order_relaxed); return noErr;
      default: return kAudioUnitErr_InvalidParameter;
    }
  }
  if (scope == Scope::Output) {
    if (element != 0) return kAudioUnitErr_InvalidElement;
    if (id == MixerParam::Volume) {
      outputVolume_.store(value, std::memory_order_relaxed);
      return noErr;
    }
    return kAudioUnitErr_InvalidParameter;
  }
  return kAudioUnitErr_InvalidScope;
}

OSStatus MixerUnit::getParameter(UInt32 id, Scope scope, UInt32 element, float* outValue) const {
  if (!outValue) return kAudio_ParamError;
  if (scope == Scope::Input) {
    if (element >= inputFormats_.size()) return kAudioUnitErr_InvalidElement;
    switch (id) {
      case MixerParam::Volume: *outValue = volume_[element].load(std::memory_order_relaxed); return noErr;
      case MixerParam::Pan: *outValue = pan_[element].load(std::memory_order_relaxed); return noErr;
      case MixerParam::Enable: *outValue = enable_[element].load(std::memory_order_relaxed); return noErr;
      case MixerParam::PostAveragePower:
      case MixerParam::PostPeakHoldLevel:
        // While metering is off the stored readings are stale, so the call answers with an error
        // and leaves *outValue untouched.
        if (!metering_.load(std::memory_order_relaxed)) return kAudioUnitErr_PropertyNotInUse;
        *outValue = (id == MixerParam::PostAveragePower ? inputAveragePower_ : inputPeakPower_)[element].load(
            std::memory_order_relaxed);
        return noErr;
      default: return kAudioUnitErr_InvalidParameter;
    }
  }
  if (scope == Scope::Output) {
    if (element != 0) return kAudioUnitErr_InvalidElement;
    switch (id) {
      case MixerParam::Volume: *outValue = outputVolume_.load(std::memory_order_relaxed); return noErr;
      case MixerParam::PostAveragePower:
      case MixerParam::PostPeakHoldLevel:
        if (!metering_.load(std::memory_order_relaxed)) return kAudioUnitErr_PropertyNotInUse;
        *outValue = (id == MixerParam::PostAveragePower ? averagePower_ : peakPower_).load(std::memory_order_relaxed);
        return noErr;
      default: return kAudioUnitErr_InvalidParameter;
    }
  }
  return kAudioUnitErr_InvalidScope;
}

OSStatus MixerUnit::setMeteringMode(bool enabled) {
  // Switched on anew, the meters start from silence rather than from what
  // they read long ago.
  if (!metering_.exchange(enabled, std::memory_order_relaxed) && enabled) resetMeters();
  return noErr;
}

OSStatus MixerUnit::renderOutput(const RenderState& base, AudioUnitRenderActionFlags*, const AudioTimeStamp* timeStamp,
                                 UInt32, UInt32 frames, AudioBufferList* data) {
  const State& state = static_cast<const State&>(base);
  const AudioStreamBasicDescription& out = state.outputFormats[0];
  const UInt32 outChannels = out.mChannelsPerFrame;
  // The state is immutable for other threads; the render thread alone uses
  // its scratch memory.
  float* mix = const_cast<float*>(state.mix.data());
  float* scratch = const_cast<float*>(state.scratch.data());
  // Inputs are added on top of this, so it must be cleared first; with no input contributing, the
  // output is plain silence.
  std::fill(mix, mix + std::size_t(outChannels) * frames, 0.0f);
  // A render of zero frames leaves the meters as they were, which also avoids dividing by zero in
  // the averages.
  const bool metering = metering_.load(std::memory_order_relaxed) && frames > 0;

  for (UInt32 bus = 0; bus < state.inputFormats.size(); ++bus) {
    Measure measure;
    // Every way out below leaves this input silent in the mix.
    const auto publish = [&] {
      if (!metering) return;
      // The average runs over all output channels: a steady 1.0 on the left and silence on the
      // right gives 0.5, about -3.01 dB.
      inputAveragePower_[bus].store(powerDecibels(measure.sumSquares / (double(outChannels) * frames)),
                                    std::memory_order_relaxed);
      inputPeakPower_[bus].store(peakDecibels(measure.peak), std::memory_order_relaxed);
    };
    // Enable is a float parameter, with 0.5 and above meaning on. An input that is off is not
    // pulled at all.
    if (enable_[bus].load(std::memory_order_relaxed) < 0.5f || state.sources[bus].kind == InputSource::Kind::None) {
      publish();
      continue;
    }
    auto& buffer = const_cast<PcmBuffer&>(state.inputBuffers[bus]);
    buffer.prepare(frames);
    AudioUnitRenderActionFlags flags = 0;
    const AudioStreamBasicDescription& in = state.inputFormats[bus];
    // The order matters: the pull fills flags and the buffer list, and they are examined only once
    // it has succeeded.
    if (pullInput(state, bus, &flags, timeStamp, frames, buffer.list()) != noErr ||
        (flags & kAudioUnitRenderAction_OutputIsSilence) || !pcmListFits(in, buffer.list(), frames)) {
      publish();
      continue;
    }
    const UInt32 inChannels = in.mChannelsPerFrame;
    // Channels are packed at a stride of frames, not maxFrames; the reads from scratch and mix
    // below rely on the same stride.
    for (UInt32 c = 0; c < inChannels; ++c) pcmReadChannel(in, buffer.list(), c, frames, scratch + c * frames);

    const float volume = volume_[bus].load(std::memory_order_relaxed);
    const float pan = pan_[bus].load(std::memory_order_relaxed);
    for (UInt32 oc = 0; oc < outChannels; ++oc) {
      float gain = volume;
      // Only a stereo output pans, and only the side turned away from is lowered. With volume 0.8
      // and pan 0.25, the left gain is 0.6 and the right stays 0.8.
      if (outChannels == 2) gain *= oc == 0 ? (pan > 0 ? 1.0f - pan : 1.0f) : (pan < 0 ? 1.0f + pan : 1.0f);
      float* dst = mix + oc * frames;
      if (outChannels == 1 && inChannels == 2) {
        const float* l = scratch;
        const float* r = scratch + frames;
        for (UInt32 i = 0; i < frames; ++i) dst[i] += gain * (0.5f * (l[i] + r[i]));
        if (metering)
          for (UInt32 i = 0; i < frames; ++i) measure.add(gain * (0.5f * (l[i] + r[i])));
      } else {
        // Output channels beyond the input's last repeat that last one, so a mono input reaches
        // both stereo sides. Input channels beyond the output's count are not mixed.
        const float* src = scratch + std::min(oc, inChannels - 1) * frames;
        for (UInt32 i = 0; i < frames; ++i) dst[i] += gain * src[i];
        if (metering)
          for (UInt32 i = 0; i < frames; ++i) measure.add(gain * src[i]);
      }
    }
    publish();
  }

  // Applied after the inputs have published their meters, so it affects the output readings but
  // not the input ones.
  const float outputVolume = outputVolume_.load(std::memory_order_relaxed);
  if (outputVolume != 1.0f)
    for (std::size_t i = 0; i < std::size_t(outChannels) * frames; ++i) mix[i] *= outputVolume;

  if (metering) {
    Measure measure;
    for (std::size_t i = 0; i < std::size_t(outChannels) * frames; ++i) measure.add(mix[i]);
    averagePower_.store(powerDecibels(measure.sumSquares / (double(outChannels) * frames)), std::memory_order_relaxed);
    peakPower_.store(peakDecibels(measure.peak), std::memory_order_relaxed);
  }

  // Conversion to the output format comes last, so the meters above measured the float mix before
  // it.
  for (UInt32 oc = 0; oc < outChannels; ++oc) pcmWriteChannel(out, data, oc, frames, mix + oc * frames);
  return noErr;
}

}  // namespace plat
