/*
 * Builds repeatable test signals and passes them to the pitch detector. tone() yields 16-bit
 * samples directly, while the plucked, vibrato and noise waves are doubles that toSamples() scales
 * and converts. feed() then cuts the samples into blocks, as an audio engine would deliver them.
 */
#include "Tones.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "audio/Types.h"
#include "tuner/FFTListener.h"

namespace tones {

std::vector<Partial> sine() { return {{1, 1.0}}; }

std::vector<Partial> weakFundamental() { return {{1, 0.2}, {2, 1.0}, {3, 0.6}, {4, 0.4}, {5, 0.25}, {6, 0.15}}; }

// Harmonics 2 to 6 are still one fundamental apart, so the wave repeats at the fundamental's
// period although it has no energy there.
std::vector<Partial> missingFundamental() { return {{2, 1.0}, {3, 0.6}, {4, 0.4}, {5, 0.25}, {6, 0.15}}; }

// startSample continues the phase of an earlier stretch, but the gain comes from the peak within
// this call, so two stretches can differ slightly in level.
std::vector<int16_t> tone(double freq, const std::vector<Partial>& partials, double peakLevel, std::size_t count,
                          std::size_t startSample) {
  constexpr double kTwoPi = 6.283185307179586;
  std::vector<double> wave(count, 0.0);
  for (const auto& p : partials) {
    const double f = freq * p.harmonic;
    // Partials at or above half the sample rate would fold back to false frequencies, so they are
    // dropped.
    if (f >= kSampleRate / 2) continue;
    for (std::size_t i = 0; i < count; ++i)
      wave[i] +=
          p.amplitude * std::sin(kTwoPi * f * static_cast<double>(startSample + i) / kSampleRate + 0.3 * p.harmonic);
  }
  double peak = 0.0;
  for (double v : wave) peak = std::max(peak, std::fabs(v));
  // If every partial was dropped the peak is 0, and the result is silence instead of a division by
  // zero.
  const double gain = peak > 0 ? peakLevel * 32767.0 / peak : 0.0;
  std::vector<int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(std::lround(wave[i] * gain));
  return out;
}

// The same seed gives the same wave. Phases are drawn before the noise, so a change in the number
// of harmonics also changes the pick noise.
std::vector<double> plucked(double freq, double seconds, double pickNoise, unsigned seed) {
  constexpr double kTwoPi = 6.283185307179586;
  const auto count = static_cast<std::size_t>(seconds * kSampleRate);
  std::vector<double> out(count, 0.0);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (int k = 1; k <= 30 && k * freq < kSampleRate / 2 - 2000; ++k) {
    const double amplitude = std::fabs(std::sin(k * kTwoPi * 0.09)) / std::pow(k, 1.6);
    // Higher harmonics fade faster: the first at 1.55 per second, the tenth at 4.7, so the tone
    // grows duller as it rings.
    const double decay = 1.2 + 0.35 * k;  // 1/s
    const double phase = kTwoPi * (uniform(rng) + 1.0) / 2.0;
    for (std::size_t i = 0; i < count; ++i) {
      const double t = static_cast<double>(i) / kSampleRate;
      out[i] += amplitude * std::exp(-decay * t) * std::sin(kTwoPi * k * freq * t + phase);
    }
  }
  double peak = 0.0;
  for (double v : out) peak = std::max(peak, std::fabs(v));
  for (double& v : out) v /= peak;
  // The pick noise covers the first 15 ms and is added after scaling to a peak of 1, so the sum
  // can exceed 1; toSamples() clamps it.
  const auto burst = std::min(count, static_cast<std::size_t>(0.015 * kSampleRate));
  double smooth = 0.0;
  for (std::size_t i = 0; i < burst; ++i) {
    // Averaging with the previous value takes the harshest highs out of the noise, and the next
    // line fades it linearly towards 0.
    smooth = 0.7 * smooth + 0.3 * uniform(rng);
    out[i] += pickNoise * smooth * (1.0 - static_cast<double>(i) / static_cast<double>(burst));
  }
  return out;
}

std::vector<double> vibrato(double freq, double depth, double rate, double seconds) {
  constexpr double kTwoPi = 6.283185307179586;
  const auto count = static_cast<std::size_t>(seconds * kSampleRate);
  std::vector<double> out(count, 0.0);
  double phase = 0.0;  // of the fundamental, in cycles
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    // depth is in cents: 50 swings 440 Hz up to about 452.9 Hz. The phase is summed step by step
    // because multiplying a changing frequency by t would make it jump.
    phase += freq * std::exp2(depth * std::sin(kTwoPi * rate * t) / 1200.0) / kSampleRate;
    for (int k = 1; k <= 8 && k * freq < kSampleRate / 2 - 1000; ++k)
      out[i] += std::pow(k, -1.5) * std::sin(kTwoPi * k * phase);
  }
  double peak = 0.0;
  for (double v : out) peak = std::max(peak, std::fabs(v));
  for (double& v : out) v /= peak;
  return out;
}

std::vector<double> whiteNoise(std::size_t count, double rms, unsigned seed) {
  std::mt19937 rng(seed);
  // rms is the standard deviation, not a limit, so single samples can be several times larger.
  std::normal_distribution<double> normal(0.0, rms);
  std::vector<double> out(count);
  for (double& v : out) v = normal(rng);
  return out;
}

// Clamping comes before the cast, as a value outside the 16-bit range would not survive it.
std::vector<int16_t> toSamples(const std::vector<double>& wave, double gain) {
  std::vector<int16_t> out(wave.size());
  for (std::size_t i = 0; i < wave.size(); ++i)
    out[i] = static_cast<int16_t>(std::lround(std::clamp(wave[i] * gain * 32767.0, -32768.0, 32767.0)));
  return out;
}

// Note 57 is A4, so 69 gives 880 Hz.
double noteFrequency(int n) { return 440.0 * std::pow(2.0, (n - 57) / 12.0); }

double centsBetween(double f, double ref) { return 1200.0 * std::log2(f / ref); }

void feed(FFTListener& listener, const int16_t* samples, std::size_t count, uint32_t blockFrames) {
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0].mNumberChannels = 1;
  for (std::size_t at = 0; at < count; at += blockFrames) {
    // The last block may be short: 1000 samples in blocks of 512 go out as 512 and 488.
    const auto frames = static_cast<uint32_t>(std::min<std::size_t>(blockFrames, count - at));
    // The detector only reads the block.
    list.mBuffers[0].mData = const_cast<int16_t*>(samples + at);
    list.mBuffers[0].mDataByteSize = frames * sizeof(int16_t);
    listener.processAudioData(frames, &list);
  }
}

double detectedFrequency(const std::vector<float>& s, std::size_t from, std::size_t to) {
  // The bases are set before the listener is built. They are static, so they stay at 1 for later
  // listeners until someone sets them again.
  useFilterBases(1, 1);
  FFTListener listener;
  std::vector<int16_t> samples;
  samples.reserve(to - from);
  for (std::size_t i = from; i < to; ++i)
    samples.push_back(static_cast<int16_t>(std::lround(std::clamp(s[i], -1.0f, 1.0f) * 32767.0f)));
  feed(listener, samples, 512);
  return listener.freqResult();
}

// The median comes first here, while the detector's setFilterBases() takes the linear base first.
// The update follows once both sizes are set.
void useFilterBases(float median, float linear) {
  FFTListener::setKMedianFilterSize(median);
  FFTListener::setKLinearFilterSize(linear);
  FFTListener::updateFilterSize();
}

}  // namespace tones
