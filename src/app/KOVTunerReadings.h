#pragma once
// What the settings model asks of the tuner controller. The controller (or
// the start-up code on its behalf) installs one through
// KOVSettings::setTunerReadings(); until then the model answers as for a
// tuner that hears nothing.

#include <span>

#include "tuner/TuningRST.h"

class KOVTunerReadings {
 public:
  virtual ~KOVTunerReadings() = default;
  // The input level in dB (0 while the detector is not listening).
  virtual float averagePower() const = 0;
  // How far the detector's recent estimates spread, and the spread above
  // which a result counts as stable enough to show.
  virtual float resultVariance() const = 0;
  virtual float resultVarianceThreshold() const = 0;
  // The result the tuner published last.
  virtual TuningRST result() const { return {}; }
  // The detector's last power spectrum (bin k at k * 44100 / 8192 Hz), valid
  // until the next call; empty while there is none.
  virtual std::span<const float> disDataFFT() const { return {}; }
};
