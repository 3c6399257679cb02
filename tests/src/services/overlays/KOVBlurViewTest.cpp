/*
 * Checks the blur on three levels: the image function against a slow reference, the view's
 * settings and rendering, and the shared scheduler that refreshes registered views in turn. A blur
 * is computed on a queue and its result applied on the main run loop, so a test has to wait for
 * the queue and then turn the loop before reading a view's contents. The switches for all views
 * and the scheduler outlive a test, so a test that turns updates or blurring off turns them on
 * again.
 */
#include "services/overlays/KOVBlurView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"
#include "graphics/GraphicsContext.h"
#include "services/overlays/KOVBlurScheduler.h"
#include "support/ReferencePicture.h"
#include "sys/HostTime.h"
#include "ui/FrameTimer.h"
#include "ui/UILabel.h"
#include "ui/UIScreen.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"

using plat::CGRect;
using plat::Color;
using plat::Image;

namespace {

// The reference: every pixel of every pass summed over its whole box.
std::vector<uint8_t> bruteForceBlur(std::vector<uint8_t> px, int w, int h, int k, unsigned passes) {
  // The box reaches half to each side, 2 * half + 1 pixels, which equals k only for odd k.
  const int half = k / 2;
  for (unsigned p = 0; p < passes; ++p) {
    // A pass writes to its own buffer, so no pixel is computed from neighbours already blurred in
    // the same pass.
    std::vector<uint8_t> out(px.size());
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < 4; ++c) {
          uint32_t sum = 0;
          for (int dy = -half; dy <= half; ++dy) {
            for (int dx = -half; dx <= half; ++dx) {
              // Outside the image the nearest edge pixel is repeated, so the box holds k * k
              // samples everywhere. At x 0 with k 3 the columns read are 0, 0 and 1.
              const int sx = std::clamp(x + dx, 0, w - 1), sy = std::clamp(y + dy, 0, h - 1);
              sum += px[(size_t(sy) * w + sx) * 4 + c];
            }
          }
          // Adding half the divisor rounds to the nearest value: for k 3, a sum of 13 gives 17 / 9
          // = 1 and a sum of 14 gives 18 / 9 = 2.
          out[(size_t(y) * w + x) * 4 + c] = uint8_t((sum + uint32_t(k * k) / 2) / uint32_t(k * k));
        }
      }
    }
    px.swap(out);
  }
  return px;
}

// Random premultiplied pixels.
Image randomImage(int w, int h, double scale, unsigned seed, std::vector<uint8_t>& packed) {
  // The standard fixes this engine's output for a given seed, so a failing image comes back the
  // same in the next run.
  std::mt19937 random(seed);
  packed.assign(size_t(w) * h * 4, 0);
  for (size_t i = 0; i < packed.size(); i += 4) {
    const uint8_t a = uint8_t(random() % 256);
    // Premultiplied colour may not exceed its alpha, hence the remainder by a + 1: an alpha of 100
    // allows 0 to 100.
    for (int c = 0; c < 3; ++c) packed[i + c] = uint8_t(a ? random() % (a + 1) : 0);
    packed[i + 3] = a;
  }
  return Image::fromBytes(w, h, w * 4, packed.data(), scale);
}

// Rows of an image may be longer than their pixels, so this copies width * 4 bytes of each and
// leaves any padding out of the comparison.
std::vector<uint8_t> packedBytes(const Image& image) {
  std::vector<uint8_t> out;
  for (int y = 0; y < image.pixelHeight(); ++y) {
    const uint8_t* row = image.bytes() + size_t(y) * image.bytesPerRow();
    out.insert(out.end(), row, row + size_t(image.pixelWidth()) * 4);
  }
  return out;
}

