#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/KOVSettings.h"
#include "app/KOVTunerReadings.h"
#include "app/displays/KOVDimensionView.h"
#include "app/displays/KOVFFTViewController.h"
#include "app/displays/KOVSpectrogramViewController.h"
#include "app/displays/KOVSpectrumBGView.h"
#include "app/displays/KOVSptgDrawerView.h"
#include "app/displays/KOVWaveDrawerView.h"
#include "app/displays/KOVWaveLabelView.h"
#include "audio/Types.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "graphics/Image.h"
#include "services/KOVAnalyticsClients.h"
#include "services/KOVRecordingAnalytics.h"
#include "support/AppTest.h"
#include "sys/HostTime.h"
#include "tuner/FFTListener.h"
#include "tuner/KOVTempGenerator.h"
#include "tuner/KOVTunerSettings.h"
#include "tuner/KOVTunerUtils.h"
#include "ui/UIButton.h"
#include "ui/UIScreen.h"
#include "ui/ViewRenderer.h"

namespace {

class QuietMeter final : public KOVTunerUtils::Meter {
 public:
  void inputLevels(float* average, float* peak) override { *average = *peak = -10; }
};

// The tuner as the tiles reach it.
struct Readings final : KOVTunerReadings {
  KOVTunerUtils* tuner = nullptr;
  float averagePower() const override { return -10; }
  float resultVariance() const override { return 100; }
  float resultVarianceThreshold() const override { return 24; }
  std::span<const float> disDataFFT() const override { return tuner->disDataFFT(); }
};

// A harmonic tone (partials falling 6 dB each) at freq Hz, as 16-bit
// samples from sample `start` on.
std::vector<int16_t> tone(double freq, size_t count, size_t start) {
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(start + i) / 44100.0;
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::sin(2 * M_PI * freq * h * t) / (1 << h);
    out[i] = static_cast<int16_t>(v * 16000);
  }
  return out;
}

struct SpectrumTilesTest : AppTest {
  void SetUp() override {
    AppTest::SetUp();
    plat::Clock::useVirtualTime(1'000'000'000);
    KOVAnalyticsClients::install(&analytics, &analytics);
    tuner = std::make_unique<KOVTunerUtils>(tunerSettings, detector, meter);
    readings.tuner = tuner.get();
    KOVSettings::defaultSettings().setTunerReadings(&readings);
    KOVSettings::defaultSettings().setUpdateAwayls(false);
  }
  void TearDown() override {
    plat::RunLoop::main().runFor(5);
    KOVSettings::defaultSettings().setTunerReadings(nullptr);
    tuner.reset();
    KOVAnalyticsClients::install(nullptr, nullptr);
    plat::UIScreen::setUserInterfaceIdiom(plat::UserInterfaceIdiom::Phone);
    plat::UIScreen::mainScreen().configure({320, 480}, 2);
    plat::Clock::useRealTime();
    AppTest::TearDown();
  }
  // Plays the tone into the detector as the engine would, in 512-frame blocks.
  void play(double freq, double seconds) {
    const auto samples = tone(freq, static_cast<size_t>(seconds * 44100) / 512 * 512, played);
    played += samples.size();
    for (size_t at = 0; at < samples.size(); at += 512) {
      AudioBufferList list{};
      list.mNumberBuffers = 1;
      list.mBuffers[0] = {1, 1024, const_cast<int16_t*>(samples.data() + at)};
      listener.processAudioData(512, &list);
    }
  }
  std::vector<std::string> events(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& call : analytics.calls()) {
      if (call.client == "Zephra" && call.name.rfind(prefix, 0) == 0) {
        out.push_back(call.name + "=" + std::to_string(call.argument.dictionaryValue().begin()->second.integerValue()));
      }
    }
    return out;
  }

  size_t played = 0;  // samples so far, so that tones keep their phase
  KOVRecordingAnalytics analytics;
  KOVTempGenerator generator;
  KOVTunerSettings tunerSettings{generator};
  FFTListener listener;
  KOVTunerUtils::ListenerDetector detector{listener};
  QuietMeter meter;
  std::unique_ptr<KOVTunerUtils> tuner;
  Readings readings;
};

TEST_F(SpectrumTilesTest, Pictures) {
  play(220, 0.5);
  KOVFFTViewController fft;
  fft.view();
  fft.updateInformationWithFreq({9, 3, 0, 2.5f, 220.3f}, 440, "Equal", 0);
  plat::writeViewPNG(*fft.view(), 2, std::string(ZELVO_BINARY_DIR) + "/look-fft.png");
  KOVSpectrogramViewController sg;
  sg.view();
  for (int i = 0; i < 40; ++i) {
    play(i < 20 ? 220 : 330, 0.1);
    sg.updateInformationWithFreq({}, 440, "Equal", 0);
  }
  plat::writeViewPNG(*sg.view(), 2, std::string(ZELVO_BINARY_DIR) + "/look-sg.png");

}

}  // namespace
