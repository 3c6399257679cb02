// What the main thread spends laying out the about screen's grid as the
// screen opens (two layouts and the entry animation's start), for a list of
// 60 promoted apps, half of them wide cards whose pictures are there,
// while the desktop takes 0.5 s to say whether the apps' one scheme has a
// handler and has not said so yet. The screen must answer within 1 s
// (target_s): the layout may not wait for the desktop, nor read more of a
// picture than its header.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "foundation/Home.h"
#include "foundation/URLOpener.h"
#include "foundation/Value.h"
#include "graphics/GraphicsContext.h"
#include "graphics/Image.h"
#include "services/KOVApplicationFileManager.h"
#include "services/about/KOVAboutAppView.h"
#include "services/about/KOVAboutAppViewController.h"
#include "support/PromotedApps.h"

namespace {

void setUpHome() {
  char pattern[] = "/tmp/zelvo-about-bench-XXXXXX";
  const std::string home = mkdtemp(pattern);
  plat::setHomeDirectory(home);
  KOVApplicationFileManager::managerNamed("config")->setUp();
  apptest::writeSlowDesktop(home);
  const char* path = getenv("PATH");
  setenv("PATH", (home + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);

  plat::Image picture(1104, 400);
  {
    plat::GraphicsContext ctx(picture);
    ctx.setFillColor(plat::Color::rgb255(40, 90, 200));
    ctx.fillRect({0, 0, 1104, 400});
  }
  picture.writePNG(KOVAboutAppViewController::configDirectory() + "/wide@2x.png");
  plat::Value apps;
  for (int i = 0; i < 60; ++i) {
    plat::Value entry;
    entry.set("standard", i % 2 == 0);
    if (i % 2 != 0) entry.set("image", "wide@2x.png");
    entry.set("product", "app");
    apps.append(std::move(entry));
  }
  apptest::deliverPromotedApps(apps);
}

void BM_AboutGridOpensBeforeTheDesktopAnswers(benchmark::State& state) {
  setUpHome();
  for (auto _ : state) {
    // The answer kept by an earlier round is forgotten: the scheme is not
    // known yet at every opening.
    plat::URLOpener::shared().setBackend({});
    KOVAboutAppView grid(plat::CGRect{0, 160, 320, 600});
    grid.initConfig();
    grid.initConfig();
    grid.forceUpdateApps();
    benchmark::DoNotOptimize(grid.frame());
  }
  state.counters["target_s"] = 1.0;
}
BENCHMARK(BM_AboutGridOpensBeforeTheDesktopAnswers)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