// The expected boxes are radius times scale, rounded down, and made odd by adding one if even. 10
// at 0.4 gives 4, so 5; 15.9 at 0.5 gives 7.95, so 7; 0.5 at 1 gives 0, so 1, which changes
// nothing. The first case has a box larger than its image.
TEST(KOVBlurredImageTest, EqualsABruteForceBoxBlur) {
  const struct {
    int w, h;
    double scale, radius;
    int k;  // the box the radius gives at that scale
  } cases[] = {
      {1, 1, 1.0, 3, 3},  {7, 3, 1.0, 2, 3},     {17, 11, 1.0, 4, 5},  {23, 40, 2.0, 1.5, 3},
      {31, 9, 0.4, 10, 5}, {12, 12, 1.0, 0.5, 1}, {9, 14, 0.5, 15.9, 7},
  };
  unsigned seed = 1;
  for (const auto& c : cases) {
    // Zero passes must return the pixels untouched.
    for (unsigned passes = 0; passes <= 3; ++passes) {
      std::vector<uint8_t> packed;
      const Image image = randomImage(c.w, c.h, c.scale, seed++, packed);
      const Image blurred = KOVBlurredImage(image, c.radius, passes, std::nullopt);
      ASSERT_EQ(blurred.pixelWidth(), c.w);
      EXPECT_EQ(blurred.scale(), c.scale);
      EXPECT_EQ(packedBytes(blurred), bruteForceBlur(packed, c.w, c.h, c.k, passes))
          << c.w << "x" << c.h << " radius " << c.radius << " at scale " << c.scale << ", " << passes << " passes";
    }
  }
}

TEST(KOVBlurredImageTest, AddsAQuarterOfATintAndNothingOfAClearOne) {
  std::vector<uint8_t> packed;
  const Image image = randomImage(8, 6, 1.0, 99, packed);
  // No passes are asked for, so the tint is the only thing that could change a byte. An alpha of 0
  // switches it off.
  EXPECT_EQ(packedBytes(KOVBlurredImage(image, 1, 0, Color{1, 0, 0, 0})), packed);
  EXPECT_EQ(packedBytes(KOVBlurredImage(image, 1, 0, std::nullopt)), packed);

  const Color tint{1.0, 0.5, 0.0, 0.7};  // its own alpha plays no part
  const std::vector<uint8_t> tinted = packedBytes(KOVBlurredImage(image, 1, 0, tint));
  // Bytes of a native-endian ARGB word on this little-endian machine: B, G, R, A.
  const double added[4] = {0.0, 0.125 * 255, 0.25 * 255, 0.25 * 255};
  for (size_t i = 0; i < packed.size(); ++i) {
    // The sum stops at 255 instead of wrapping: 230 + 63.75 gives 255.
    const double expected = std::min(255.0, packed[i] + added[i % 4]);
    EXPECT_NEAR(tinted[i], expected, 1.0) << "byte " << i;
  }
}

TEST(KOVBlurredImageTest, AnImageOfNoSizeComesBackAsItIs) {
  // Passes and a tint are both asked for, so neither may touch an image without pixels.
  EXPECT_TRUE(KOVBlurredImage(Image(), 10, 3, Color::black()).isNull());
}

// Supplies a window on a screen of scale 2 with virtual time. The scheduler is one instance for
// the whole process, so the teardown lets go of the views and drains its work before the next
// test.
class BlurViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::Clock::useVirtualTime();
    plat::UIScreen::mainScreen().configure({320, 480}, 2.0);
    window = std::make_shared<plat::UIWindow>(CGRect{0, 0, 320, 480});
    window->setBackgroundColor(Color::white(1.0));
  }
  void TearDown() override {
    // The views go first, so that draining afterwards finds no view of this test left in the
    // window.
    window.reset();
    settle();
    plat::RunLoop::main().runFor(1);
    plat::Clock::useRealTime();
  }
  // Waits for a blur in flight and applies its result.
  void settle() {
    // The empty block gets its turn after the blur already queued, so returning from sync means
    // that the blur is done. The turn of the main loop below then delivers the result without
    // moving the clock.
    scheduler().blurQueue().sync([] {});
    plat::RunLoop::main().runOnce(0);
  }
  // One frame of the main run loop, its blur finished and applied.
  void frame() {
    plat::RunLoop::main().runFor(plat::FrameTimer::kFrameInterval);
    settle();
  }
  static KOVBlurScheduler& scheduler() { return KOVBlurScheduler::sharedInstance(); }
  std::shared_ptr<KOVBlurView> addBlur(const CGRect& frame) {
    auto view = std::make_shared<KOVBlurView>(frame);
    window->addSubview(view);
    return view;
  }

  std::shared_ptr<plat::UIWindow> window;
};

