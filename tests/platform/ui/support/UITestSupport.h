#pragma once
// The UI tests' fixture: virtual time on the main run loop, a 320 x 480
// window, and scripted fingers.

#include <gtest/gtest.h>

#include <memory>

#include "foundation/RunLoop.h"
#include "sys/HostTime.h"
#include "ui/UIWindow.h"

namespace uitest {

struct UITest : ::testing::Test {
  static constexpr uint64_t kStart = 1'000'000'000;
  void SetUp() override { plat::Clock::useVirtualTime(kStart); }
  void TearDown() override {
    plat::RunLoop::main().runFor(10);  // let animations and presses finish
    plat::Clock::useRealTime();
  }
  static double elapsed() { return plat::hostTicksToSeconds(plat::hostTime() - kStart); }
  static void run(double seconds) { plat::RunLoop::main().runFor(seconds); }

  // A finger moving in `steps` equal moves, `seconds` apart.
  void drag(plat::CGPoint from, plat::CGPoint to, int steps = 5, double seconds = 0.01) {
    window->touchDown(from);
    for (int i = 1; i <= steps; ++i) {
      run(seconds);
      double k = double(i) / steps;
      window->touchMove({from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k});
    }
    window->touchUp(to);
  }
  void tap(plat::CGPoint p) {
    window->touchDown(p);
    window->touchUp(p);
  }

  std::shared_ptr<plat::UIWindow> window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
};

}  // namespace uitest
