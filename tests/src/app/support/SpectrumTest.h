#pragma once
// A fixture for the spectrum tiles: the tiles reach the tuner through the
// settings model's readings, and the tuner hands out what its detector
// analysed. By default the detector is a made-up one whose spectrum a test
// sets bin by bin; `listener` is a real detector fed with tones by play().

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "AppTest.h"
#include "services/KOVRecordingAnalytics.h"
#include "tuner/FFTListener.h"
#include "tuner/KOVTempGenerator.h"
#include "tuner/KOVTunerSettings.h"
#include "tuner/KOVTunerUtils.h"

// A detector whose last analysis is `spectrum` (4096 bins of an 8192-point
// window); none at all while `hasSpectrum` is false.
class MadeUpDetector final : public KOVTunerUtils::Detector {
 public:
  bool isListening() const override { return true; }
  void setIsListening(bool) override {}
  float freqResult() const override { return 0; }
  float resultVariance() const override { return 0; }
  void setFilterBases(float, float) override {}
  void processAudioData(UInt32, const AudioBufferList*) override {}
  int32_t bufferSize() const override { return hasSpectrum ? 8192 : 0; }
  void disDataFFT(std::span<float> out) const override;

  bool hasSpectrum = true;
  std::vector<float> spectrum = std::vector<float>(4096, 0.0f);
};

class SpectrumTest : public AppViewTest {
 protected:
  SpectrumTest();
  ~SpectrumTest() override;
  void SetUp() override;
  void afterSettling() override;
  // Makes the tuner listen to `detector` from now on.
  void useDetector(KOVTunerUtils::Detector& detector);
  // Every bin at `db` (power 10^(db/10)).
  void flatSpectrum(float db);
  // Plays a harmonic tone into `listener` in 512-frame blocks, continuing
  // the phase of the tone before.
  void play(double freq, double seconds);
  // "Event=value" of the events logged whose names start with `prefix`.
  std::vector<std::string> events(const std::string& prefix) const;

  KOVRecordingAnalytics analytics;
  KOVTempGenerator generator;
  KOVTunerSettings tunerSettings{generator};
  MadeUpDetector madeUp;
  FFTListener listener;
  KOVTunerUtils::ListenerDetector listenerDetector{listener};
  std::unique_ptr<KOVTunerUtils> tuner;

 private:
  class Meter;
  class Readings;
  std::unique_ptr<Meter> meter_;
  std::unique_ptr<Readings> readings_;
  size_t played_ = 0;
};