TEST_F(BlurViewTest, AppliesDefaultsOnlyToWhatWasNotSet) {
  auto view = std::make_shared<KOVBlurView>();
  EXPECT_EQ(view->iterations(), 3u);
  EXPECT_EQ(view->blurRadius(), 10.0);
  EXPECT_TRUE(view->isDynamic());
  EXPECT_TRUE(view->isBlurEnabled());
  EXPECT_DOUBLE_EQ(view->updateInterval(), 1.0 / 60);
  EXPECT_TRUE(view->clipsToBounds());

  view->setIterations(1);
  view->setBlurRadius(4);
  view->setDynamic(false);
  view->setBlurEnabled(false);
  // Setting up a second time must keep the four values chosen above.
  view->setUp();
  EXPECT_EQ(view->iterations(), 1u);
  EXPECT_EQ(view->blurRadius(), 4.0);
  EXPECT_FALSE(view->isDynamic());
  EXPECT_FALSE(view->isBlurEnabled());

  // An interval of zero or less counts as not given and falls back to one frame.
  for (double interval : {0.0, -1.0}) {
    view->setUpdateInterval(interval);
    EXPECT_DOUBLE_EQ(view->updateInterval(), 1.0 / 60) << interval;
  }
}

TEST_F(BlurViewTest, TakesSnapshotsAtAScaleThatShrinksWithTheRadius) {
  const struct {
    double screenScale;
    unsigned iterations;
    double radius;
    double expected;
  } cases[] = {
      {2.0, 3, 10, 0.4}, {2.0, 3, 5, 0.5}, {2.0, 3, 30, 4.0 / 30}, {1.0, 3, 10, 0.5}, {2.0, 0, 10, 0.5},
      {2.0, 1, 30, 0.4},
  };
  // The values fit b / max(2b, radius) with b = 12 / iterations. Three iterations give b 4, so
  // radius 10 gives 4 / 10 and radius 5 is held at 4 / 8. One iteration gives b 12, so radius 30
  // gives 0.4. Without iterations it is 0.5, and the screen of scale 1 gets 0.5 where scale 2 gets
  // 0.4.
  for (const auto& c : cases) {
    plat::UIScreen::mainScreen().configure({320, 480}, c.screenScale);
    KOVBlurView view({0, 0, 100, 100});
    view.setIterations(c.iterations);
    view.setBlurRadius(c.radius);
    EXPECT_NEAR(view.snapshotScale(), c.expected, 1e-6) << c.screenScale << " " << c.iterations << " " << c.radius;
  }
  plat::UIScreen::mainScreen().configure({320, 480}, 2.0);
}

// Registered views refresh in turn, each no more often than its interval.
TEST_F(BlurViewTest, TwoDynamicViewsRefreshAlternatelyAtMostThreeTimesASecond) {
  auto a = addBlur({0, 0, 160, 240});
  auto b = addBlur({160, 0, 160, 240});
  a->setUpdateInterval(1.0 / 3);
  b->setUpdateInterval(1.0 / 3);
  settle();
  std::vector<std::pair<char, double>> refreshes;
  std::optional<double> lastA, lastB;
  for (int i = 0; i < 120; ++i) {  // two seconds
    frame();
    // A changed lastUpdate is the sign of a refresh; the assignment inside the call keeps it for
    // the next comparison.
    if (a->lastUpdate() != lastA) refreshes.emplace_back('a', *(lastA = a->lastUpdate()));
    if (b->lastUpdate() != lastB) refreshes.emplace_back('b', *(lastB = b->lastUpdate()));
  }
  // Keeps the loops below from passing on an almost empty list. Two views at up to three refreshes
  // a second for two seconds come to about twelve.
  ASSERT_GE(refreshes.size(), 8u);
  for (size_t i = 1; i < refreshes.size(); ++i) {
    EXPECT_NE(refreshes[i].first, refreshes[i - 1].first) << "refresh " << i;
  }
  for (char who : {'a', 'b'}) {
    std::optional<double> previous;
    for (const auto& [view, at] : refreshes) {
      if (view != who) continue;
      if (previous) {
        // Compares each view with its own previous refresh, since the interval holds for one view
        // and not for the pair.
        EXPECT_GT(at - *previous, 1.0 / 3) << who;
      }
      previous = at;
    }
  }
  EXPECT_FALSE(a->layer().contents().isNull());
  // The layer needs the scale of the reduced snapshot, or the image would not cover the view at
  // its proper size.
  EXPECT_EQ(a->layer().contentsScale(), a->layer().contents().scale());
}

