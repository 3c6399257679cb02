/*
 * Synthesises the reference tone sample by sample from a running phase. The render callback copies
 * the settings once per buffer, so a buffer keeps one form, pitch and amplitude throughout, and
 * stores the phase at its end for the next buffer to continue without a jump.
 */
#include "app/displays/KOVWaveGenerator.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kSampleRate = 44100.0;

}  // namespace

KOVWaveGenerator& KOVWaveGenerator::sharedWaveGenerator() {
  static KOVWaveGenerator* const shared = new KOVWaveGenerator;  // lives until the process ends
  return *shared;
}

// Aliasing an empty pointer gives a non-null pointer with a use count of 0: dropping copies
// deletes nothing, but a weak_ptr made from it counts as expired.
std::shared_ptr<KOVWaveGenerator> KOVWaveGenerator::sharedWaveGeneratorPointer() {
  // Owns nothing: the shared generator is never destroyed.
  return std::shared_ptr<KOVWaveGenerator>(std::shared_ptr<void>(), &sharedWaveGenerator());
}

AudioStreamBasicDescription KOVWaveGenerator::audioDescription() const {
  return makeLinearPCMFormat(kSampleRate, 1, 32,
                             kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved);
}

OSStatus KOVWaveGenerator::waveGeneratorRenderCallback(AGAudioPlayable* channel, AGAudioController*,
                                                       const AudioTimeStamp*, UInt32 frames, AudioBufferList* audio) {
  auto* self = static_cast<KOVWaveGenerator*>(channel);
  auto* out = static_cast<float*>(audio->mBuffers[0].mData);
  if (!self->playing()) {
    std::memset(out, 0, sizeof(float) * frames);
    return noErr;
  }

  // Higher tones sound louder at equal amplitude: above 440 Hz the amplitude
  // falls with the square root of the frequency.
  double a = self->amplitude();
  const float f = self->playFreq();
  // At 1760 Hz the root is 2, so an amplitude of 0.5 becomes 0.25.
  if (f > 440.0f) a = self->amplitude() / std::sqrt(f / 440.0f);

  const int32_t w = self->waveForm();
  double theta = self->theta();
  // Phase advance per sample: 441 Hz takes 100 samples for a turn. The rate must be the one
  // audioDescription declares, or the pitch shifts.
  const double step = static_cast<double>(f) * kTwoPi / kSampleRate;
  for (UInt32 i = 0; i < frames; ++i) {
    switch (w) {
      case Sine:
        out[i] = static_cast<float>(a * std::sin(theta));
        break;
      case Square: {
        const float v = static_cast<float>(a * std::sin(theta));
        out[i] = v > 0 ? static_cast<float>(a) : v < 0 ? -static_cast<float>(a) : v;
        break;
      }
      case Triangle: {
        const double t = theta * 0.5 / std::numbers::pi - 0.5;
        out[i] = static_cast<float>(a * 2 * (std::fabs(static_cast<float>(t)) - 0.5));
        break;
      }
      case Sawtooth: {
        const double t = theta * 0.5 / std::numbers::pi - 0.5;
        const float v = static_cast<float>(a * 2 * t);
        out[i] = std::fabs(v) < 0.01f ? 0.0f : v;
        break;
      }
      default:
        break;  // not a wave form: the engine's zeroed buffer stays
    }
    theta += step;
    // One subtraction is enough while the step is below a full turn, that is, below 44100 Hz.
    if (theta > kTwoPi) theta -= kTwoPi;
  }
  self->setTheta(theta);
  return noErr;
}
