/*
 * Makes a sine tone by advancing a phase one step per frame and writing the same sample to each
 * buffer. Parameter calls store into atomics that a render loads once, so a change is heard from a
 * later render on, without a lock. The format check admits only the layout the render's float
 * writes rely on.
 */
#include "audio/ToneGeneratorUnit.h"

#include <cmath>
#include <numbers>

#include "audio/PcmSamples.h"

namespace plat {

ToneGeneratorUnit::ToneGeneratorUnit(const AudioComponentDescription& description) : AudioUnit(description, 0, 1) {}

OSStatus ToneGeneratorUnit::checkFormat(Scope, UInt32, const AudioStreamBasicDescription& format) const {
  const bool floatPlanar = format.mFormatID == kAudioFormatLinearPCM && (format.mFormatFlags & kAudioFormatFlagIsFloat) &&
                           (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) && format.mBitsPerChannel == 32;
  return floatPlanar && pcmFormatSupported(format) ? noErr : kAudioUnitErr_FormatNotSupported;
}

OSStatus ToneGeneratorUnit::setParameter(UInt32 id, Scope scope, UInt32, float value) {
  if (scope != Scope::Global) return kAudioUnitErr_InvalidScope;
  if (id == Param::Frequency) frequency_.store(value, std::memory_order_relaxed);
  else if (id == Param::Amplitude) amplitude_.store(value, std::memory_order_relaxed);
  else return kAudioUnitErr_InvalidParameter;
  return noErr;
}

OSStatus ToneGeneratorUnit::getParameter(UInt32 id, Scope scope, UInt32, float* outValue) const {
  if (scope != Scope::Global) return kAudioUnitErr_InvalidScope;
  // The scope is checked first, so a null pointer with a wrong scope answers
  // kAudioUnitErr_InvalidScope; errors leave *outValue untouched.
  if (!outValue) return kAudio_ParamError;
  if (id == Param::Frequency) *outValue = frequency_.load(std::memory_order_relaxed);
  else if (id == Param::Amplitude) *outValue = amplitude_.load(std::memory_order_relaxed);
  else return kAudioUnitErr_InvalidParameter;
  return noErr;
}

OSStatus ToneGeneratorUnit::renderOutput(const RenderState& state, AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                         UInt32, UInt32 frames, AudioBufferList* data) {
  const AudioStreamBasicDescription& format = state.outputFormats[0];
  // Relaxed: lone values, read once per render.
  const double step = 2 * std::numbers::pi * frequency_.load(std::memory_order_relaxed) / format.mSampleRate;
  const float amplitude = amplitude_.load(std::memory_order_relaxed);
  // Carried over from the last render, so the wave continues across buffers even when the
  // frequency has changed.
  double phase = phase_;
  for (UInt32 i = 0; i < frames; ++i) {
    const float value = amplitude * float(std::sin(phase));
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) static_cast<float*>(data->mBuffers[b].mData)[i] = value;
    // Wrapping keeps the phase precise however long the tone runs. At 440 Hz and a 44100 Hz rate,
    // step is about 0.0627 radians: a turn takes about 100 frames.
    phase = std::fmod(phase + step, 2 * std::numbers::pi);
  }
  phase_ = phase;
  return noErr;
}

}  // namespace plat
