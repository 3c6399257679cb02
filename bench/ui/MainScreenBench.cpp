// What a frame of the real main screen costs: the launch's screen in a
// 320 x 480 window with the needle, strobe or spectrum tile, drawn at 1, 2
// and 3 pixels a point the way the desktop window draws it. Four figures
// per tile and scale:
//   NewReading  one display-loop tick (0.1 s of the main run loop) with a
//               new reading: the needle moves, the labels change;
//   SameReading the tick again with the reading it already shows;
//   Frame       one 60 Hz window frame (1/60 s of the run loop) on a held
//               reading: the strobe's bands move at this rate;
//   Nothing     a frame with nothing changed since the last one;
//   Full        the whole window drawn again from scratch.
// The counters: frames presented and pixels drawn, per iteration.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "BenchHome.h"
#include "app/KOVSettings.h"
#include "app/KOVTunerReadings.h"
#include "app/PListUtils.h"
#include "app/ViewController.h"
#include "app/displays/KOVWaveGenerator.h"
#include "foundation/RunLoop.h"
#include "graphics/Image.h"
#include "services/BaseUtils.h"
#include "sys/HostTime.h"
#include "tuner/KOVSSPack.h"
#include "tuner/KOVTempGenerator.h"
#include "tuner/KOVTunerSettings.h"
#include "ui/UIScreen.h"
#include "ui/UIView.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"
#include "window/FrameCompositor.h"

namespace {

enum Tile : int64_t { kNeedle = 0, kStrobe = 2, kSpectrum = 4 };

// A tuner that hears a steady tone: the result and spectrum are set here.
struct SteadyTuner final : KOVTunerReadings {
  float averagePower() const override { return -12; }
  // The steadiness score of a clear tone, well above the threshold.
  float resultVariance() const override { return 114; }
  float resultVarianceThreshold() const override { return 24; }
  TuningRST result() const override { return rst; }
  std::span<const float> disDataFFT() const override { return spectrum; }

  void hear(float freq, const float* map) {
    rst = KOVSSPack::getTuningResult(freq, map);
    std::fill(spectrum.begin(), spectrum.end(), 1e-6f);
    const auto bin = static_cast<size_t>(std::lround(freq * 8192 / 44100.0));
    for (size_t k = 1; k < 6 && k * bin < spectrum.size(); ++k) spectrum[k * bin] = 1.0f / float(k);
  }