TEST_F(BlurViewTest, SnapRefreshesOnceThenKeepsTheRenderMadeWhenItTurnsStatic) {
  auto view = std::make_shared<KOVBlurView>(CGRect{0, 0, 320, 480}, window.get());
  view->snap();
  window->addSubview(view);
  EXPECT_TRUE(scheduler().isRegistered(*view));
  EXPECT_EQ(view->tintColor(), Color::black());
  EXPECT_TRUE(scheduler().isUpdating());  // its refresh through the scheduler is in flight

  // Shorter than a frame, and no settle() before it, so the scheduler's blur has not been
  // delivered when the view turns static.
  plat::RunLoop::main().runFor(0.01);  // dynamic goes off and a synchronous render follows
  plat::RunLoop::main().runOnce(0);
  EXPECT_FALSE(view->isDynamic());
  EXPECT_FALSE(scheduler().isRegistered(*view));
  const Image frozen = view->layer().contents();
  ASSERT_FALSE(frozen.isNull());
  // The late result must be dropped: applied, it would replace the render made when the view
  // turned static.
  settle();  // the scheduler's result arrives late
  for (int i = 0; i < 30; ++i) frame();
  // Compares the surface and not the pixels, so a new render that looks the same would still be
  // noticed.
  EXPECT_EQ(view->layer().contents().surface(), frozen.surface());
}

TEST_F(BlurViewTest, RefreshesNothingWhileUpdatesAreDisabledOnceMoreThanEnabled) {
  // The calls are counted: off, on, off leaves one disable open, and the single enable further
  // down closes it.
  KOVBlurView::setUpdatesDisabled();
  KOVBlurView::setUpdatesEnabled();
  KOVBlurView::setUpdatesDisabled();
  auto view = addBlur({0, 0, 320, 480});
  plat::RunLoop::main().runOnce(0);  // its own render on being placed
  // Being placed makes a view render itself without the scheduler, so a time is already set; only
  // a change from it would mean a scheduled refresh.
  const std::optional<double> placed = view->lastUpdate();
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_EQ(view->lastUpdate(), placed);
  // Ten frames have passed on the clock since the view was placed, so a refresh now is certain to
  // carry a different time.
  KOVBlurView::setUpdatesEnabled();
  settle();
  EXPECT_NE(view->lastUpdate(), placed);
}

TEST_F(BlurViewTest, RemovingAViewAtOrBeforeTheIndexMovesItBack) {
  KOVBlurView::setUpdatesDisabled();  // no step moves the index meanwhile
  auto a = addBlur({0, 0, 10, 10});
  auto b = addBlur({10, 0, 10, 10});
  auto c = addBlur({20, 0, 10, 10});
  scheduler().setViewIndexForTesting(0);
  // Taking out the entry the index stands on moves the index back by one, so that the next step
  // does not pass over the view that slides into the gap.
  a->removeFromSuperview();  // index 0 at index 0
  EXPECT_EQ(scheduler().viewIndex(), -1);
  c->removeFromSuperview();  // after the index
  EXPECT_EQ(scheduler().viewIndex(), -1);
  EXPECT_EQ(scheduler().viewCount(), 1u);
  // The next step starts from -1 taken as unsigned, modulo the count.
  KOVBlurView::setUpdatesEnabled();
  // Enabling takes a step at once, before any turn of the run loop. With one view left every
  // remainder is 0, so b is chosen, and the index ends at 1, one past b.
  EXPECT_TRUE(b->lastUpdate());
  settle();
  EXPECT_EQ(scheduler().viewIndex(), 1);
}

