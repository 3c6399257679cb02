// The cost of a blur view's refresh (snapshot of a 320 x 480 window at 0.4
// and three passes of the 5 x 5 box, with the tint), of one drawing of
// the progress HUD's box with its dimmed background at two pixels a point,
// and of one frame of the tutorial's spotlight (a new mask, and the window
// drawn again with the darkening cut by it) at two pixels a point.

#include <benchmark/benchmark.h>

#include <memory>

#include "graphics/GraphicsContext.h"
#include "graphics/Image.h"
#include "foundation/Value.h"
#include "services/overlays/KOVBlurInstructionView.h"
#include "services/overlays/KOVBlurView.h"
#include "services/ui/HDProgressHUD.h"
#include "ui/UILabel.h"
#include "ui/UIScreen.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"

namespace {

std::shared_ptr<plat::UIWindow> patternWindow() {
  auto window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  window->setBackgroundColor(plat::Color::white(1.0));
  for (int i = 0; i < 16; ++i) {
    auto stripe = std::make_shared<plat::UIView>(plat::CGRect{i * 20.0, 0, 10, 480});
    stripe->setBackgroundColor(plat::Color::rgb255(30 + i * 10, 90, 200));
    window->addSubview(stripe);
  }
  auto label = std::make_shared<plat::UILabel>(plat::CGRect{20, 200, 280, 60});
  label->setText("A4 440 Hz");
  label->setFont(plat::Font::boldSystemFont(40));
  window->addSubview(label);
  return window;
}

void BM_BlurViewRefresh(benchmark::State& state) {
  plat::UIScreen::mainScreen().configure({320, 480}, 2.0);
  auto window = patternWindow();
  auto blur = std::make_shared<KOVBlurView>(window->bounds());
  blur->setDynamic(false);
  window->addSubview(blur);
  for (auto _ : state) {
    blur->displayLayer();
    benchmark::DoNotOptimize(blur->layer().contents().surface());
  }
  state.counters["scale"] = blur->snapshotScale();
}
BENCHMARK(BM_BlurViewRefresh)->Unit(benchmark::kMillisecond);

void BM_BlurOnly(benchmark::State& state) {
  plat::UIScreen::mainScreen().configure({320, 480}, 2.0);
  auto window = patternWindow();
  KOVBlurView blur(window->bounds());
  const plat::Image snapshot = blur.snapshotOfSuperview(*window);
  for (auto _ : state) {
    plat::Image out = KOVBlurredImage(snapshot, 10, 3, plat::kTintColor);
    benchmark::DoNotOptimize(out.surface());
  }
}
BENCHMARK(BM_BlurOnly)->Unit(benchmark::kMillisecond);

void BM_HUDDraw(benchmark::State& state) {
  auto hud = std::make_shared<HDProgressHUD>(plat::CGRect{0, 0, 320, 480});
  hud->setLabelText("Loading");
  hud->setDimBackground(true);
  hud->layoutSubviews();
  plat::Image target(640, 960, 2.0);
  for (auto _ : state) {
    plat::GraphicsContext ctx(target);
    hud->drawRect(ctx, hud->bounds());
  }
}
BENCHMARK(BM_HUDDraw)->Unit(benchmark::kMillisecond);

void BM_SpotlightFrame(benchmark::State& state) {
  plat::UIScreen::mainScreen().configure({320, 480}, 2.0);
  auto window = patternWindow();
  auto overlay = std::make_shared<KOVBlurInstructionView>(window->bounds());
  window->addSubview(overlay);
  const plat::Value spot = plat::Value::Dictionary{
      {"type", int64_t(5)}, {"content", plat::Value::Dictionary{{"rect", "{{160, 230}, {200, 90}}"}}}};
  overlay->loadInstruction(plat::Value::Dictionary{
      {"instructions", "a"},
      {"steps", plat::Value::Dictionary{{"a", plat::Value::Dictionary{{"defTitle", "Tune a string"},
                                                                      {"jobsEnter", plat::Value::Array{spot}}}}}}});
  plat::Image target(640, 960, 2.0);
  for (auto _ : state) {
    overlay->looperSpotlight();
    plat::renderViewInto(*window, target);
    benchmark::DoNotOptimize(target.surface());
  }
}
BENCHMARK(BM_SpotlightFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