  TuningRST rst{};
  std::vector<float> spectrum = std::vector<float>(4096, 0.0f);
};

// The process-wide parts the screen needs, made once: a home of its own, the
// repository's bundle, the virtual clock.
void setUpProcess() {
  static bool done = false;
  if (done) return;
  done = true;
  benchui::useOwnHome("mainscreen");
  PListUtils::sharedUtils().loadPList();
  BaseUtils::recordVersion();  // no what's-new overlay
  plat::Clock::useVirtualTime(1'000'000'000);
  plat::UIScreen::mainScreen().configure({320, 480}, 2.0);
}

struct MainScreen {
  explicit MainScreen(Tile tile, double scale) {
    setUpProcess();
    KOVSettings& settings = KOVSettings::defaultSettings();
    ViewController::storeFirstRunDefaults();
    settings.setTilesIndex(tile);
    settings.setTunerReadings(&tuner);
    screen = std::make_shared<ViewController>(tuning, tone);
    window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    settings.setTunerSettings(&tuning);
    screen->viewWillAppear(false);
    screen->viewDidAppear(false);
    plat::RunLoop::main().runFor(3);  // the intro and the tile's entrance
    tuner.hear(readings[0], tuning.freqMap());
    tick();
    plat::RunLoop::main().runFor(1);
    compositor = std::make_unique<plat::FrameCompositor>(*window, scale);
    compositor->frame();
  }
  ~MainScreen() {
    screen->stopMonitor();
    window.reset();
    screen.reset();
    plat::RunLoop::main().runFor(2);
    KOVSettings::defaultSettings().setTunerReadings(nullptr);
    KOVSettings::defaultSettings().setTunerSettings(nullptr);
  }
  // One pass of the display loop's 0.1 s: the tile's own timers run too.
  void tick() { plat::RunLoop::main().runFor(ViewController::kTickInterval); }

  KOVTempGenerator generator;
  KOVTunerSettings tuning{generator};
  KOVWaveGenerator tone;
  SteadyTuner tuner;
  std::shared_ptr<ViewController> screen;
  std::shared_ptr<plat::UIWindow> window;
  std::unique_ptr<plat::FrameCompositor> compositor;
  // A string a little flat, then a little sharp.
  const float readings[2] = {439.1f, 441.3f};
};

// Frames presented and pixels drawn, per iteration.
void report(benchmark::State& state, int presented, double pixels) {
  state.counters["presented"] = benchmark::Counter(presented, benchmark::Counter::kAvgIterations);
  state.counters["pixels"] = benchmark::Counter(pixels, benchmark::Counter::kAvgIterations);
}

double pixelsDrawn(const plat::FrameCompositor& c) {
  double n = 0;
  for (const plat::PixelRect& r : c.drawn()) n += double(r.width) * r.height;
  return n;
}

void BM_NewReading(benchmark::State& state, Tile tile) {
  MainScreen m(tile, double(state.range(0)));
  m.screen->startMonitor();
  int presented = 0, n = 0;
  double pixels = 0;
  for (auto _ : state) {
    state.PauseTiming();
    m.tuner.hear(m.readings[++n % 2], m.tuning.freqMap());
    state.ResumeTiming();
    m.tick();
    presented += m.compositor->frame();
    pixels += pixelsDrawn(*m.compositor);
  }
  // For a look at what was drawn.
  if (const char* png = std::getenv("MAIN_SCREEN_PNG")) m.compositor->image().writePNG(png);
  report(state, presented, pixels);
}

void BM_SameReading(benchmark::State& state, Tile tile) {
  MainScreen m(tile, double(state.range(0)));
  m.screen->startMonitor();
  int presented = 0;
  double pixels = 0;
  for (auto _ : state) {
    m.tick();
    presented += m.compositor->frame();
    pixels += pixelsDrawn(*m.compositor);
  }
  report(state, presented, pixels);
}

// One window frame (1/60 s of the main run loop, then the frame) on a held
// reading: what the strobe's moving bands cost.
void BM_Frame(benchmark::State& state, Tile tile) {
  MainScreen m(tile, double(state.range(0)));
  m.screen->startMonitor();
  int presented = 0;
  double pixels = 0;
  for (auto _ : state) {
    plat::RunLoop::main().runFor(1.0 / 60);
    presented += m.compositor->frame();
    pixels += pixelsDrawn(*m.compositor);
  }
  report(state, presented, pixels);
}

void BM_Nothing(benchmark::State& state, Tile tile) {
  MainScreen m(tile, double(state.range(0)));
  int presented = 0;
  double pixels = 0;
  for (auto _ : state) {
    presented += m.compositor->frame();
    pixels += pixelsDrawn(*m.compositor);
  }
  report(state, presented, pixels);
}

void BM_Full(benchmark::State& state, Tile tile) {
  MainScreen m(tile, double(state.range(0)));
  int presented = 0;
  double pixels = 0;
  for (auto _ : state) {
    m.compositor->damageAll();
    presented += m.compositor->frame();
    pixels += pixelsDrawn(*m.compositor);
  }
  report(state, presented, pixels);
}

#define MAIN_SCREEN_BENCH(fn, tile) \
  BENCHMARK_CAPTURE(fn, tile, tile)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)

MAIN_SCREEN_BENCH(BM_NewReading, kNeedle);
MAIN_SCREEN_BENCH(BM_SameReading, kNeedle);
MAIN_SCREEN_BENCH(BM_Frame, kNeedle);
MAIN_SCREEN_BENCH(BM_Nothing, kNeedle);
MAIN_SCREEN_BENCH(BM_Full, kNeedle);
MAIN_SCREEN_BENCH(BM_NewReading, kStrobe);
MAIN_SCREEN_BENCH(BM_SameReading, kStrobe);
MAIN_SCREEN_BENCH(BM_Frame, kStrobe);
MAIN_SCREEN_BENCH(BM_Nothing, kStrobe);
MAIN_SCREEN_BENCH(BM_Full, kStrobe);
MAIN_SCREEN_BENCH(BM_NewReading, kSpectrum);
MAIN_SCREEN_BENCH(BM_SameReading, kSpectrum);
MAIN_SCREEN_BENCH(BM_Frame, kSpectrum);
MAIN_SCREEN_BENCH(BM_Nothing, kSpectrum);
MAIN_SCREEN_BENCH(BM_Full, kSpectrum);

}  // namespace