TEST_F(BlurViewTest, GivesNothingToTheSchedulerOutsideAWindowOrWhenStatic) {
  auto view = std::make_shared<KOVBlurView>(CGRect{0, 0, 50, 50});
  auto holder = std::make_shared<plat::UIView>(CGRect{0, 0, 100, 100});
  holder->addSubview(view);
  EXPECT_FALSE(scheduler().isRegistered(*view));
  // Only the holder is added here; the view has to notice that it has come into a window through
  // its parent.
  window->addSubview(holder);
  EXPECT_TRUE(scheduler().isRegistered(*view));
  view->setDynamic(false);
  EXPECT_FALSE(scheduler().isRegistered(*view));
  // Each setting is put back before the next one changes, so every refusal below has a single
  // cause.
  view->setDynamic(true);
  view->setBlurEnabled(false);
  EXPECT_FALSE(scheduler().isRegistered(*view));
  view->setBlurEnabled(true);
  holder->removeFromSuperview();
  EXPECT_FALSE(scheduler().isRegistered(*view));
  settle();
}

TEST_F(BlurViewTest, AStaticViewRendersOnceItIsPlacedAndOnlyWithASuperviewOfSomeSize) {
  auto view = std::make_shared<KOVBlurView>(CGRect{0, 0, 40, 40});
  view->setDynamic(false);
  auto empty = std::make_shared<plat::UIView>(CGRect{0, 0, 0, 0});
  // A superview without size gives nothing to take a snapshot of, so the turn of the loop leaves
  // the contents null.
  empty->addSubview(view);
  plat::RunLoop::main().runOnce(0);
  EXPECT_TRUE(view->layer().contents().isNull());
  window->addSubview(view);
  plat::RunLoop::main().runOnce(0);
  ASSERT_FALSE(view->layer().contents().isNull());
  // The default radius 10 and 3 iterations give scale 0.4, and 40 * 0.4 = 16 pixels.
  EXPECT_EQ(view->layer().contents().pixelWidth(), 16);  // 40 points at 0.4
  KOVBlurView::setBlurEnabledForAll(false);
  // A new radius would call for another render of a static view; with blurring off for all views
  // the old image must stay.
  view->setBlurRadius(3);
  const Image before = view->layer().contents();
  plat::RunLoop::main().runOnce(0);
  EXPECT_EQ(view->layer().contents().surface(), before.surface());
  // The switch belongs to the class, so leaving it off would reach the tests that follow.
  KOVBlurView::setBlurEnabledForAll(true);
}

// A striped, lettered pattern; its middle part lies in a panel covered by
// a static blur with a red tint, as the blur's users place it.
TEST_F(BlurViewTest, ABlurOverATestPatternMatchesItsReferencePicture) {
  // Draws eight stripes 20 wide at every 40 points, in two alternating colours, with the
  // background showing between them, and a label centred on half the height.
  auto pattern = [](plat::UIView& into, double height) {
    for (int i = 0; i < 8; ++i) {
      auto stripe = std::make_shared<plat::UIView>(CGRect{i * 40.0, 0, 20, height});
      stripe->setBackgroundColor(i % 2 ? Color::rgb255(30, 90, 200) : Color::rgb255(240, 160, 20));
      into.addSubview(stripe);
    }
    auto label = std::make_shared<plat::UILabel>(CGRect{20, height / 2 - 30, 280, 60});
    label->setText("Zelvo");
    label->setFont(plat::Font::boldSystemFont(48));
    label->setTextAlignment(plat::TextAlignment::Center);
    into.addSubview(label);
  };
  pattern(*window, 480);
  // The panel's pattern falls in line with the window's: the label is at 480 / 2 - 30 = 210 in the
  // window, and at 120 + 240 / 2 - 30 = 210 through the panel.
  auto panel = std::make_shared<plat::UIView>(CGRect{0, 120, 320, 240});
  panel->setBackgroundColor(Color::white(1.0));
  pattern(*panel, 240);
  window->addSubview(panel);
  auto blur = std::make_shared<KOVBlurView>(panel->bounds());
  blur->setDynamic(false);
  blur->setTintColor(Color{1, 0, 0, 1});
  panel->addSubview(blur);
  // A static view renders in the turn of the loop after it is placed, so this has to come before
  // the picture is taken.
  plat::RunLoop::main().runOnce(0);
  ASSERT_FALSE(blur->layer().contents().isNull());
  EXPECT_REFERENCE_PICTURE(plat::renderView(*window, 1.0), "blur-over-pattern.png");
}

}  // namespace
