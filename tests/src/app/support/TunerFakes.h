#pragma once
// Stand-ins for what the tuner reads: detectors whose results a test sets,
// a meter at fixed levels, and the manual audio back end with a controller
// on it.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "audio/AudioBackend.h"
#include "audio/AudioSession.h"
#include "audio_engine/AGAudioController.h"
#include "tuner/KOVTunerUtils.h"

// A detector that hears `freq` with a spread of `variance`, and keeps the
// filter bases it was given. At a -10 dB peak a spread of 1 scores 114
// (stable), one of 100 scores 15 (below the threshold of 24).
struct FakeDetector final : KOVTunerUtils::Detector {
  explicit FakeDetector(float freq = 0) : freq(freq) {}
  bool isListening() const override { return listening; }
  void setIsListening(bool on) override { listening = on; }
  float freqResult() const override { return freq; }
  float resultVariance() const override { return variance; }
  void setFilterBases(float l, float m) override { linear = l, median = m; }
  void processAudioData(UInt32, const AudioBufferList*) override {}
  void hear(float f, bool stable) { freq = f, variance = stable ? 1.0f : 100.0f; }

  bool listening = false;
  float freq;
  float variance = 0;
  float linear = 0, median = 0;
};

// A listening detector whose last analysis is `spectrum` (4096 bins of an
// 8192-point window); none at all while `hasSpectrum` is false.
struct MadeUpDetector final : KOVTunerUtils::Detector {
  bool isListening() const override { return true; }
  void setIsListening(bool) override {}
  float freqResult() const override { return 0; }
  float resultVariance() const override { return 0; }
  void setFilterBases(float, float) override {}
  void processAudioData(UInt32, const AudioBufferList*) override {}
  int32_t bufferSize() const override { return hasSpectrum ? 8192 : 0; }
  void disDataFFT(std::span<float> out) const override {
    std::copy_n(spectrum.begin(), std::min(out.size(), spectrum.size()), out.begin());
  }

  bool hasSpectrum = true;
  std::vector<float> spectrum = std::vector<float>(4096, 0.0f);
};

// An input meter that always shows the same average and peak, in dB.
struct FixedMeter final : KOVTunerUtils::Meter {
  FixedMeter(float average, float peak) : average(average), peak(peak) {}
  void inputLevels(float* a, float* p) override { *a = average, *p = peak; }
  const float average, peak;
};

// Selects the manual audio back end over a fresh session (the audio runs
// only when a test pumps it) and makes a 16-bit stereo controller on it;
// endManualAudio() takes both away again.
inline void startManualAudio(std::unique_ptr<AGAudioController>& controller) {
  plat::AudioSession::shared().reset();
  plat::AudioBackend manual;
  manual.kind = plat::AudioBackend::Kind::Manual;
  ASSERT_EQ(plat::AudioBackend::select(manual), noErr);
  controller = std::make_unique<AGAudioController>(AGAudioController::nonInterleaved16BitStereoAudioDescription(), true);
}

inline void endManualAudio(std::unique_ptr<AGAudioController>& controller) {
  controller.reset();
  plat::AudioBackend::select({});
  plat::AudioSession::shared().reset();
}
