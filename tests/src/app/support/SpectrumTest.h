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
#include "TunerFakes.h"
#include "services/KOVRecordingAnalytics.h"
#include "tuner/FFTListener.h"
#include "tuner/KOVTempGenerator.h"
#include "tuner/KOVTunerSettings.h"
#include "tuner/KOVTunerUtils.h"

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
  class Readings;
  FixedMeter meter_{-10, -10};
  std::unique_ptr<Readings> readings_;
  size_t played_ = 0;
};
