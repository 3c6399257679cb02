/*
 * Puts a tuner behind the settings model for a test's tiles and removes it once they have settled.
 * A tile's request for the spectrum goes from the settings through Readings to the tuner of that
 * moment, so a test can change detectors without registering anything again. Setup therefore makes
 * the tuner before the settings get the readings, and the teardown goes the other way round.
 */
#include "SpectrumTest.h"

#include <cmath>

#include "app/KOVSettings.h"
#include "app/KOVTunerReadings.h"
#include "audio/Types.h"
#include "services/KOVAnalyticsClients.h"

class SpectrumTest::Readings final : public KOVTunerReadings {
 public:
  explicit Readings(SpectrumTest& test) : test_(test) {}
  float averagePower() const override { return -10; }
  float resultVariance() const override { return 100; }
  float resultVarianceThreshold() const override { return 24; }
  // Looks the tuner up on each call, so a replaced one is found; there must be one whenever this
  // is called.
  std::span<const float> disDataFFT() const override { return test_.tuner->disDataFFT(); }

 private:
  SpectrumTest& test_;
};

SpectrumTest::SpectrumTest() { settleSeconds = 5; }
SpectrumTest::~SpectrumTest() = default;

void SpectrumTest::SetUp() {
  AppViewTest::SetUp();
  KOVAnalyticsClients::install(&analytics, &analytics);
  readings_ = std::make_unique<Readings>(*this);
  useDetector(madeUp);
  KOVSettings::defaultSettings().setTunerReadings(readings_.get());
  KOVSettings::defaultSettings().setUpdateAwayls(false);
  // The display switches as a first start stores them: the FFT tile's
  // label shows the frequency and the cents.
  KOVSettings::defaultSettings().setShowFreq(true);
  KOVSettings::defaultSettings().setShowCent(true);
}

void SpectrumTest::afterSettling() {
  // The settings hold a plain pointer to readings that use the tuner, so they let go first.
  KOVSettings::defaultSettings().setTunerReadings(nullptr);
  tuner.reset();
  KOVAnalyticsClients::install(nullptr, nullptr);
}

void SpectrumTest::useDetector(KOVTunerUtils::Detector& detector) {
  // Ends the old tuner before the new one is built; the assignment alone would have both alive for
  // a moment.
  tuner.reset();
  tuner = std::make_unique<KOVTunerUtils>(tunerSettings, detector, meter_);
}

void SpectrumTest::flatSpectrum(float db) { std::fill(madeUp.spectrum.begin(), madeUp.spectrum.end(), std::pow(10.0f, db / 10)); }

void SpectrumTest::play(double freq, double seconds) {
  // Whole blocks only: 0.1 seconds is 4410 frames, of which 8 x 512 = 4096 are played.
  const size_t count = static_cast<size_t>(seconds * 44100) / 512 * 512;
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(played_ + i) / 44100.0;
    double v = 0;
    // The weights 1/2 to 1/64 add up to 63/64, so the scaled sample stays within 15750 and can't
    // overflow 16 bits.
    for (int h = 1; h <= 6; ++h) v += std::sin(2 * M_PI * freq * h * t) / (1 << h);
    samples[i] = static_cast<int16_t>(v * 16000);
  }
  played_ += count;
  for (size_t at = 0; at < count; at += 512) {
    AudioBufferList list{};
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {1, 1024, samples.data() + at};
    listener.processAudioData(512, &list);
  }
}

std::vector<std::string> SpectrumTest::events(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& call : analytics.calls()) {
    if (call.client != "Zephra" || call.name.rfind(prefix, 0) != 0) continue;
    const auto& parameters = call.argument.dictionaryValue();
    // Just the first parameter is shown; an event without parameters ends at the equals sign.
    out.push_back(call.name + "=" + (parameters.empty() ? "" : std::to_string(parameters.begin()->second.integerValue())));
  }
  return out;
}
