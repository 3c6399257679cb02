#include "Tones.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/Types.h"
#include "tuner/FFTListener.h"

namespace tones {

std::vector<Partial> sine() { return {{1, 1.0}}; }

std::vector<Partial> weakFundamental() { return {{1, 0.2}, {2, 1.0}, {3, 0.6}, {4, 0.4}, {5, 0.25}, {6, 0.15}}; }

std::vector<Partial> missingFundamental() { return {{2, 1.0}, {3, 0.6}, {4, 0.4}, {5, 0.25}, {6, 0.15}}; }

std::vector<int16_t> tone(double freq, const std::vector<Partial>& partials, double peakLevel, std::size_t count,
                          std::size_t startSample) {
  constexpr double kTwoPi = 6.283185307179586;
  std::vector<double> wave(count, 0.0);
  for (const auto& p : partials) {
    const double f = freq * p.harmonic;
    if (f >= kSampleRate / 2) continue;
    for (std::size_t i = 0; i < count; ++i)
      wave[i] +=
          p.amplitude * std::sin(kTwoPi * f * static_cast<double>(startSample + i) / kSampleRate + 0.3 * p.harmonic);
  }
  double peak = 0.0;
  for (double v : wave) peak = std::max(peak, std::fabs(v));
  const double gain = peak > 0 ? peakLevel * 32767.0 / peak : 0.0;
  std::vector<int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(std::lround(wave[i] * gain));
  return out;
}

double noteFrequency(int n) { return 440.0 * std::pow(2.0, (n - 57) / 12.0); }

double centsBetween(double f, double ref) { return 1200.0 * std::log2(f / ref); }

void feed(FFTListener& listener, const int16_t* samples, std::size_t count, uint32_t blockFrames) {
  AudioBufferList list;
  list.mNumberBuffers = 1;
  list.mBuffers[0].mNumberChannels = 1;
  for (std::size_t at = 0; at < count; at += blockFrames) {
    const auto frames = static_cast<uint32_t>(std::min<std::size_t>(blockFrames, count - at));
    // The detector only reads the block.
    list.mBuffers[0].mData = const_cast<int16_t*>(samples + at);
    list.mBuffers[0].mDataByteSize = frames * sizeof(int16_t);
    listener.processAudioData(frames, &list);
  }
}

double detectedFrequency(const std::vector<float>& s, std::size_t from, std::size_t to) {
  useFilterBases(1, 1);
  FFTListener listener;
  std::vector<int16_t> samples;
  samples.reserve(to - from);
  for (std::size_t i = from; i < to; ++i)
    samples.push_back(static_cast<int16_t>(std::lround(std::clamp(s[i], -1.0f, 1.0f) * 32767.0f)));
  feed(listener, samples, 512);
  return listener.freqResult();
}

void useFilterBases(float median, float linear) {
  FFTListener::setKMedianFilterSize(median);
  FFTListener::setKLinearFilterSize(linear);
  FFTListener::updateFilterSize();
}

}  // namespace tones
