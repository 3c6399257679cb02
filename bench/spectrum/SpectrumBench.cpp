// One frame of the FFT curve and of the spectrogram, offscreen at two pixels
// a point, for a portrait (320 points) and a wide landscape (558 points)
// drawer. The display loop draws one frame per 0.1 s tick.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "app/KOVSettings.h"
#include "app/KOVTunerReadings.h"
#include "app/displays/KOVSptgDrawerView.h"
#include "app/displays/KOVWaveDrawerView.h"
#include "ui/UIScreen.h"

namespace {

// A spectrum of a harmonic tone at 220 Hz over a noise floor.
class ToneReadings final : public KOVTunerReadings {
 public:
  ToneReadings() : spectrum_(4096) {
    for (size_t k = 0; k < spectrum_.size(); ++k) {
      const double hz = static_cast<double>(k) * 44100.0 / 8192.0;
      double p = 1e-2;
      for (int h = 1; h <= 8; ++h) p += 1e6 / (h * h) / (1 + std::pow(hz - 220.0 * h, 2));
      spectrum_[k] = static_cast<float>(p);
    }
  }
  float averagePower() const override { return -10; }
  float resultVariance() const override { return 100; }
  float resultVarianceThreshold() const override { return 24; }
  std::span<const float> disDataFFT() const override { return spectrum_; }

 private:
  std::vector<float> spectrum_;
};

template <class Drawer>
void frame(benchmark::State& state) {
  static ToneReadings readings;
  KOVSettings::defaultSettings().setTunerReadings(&readings);
  plat::UIScreen::mainScreen().configure({568, 320}, 2);
  const auto width = static_cast<double>(state.range(0));
  const auto axis = static_cast<int32_t>(state.range(1));
  auto tile = std::make_shared<plat::UIView>(plat::CGRect{0, 0, width, 200});
  auto drawer = KOVDrawerView::decoded<Drawer>({0, 25, width, 181});
  tile->addSubview(drawer);
  drawer->setCurrentState(axis);
  drawer->passFreq({9, 3, 0, 0.0f, 220.0f});
  for (auto _ : state) drawer->draw();
  state.SetLabel(axis == 0 ? "decade" : axis == 1 ? "linear" : "octave");
  KOVSettings::defaultSettings().setTunerReadings(nullptr);
}

void BM_FFTFrame(benchmark::State& state) { frame<KOVWaveDrawerView>(state); }
void BM_SpectrogramFrame(benchmark::State& state) { frame<KOVSptgDrawerView>(state); }

BENCHMARK(BM_FFTFrame)->ArgsProduct({{320, 558}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpectrogramFrame)->ArgsProduct({{320, 558}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
