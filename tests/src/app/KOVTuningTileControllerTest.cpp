#include "app/displays/KOVTuningTileController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "sys/HostTime.h"
#include "ui/UIWindow.h"

namespace {

using plat::CGPoint;

// A 320 x 200 tile in a 320 x 480 window, resting with its centre at
// (160, 100); virtual time; the tile notifications counted.
struct TileTest : ::testing::Test {
  static constexpr uint64_t kStart = 1'000'000'000;
  void SetUp() override {
    plat::Clock::useVirtualTime(kStart);
    tile->view()->setFrame({0, -200, 320, 200});  // one height above its place
    window->addSubview(tile->view());
    auto& center = plat::NotificationCenter::defaultCenter();
    center.addObserver(this, [this](const plat::Notification&) { hided.push_back(elapsed()); }, kTuningTileHided);
    center.addObserver(this, [this](const plat::Notification&) { ++switches; }, kShowTileSwitch);
  }
  void TearDown() override {
    plat::NotificationCenter::defaultCenter().removeObserver(this);
    plat::RunLoop::main().runFor(5);
    plat::Clock::useRealTime();
  }
  static double elapsed() { return plat::hostTicksToSeconds(plat::hostTime() - kStart); }
  static void run(double s) { plat::RunLoop::main().runFor(s); }
  void placeShown() {
    tile->show(false);
    run(1);
  }
  double drawnY() const { return tile->view()->presentationCenter().y; }

  std::shared_ptr<plat::UIWindow> window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
  std::shared_ptr<KOVTuningTileController> tile = std::make_shared<KOVTuningTileController>("Tile");
  std::vector<double> hided;
  int switches = 0;
};

TEST_F(TileTest, ShowSlidesDownInAFewTenthsAndHideAnnouncesOnceWhenGone) {
  tile->view()->setCenter({10, -100});
  tile->show();
  EXPECT_EQ(tile->view()->center(), (CGPoint{160, 100}));  // centred in the superview
  EXPECT_LT(drawnY(), 100);
  run(0.3);
  EXPECT_EQ(drawnY(), 100);

  double start = elapsed();
  tile->hide();
  run(0.29);
  EXPECT_TRUE(hided.empty());
  run(1);
  ASSERT_EQ(hided.size(), 1u);
  EXPECT_NEAR(hided[0] - start, 0.3, 1e-9);
  EXPECT_EQ(drawnY(), -100);

  // The base reports no note, so a tile that does not override it never
  // shows one.
  EXPECT_FALSE(tile->updateInformationWithFreq({9, 4, 0, 0.0f, 440.0f}, 440, "Equal", 0));

  // Not animated: in place at once. Delayed: still for 0.3 s, moving 0.3 s.
  tile->show(false);
  EXPECT_EQ(drawnY(), 100);
  tile->hide();
  run(1);
  tile->showDelay();
  run(0.3);
  EXPECT_EQ(drawnY(), -100);
  run(0.3);
  EXPECT_EQ(drawnY(), 100);

  // A tile let go while it slides out still announces it.
  tile->hide();
  tile.reset();
  run(1);
  EXPECT_EQ(hided.size(), 3u);  // with the two hides above
}

TEST_F(TileTest, DragBeyondAHundredPointsOpensTheChooserOncePerTouch) {
  placeShown();
  window->touchDown({160, 50});
  window->touchMove({160, 150});  // exactly 100
  window->touchUp({160, 150});
  EXPECT_EQ(switches, 0);
  run(1);

  window->touchDown({160, 50});
  window->touchMove({160, 150.5});
  EXPECT_EQ(switches, 1);
  EXPECT_EQ(tile->view()->center().y, 100);  // springs back
  window->touchMove({160, 190});              // further down in the same touch
  EXPECT_EQ(switches, 1);
  EXPECT_NEAR(tile->view()->center().y, 100 + std::log(140) / std::log(1.2), 1e-9);
  EXPECT_EQ(tile->view()->layer().shadowOpacity(), 1.0f);
  window->touchUp({160, 190});
  run(1);
  EXPECT_EQ(drawnY(), 100);  // back where it began, the shadow collapsed
  EXPECT_EQ(tile->view()->layer().shadowRadius(), 0);

  window->touchDown({160, 50});  // a new touch may open it again
  window->touchMove({160, 160});
  window->touchUp({160, 160});
  EXPECT_EQ(switches, 2);
}

TEST_F(TileTest, FollowsTheFingerWithLogarithmicResistanceAndIgnoresUpwardMoves) {
  placeShown();
  struct Case {
    double dy;
    double offset;  // how far the tile moves
  };
  for (const Case& c : {Case{-30, 0}, Case{0, 0}, Case{0.5, 0.5}, Case{1, 1}, Case{2, 3.80}, Case{10, 12.63},
                        Case{50, 21.46}, Case{100, 25.26}}) {
    window->touchDown({160, 50});
    window->touchMove({160, 50 + c.dy});
    EXPECT_NEAR(tile->view()->center().y - 100, c.offset, 0.005) << c.dy;
    window->touchUp({160, 50 + c.dy});
    run(1);
  }
  EXPECT_EQ(switches, 0);
}

TEST_F(TileTest, ShadowDarkensAsTheDragNearsTheThreshold) {
  struct Case {
    int dragged;
    float opacity;
  };
  for (const Case& c : {Case{0, 0.0f}, Case{1, 0.013f}, Case{10, 0.137f}, Case{50, 0.903f}, Case{53, 0.984f},
                        Case{54, 1.0f}, Case{100, 1.0f}, Case{180, 1.0f}}) {
    EXPECT_NEAR(KOVTuningTileController::shadowOpacity(c.dragged), c.opacity, 0.0005) << c.dragged;
  }
  tile->showSd(10);
  const plat::Layer& layer = tile->view()->layer();
  EXPECT_EQ(layer.shadowRadius(), 3);
  EXPECT_EQ(layer.shadowOffset(), (plat::CGSize{0, 0}));
  EXPECT_FALSE(tile->view()->clipsToBounds());  // the shadow falls outside
  tile->hideSd();
  EXPECT_EQ(layer.shadowRadius(), 0);
  EXPECT_NEAR(layer.shadowOpacity(), 0.137, 0.0005);  // collapses, keeps its opacity
}

}  // namespace
