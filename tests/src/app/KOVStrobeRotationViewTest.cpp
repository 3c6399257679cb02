#include "app/displays/KOVStrobeRotationView.h"

#include <gtest/gtest.h>

#include "app/displays/KOVCircleView.h"
#include "app/displays/KOVStrobeLine.h"
#include "foundation/RunLoop.h"
#include "graphics/Image.h"
#include "sys/HostTime.h"
#include "ui/ViewRenderer.h"

namespace {

struct StrobeRingTest : ::testing::Test {
  void SetUp() override { plat::Clock::useVirtualTime(1'000'000'000); }
  void TearDown() override {
    plat::RunLoop::main().runFor(1);
    plat::Clock::useRealTime();
  }
  static void tick(int n = 1) {
    for (int i = 0; i < n; ++i) plat::RunLoop::main().runFor(0.01);
  }
  // The squares in `colour`, as set or (`drawn`) as drawn now.
  static std::vector<int32_t> squaresIn(KOVStrobeRotationView& ring, const plat::Color& colour, bool drawn = false) {
    std::vector<int32_t> found;
    for (int32_t k = 0; k < ring.totalNumOfCircles(); ++k) {
      plat::UIView* s = ring.square(k);
      if ((drawn ? s->presentationBackgroundColor() : s->backgroundColor()) == colour) found.push_back(k);
    }
    return found;
  }
  static std::vector<int32_t> range(int32_t from, int32_t to) {
    std::vector<int32_t> r;
    for (int32_t k = from; k <= to; ++k) r.push_back(k);
    return r;
  }
  static std::vector<int32_t> joined(std::vector<int32_t> a, const std::vector<int32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    return a;
  }
};

TEST_F(StrobeRingTest, SquaresGoClockwiseAroundTheFrame) {
  KOVStrobeRotationView ring({0, 0, 200, 100});
  ASSERT_EQ(ring.totalNumOfCircles(), 28);
  EXPECT_EQ(ring.currentCircle(), 0);
  EXPECT_EQ(ring.currentCircle2(), 14);
  EXPECT_EQ(ring.subviews().size(), 28u);
  const float gx = (200.0f / 11 - 16) / 2;
  struct Case {
    int32_t k;
    double x, y;
  };
  // 11 across the top, 4 down the right, 9 back along the bottom, 4 up the left.
  const Case cases[] = {{0, gx, 2}, {10, gx + 10 * (2 * gx + 16), 2}, {11, 200 - gx - 16, 22}, {14, 200 - gx - 16, 82},
                        {15, 200 - 3 * gx - 32, 82}, {23, 200 - 3 * gx - 32 - 8 * (2 * gx + 16), 82},
                        {24, gx, 82}, {27, gx, 22}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    EXPECT_NEAR(ring.square(c.k)->frame().minX(), c.x, 1e-4);
    EXPECT_NEAR(ring.square(c.k)->frame().minY(), c.y, 1e-4);
    EXPECT_EQ(ring.square(c.k)->frame().width(), 16);
  }
  EXPECT_EQ(ring.square(28), nullptr);
  // Arcs are a third of the ring and one more, the same length round the end.
  EXPECT_EQ(KOVStrobeRotationView::arc(3, 28), range(3, 12));
  EXPECT_EQ(joined(KOVStrobeRotationView::arc(25, 28), {}), joined(range(25, 27), range(0, 6)));
}

TEST_F(StrobeRingTest, CentsSetColourDirectionAndPace) {
  using R = KOVStrobeRotationView;
  KOVStrobeRotationView ring({0, 0, 200, 100});
  // 1 cent (as created): a step every 21 ticks, the first lights 0-9 and 14-23 green.
  tick(21);
  EXPECT_EQ(squaresIn(ring, R::kGreen), std::vector<int32_t>{});
  tick();
  EXPECT_EQ(squaresIn(ring, R::kGreen), joined(range(0, 9), range(14, 23)));
  EXPECT_EQ(ring.currentCircle(), 1);

  // 7.5 cents: gold, every 3 ticks, clockwise.
  ring.moveAtCent(7.5f);
  tick(2);
  EXPECT_EQ(ring.currentCircle(), 1);
  tick();
  EXPECT_EQ(ring.currentCircle(), 2);
  EXPECT_EQ(squaresIn(ring, R::kGold), joined(range(1, 10), range(15, 24)));
  tick(3);
  EXPECT_EQ(ring.currentCircle(), 3);
  tick(3);
  EXPECT_EQ(ring.currentCircle(), 4);
  // Lit squares change at once; once the ring stops, the others are grey.
  EXPECT_EQ(squaresIn(ring, R::kGold), joined(range(3, 12), range(17, 26)));
  ring.moveAtCent(0);
  tick(30);
  EXPECT_EQ(squaresIn(ring, R::kGrey, true), joined(joined(range(0, 2), range(13, 16)), {27}));

  // -12 cents: red, every 2 ticks, counter-clockwise, wrapping below 0.
  KOVStrobeRotationView flat({0, 0, 200, 100});
  flat.moveAtCent(-12);
  tick(3);  // the count starts at 0, so the first step waits a tick longer
  EXPECT_EQ(flat.currentCircle(), 27);
  EXPECT_EQ(flat.currentCircle2(), 13);
  EXPECT_EQ(squaresIn(flat, R::kRed), joined(range(0, 9), range(14, 23)));
  tick();
  EXPECT_EQ(flat.currentCircle(), 27);
  tick();
  EXPECT_EQ(flat.currentCircle(), 26);
  tick(20);  // ten more steps; the last lit the arcs from 17 and 3
  EXPECT_EQ(flat.currentCircle(), 16);
  EXPECT_EQ(squaresIn(flat, R::kRed), joined(range(3, 12), range(17, 26)));

  // At 0 cents nothing moves.
  flat.moveAtCent(0);
  const int32_t at = flat.currentCircle();
  tick(100);
  EXPECT_EQ(flat.currentCircle(), at);
}

TEST_F(StrobeRingTest, FramesTooSmallForARingBuildNothing) {
  for (plat::CGRect frame : {plat::CGRect{0, 0, 33, 100}, plat::CGRect{0, 0, 100, 33}, plat::CGRect{0, 0, 0, 0}}) {
    KOVStrobeRotationView ring(frame);
    ring.moveAtCent(30);
    tick(5);
    EXPECT_EQ(ring.totalNumOfCircles(), 0);
    EXPECT_TRUE(ring.subviews().empty());
  }
  KOVStrobeRotationView smallest({0, 0, 34, 34});
  EXPECT_EQ(smallest.totalNumOfCircles(), 4);
}

TEST_F(StrobeRingTest, BarStripRepeatsAfterOneFullWidth) {
  KOVStrobeLine strip({0, 0, 200, 20}, 4);
  const plat::Image start = plat::renderView(strip, 1.0);
  // Dark, light, dark, light from the left.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(start.pixel(25 + 50 * i, 10), i % 2 == 0 ? KOVStrobeLine::kDark : KOVStrobeLine::kLight) << i;
  }
  strip.moveAtSpeed(100);  // 200 points a second
  plat::RunLoop::main().runFor(0.25);
  EXPECT_EQ(plat::renderView(strip, 1.0).pixel(25, 10), KOVStrobeLine::kLight);  // one bar on
  plat::RunLoop::main().runFor(0.75);
  EXPECT_LE(plat::largestDifference(start, plat::renderView(strip, 1.0)), 1);
  strip.moveAtSpeed(-100);
  plat::RunLoop::main().runFor(3.0);
  EXPECT_LE(plat::largestDifference(start, plat::renderView(strip, 1.0)), 1);
  strip.stop();

  KOVCircleView circle;
  circle.setColor(KOVStrobeLine::kLight);
  EXPECT_EQ(circle.color(), KOVStrobeLine::kLight);
}

}  // namespace
