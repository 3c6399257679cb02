#include "ui/FrameTimer.h"

#include <gtest/gtest.h>

#include <vector>

#include "graphics/GraphicsContext.h"
#include "support/UITestSupport.h"
#include "ui/UIActivityIndicatorView.h"
#include "ui/ViewRenderer.h"

namespace plat {
namespace {

using FrameTimerTest = uitest::UITest;

TEST_F(FrameTimerTest, CallsAtTheNextFrameAndThenLetsTheLoopSleep) {
  std::vector<double> at;
  FrameTimer::main().callOnNextFrame([&] {
    at.push_back(elapsed());
    // Asked for during a frame: the one after.
    FrameTimer::main().callOnNextFrame([&] { at.push_back(elapsed()); });
  });
  run(1);
  ASSERT_EQ(at.size(), 2u);
  EXPECT_NEAR(at[0], FrameTimer::kFrameInterval, 1e-6);
  EXPECT_NEAR(at[1], 2 * FrameTimer::kFrameInterval, 1e-6);
  EXPECT_EQ(FrameTimer::main().pendingCalls(), 0u);
  // Nothing waits: the loop has nothing left to fire, so a run of it jumps
  // straight to its end.
  EXPECT_FALSE(RunLoop::main().runOnce(0));
}

TEST_F(FrameTimerTest, ASpinnerTurnsWhileItAnimatesAndHidesWhenStopped) {
  auto spinner = std::make_shared<UIActivityIndicatorView>();
  EXPECT_EQ(spinner->bounds().size, (CGSize{37, 37}));
  EXPECT_TRUE(spinner->isHidden());
  spinner->startAnimating();
  EXPECT_FALSE(spinner->isHidden());
  run(0.5);
  EXPECT_EQ(spinner->step(), 6);
  spinner->stopAnimating();
  EXPECT_TRUE(spinner->isHidden());
  run(0.5);
  EXPECT_EQ(spinner->step(), 6);
  spinner->setHidesWhenStopped(false);
  EXPECT_FALSE(spinner->isHidden());
}

// A view's set picture shows in place of its drawing; a snapshot leaves a
// view out and the tree's damage alone.
TEST_F(FrameTimerTest, LayerContentsShowAndSnapshotsLeaveDamageAlone) {
  struct Drawn : UIView {
    using UIView::UIView;
    void drawRect(GraphicsContext& ctx, const CGRect& r) override {
      ctx.setFillColor({1, 0, 0, 1});
      ctx.fillRect(r);
    }
  };
  auto root = std::make_shared<UIView>(CGRect{0, 0, 40, 20});
  root->setBackgroundColor(Color::white(1));
  auto left = std::make_shared<Drawn>(CGRect{0, 0, 20, 20});
  auto right = std::make_shared<Drawn>(CGRect{20, 0, 20, 20});
  root->addSubview(left);
  root->addSubview(right);
  Image green(4, 4, 0.2);
  {
    GraphicsContext ctx(green);
    ctx.setFillColor({0, 1, 0, 1});
    ctx.fillRect({0, 0, 20, 20});
  }
  right->layer().setContents(green);
  EXPECT_EQ(right->layer().contentsScale(), 0.2);
  renderView(*root, 1.0);  // spends the damage so far

  left->setNeedsDisplay();
  const size_t damage = root->damage().size();
  ASSERT_GT(damage, 0u);
  const Image snap = snapshotView(*root, 0.5, right.get());
  EXPECT_EQ(root->damage().size(), damage);
  EXPECT_EQ(snap.pixelWidth(), 20);
  EXPECT_EQ(snap.pixel(5, 5), (Color{1, 0, 0, 1}));
  EXPECT_EQ(snap.pixel(15, 5), Color::white(1));  // left out: the root shows

  const Image full = renderView(*root, 1.0);
  EXPECT_EQ(full.pixel(30, 10), (Color{0, 1, 0, 1}));
  EXPECT_EQ(full.pixel(10, 10), (Color{1, 0, 0, 1}));
}

}  // namespace
}  // namespace plat
