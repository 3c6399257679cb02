/*
 * These tests drive the progress HUD on a virtual clock: a test starts a show, hide or task, moves
 * time forward by running the main run loop, and then checks alpha, delegate calls, layout or the
 * indicator. Tasks run on other threads, but their clean-up and progress reach the HUD only when
 * the main loop turns, so tests first wait for the task and then run the loop. The timing checks
 * sit just before and just after a deadline. The last test compares six rendered modes with a
 * stored picture.
 */
#include "services/ui/HDProgressHUD.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"
#include "graphics/GraphicsContext.h"
#include "services/ui/HDBarProgressView.h"
#include "services/ui/HDRoundProgressView.h"
#include "support/ReferencePicture.h"
#include "sys/HostTime.h"
#include "ui/UIActivityIndicatorView.h"
#include "ui/UILabel.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"

using plat::CGRect;
using plat::CGSize;
using plat::Color;

namespace {

// Counts the calls, so that a test can tell a single notice from none or from a repeated one.
struct Hidden : HDProgressHUDDelegate {
  int count = 0;
  void hudWasHidden(HDProgressHUD&) override { ++count; }
};

class HUDTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::Clock::useVirtualTime(); }
  // The loop runs for 5 virtual seconds before real time returns, so that timers and fades a test
  // left behind end here and not in the next test. The longest delay set in these tests is 2
  // seconds, well within that.
  void TearDown() override {
    plat::RunLoop::main().runFor(5);
    plat::Clock::useRealTime();
  }
  static void run(double seconds) { plat::RunLoop::main().runFor(seconds); }
  static double now() { return plat::hostTimeSeconds(); }

  std::shared_ptr<plat::UIView> host = std::make_shared<plat::UIView>(CGRect{0, 0, 320, 480});
};

// The task ends at 0.2 s and the grace time at 0.5 s, so the HUD never becomes visible. The
// completion block and the delegate must still be called, once, because callers rely on them to
// learn that the work is over.
TEST_F(HUDTest, AGraceTimeLongerThanTheTaskKeepsTheHUDHiddenYetItFinishes) {
  auto hud = HDProgressHUD::createWithView(*host);
  host->addSubview(hud);
  Hidden delegate;
  hud->setDelegate(&delegate);
  hud->setGraceTime(0.5f);
  auto queue = plat::DispatchQueue::create("test.task", plat::DispatchQueue::Kind::Serial);
  // The end is fixed in host ticks before the task starts. The task's thread then blocks until the
  // main thread has moved the virtual clock that far with run(0.2), whichever thread gets going
  // first.
  const uint64_t end = plat::hostTime() + plat::secondsToHostTicks(0.2);
  bool completed = false;
  hud->showAnimated(
      true, [end] { plat::Clock::waitUntil(end); }, *queue, [&] { completed = true; });
  EXPECT_TRUE(hud->taskInProgress());
  run(0.2);
  queue->sync([] {});                 // the task has ended and handed its clean-up over
  plat::RunLoop::main().runOnce(0);  // the clean-up
  EXPECT_FALSE(hud->taskInProgress());
  EXPECT_TRUE(completed);
  EXPECT_EQ(delegate.count, 1);
  run(0.5);  // the grace timer finds no task
  EXPECT_EQ(hud->alpha(), 0.0);
  EXPECT_FALSE(hud->showStarted());
}

TEST_F(HUDTest, AHideWithinTheMinimumShowTimeWaitsForItsEnd) {
  auto hud = HDProgressHUD::showHUDAddedTo(*host, false);
  Hidden delegate;
  hud->setDelegate(&delegate);
  hud->setMinShowTime(1.0f);
  hud->show(false);
  const double shown = now();
  EXPECT_EQ(hud->alpha(), 1.0);
  run(0.3);
  hud->hide(false);
  run(0.69);
  EXPECT_EQ(hud->alpha(), 1.0);
  EXPECT_EQ(delegate.count, 0);
  run(0.02);
  EXPECT_EQ(hud->alpha(), 0.0);
  EXPECT_EQ(delegate.count, 1);
  EXPECT_NEAR(now() - shown, 1.01, 1e-6);

  // Never shown: the hide takes effect at once.
  auto other = HDProgressHUD::createWithView(*host);
  other->setMinShowTime(1.0f);
  other->setDelegate(&delegate);
  other->hide(false);
  EXPECT_EQ(delegate.count, 2);
}

TEST_F(HUDTest, LaysOutTheBoxAroundItsContent) {
  // The label is measured with the same text style the expected sizes assume, so the table follows
  // the font metrics of the platform and holds no fixed text sizes.
  const double labelHeight =
      plat::measureText("Loading", plat::TextStyle{plat::Font::boldSystemFont(16), plat::TextAlignment::Center,
                                                   plat::LineBreakMode::TruncateTail, 1})
          .height;
  const double labelWidth =
      plat::measureText("Loading", plat::TextStyle{plat::Font::boldSystemFont(16), plat::TextAlignment::Center,
                                                   plat::LineBreakMode::TruncateTail, 1})
          .width;
  // Expected sizes are the content plus 20 on each side: a 37-point spinner gives 37 + 40 = 77,
  // and a label adds its height and a gap of 4. For the square cases the area is 150 high: a 60 x
  // 20 view gives 100 x 60, which can grow to 100 x 100, while 160 x 20 gives 200 x 60, whose
  // square would not fit, so it stays oblong. The least size works per axis: 200 widens the box,
  // 10 has no effect.
  const struct {
    const char* what;
    int mode;
    CGSize custom;
    std::string label;
    CGRect area;
    bool square;
    CGSize minSize;
    CGSize expected;
  } cases[] = {
      {"spinner only", 0, {}, "", {0, 0, 320, 480}, false, {}, {37 + 40, 37 + 40}},
      {"spinner and label", 0, {}, "Loading", {0, 0, 320, 480}, false, {},
       {std::max(37.0, labelWidth) + 40, 37 + 4 + labelHeight + 40}},
      {"text only", 5, {}, "Loading", {0, 0, 320, 480}, false, {}, {labelWidth + 40, labelHeight + 40}},
      {"text only, least size", 5, {}, "Loading", {0, 0, 320, 480}, false, {200, 10}, {200, labelHeight + 40}},
      {"square fits", 4, {60, 20}, "", {0, 0, 320, 150}, true, {}, {100, 100}},
      {"square too tall", 4, {160, 20}, "", {0, 0, 320, 150}, true, {}, {200, 60}},
  };
  for (const auto& c : cases) {
    auto area = std::make_shared<plat::UIView>(c.area);
    auto hud = HDProgressHUD::createWithView(*area);
    area->addSubview(hud);
    if (c.mode == 4) hud->setCustomView(std::make_shared<plat::UIView>(CGRect{{0, 0}, c.custom}));
    hud->setMode(c.mode);
    hud->setLabelText(c.label);
    hud->setSquare(c.square);
    hud->setMinSize(c.minSize);
    hud->layoutIfNeeded();
    // The sizes are read after a second, forced pass, so they must also hold when layout is
    // repeated on a box that has already been sized.
    hud->layoutSubviews();
    EXPECT_NEAR(hud->size().width, c.expected.width, 1e-9) << c.what;
    EXPECT_NEAR(hud->size().height, c.expected.height, 1e-9) << c.what;
  }
}

TEST_F(HUDTest, FindsTheLastHUDOfItsKindAndHidesThemAll) {
  // A local subclass that adds nothing. It exists so that the lookups can be asked for a narrower
  // type than HDProgressHUD.
  struct OtherHUD : HDProgressHUD {
    using HDProgressHUD::HDProgressHUD;
  };
  auto first = HDProgressHUD::showHUDAddedTo(*host, false);
  auto second = HDProgressHUD::showHUDAddedTo(*host, false);
  EXPECT_EQ(HDProgressHUD::HUDForView(*host), second);
  EXPECT_EQ(HDProgressHUD::HUDForView<OtherHUD>(*host), nullptr);
  auto other = HDProgressHUD::showHUDAddedTo<OtherHUD>(*host, false);
  EXPECT_EQ(HDProgressHUD::HUDForView<OtherHUD>(*host), other);
  EXPECT_EQ(HDProgressHUD::allHUDsForView<OtherHUD>(*host).size(), 1u);
  EXPECT_EQ(HDProgressHUD::HUDForView(*host), other);  // a subclass is a HUD too

  // Hiding by type takes only the one OtherHUD, so two plain HUDs are left for the next call.
  // Without animation they leave the host at once, which is why the subviews are empty straight
  // away and the final hide finds nothing and returns false.
  EXPECT_EQ(HDProgressHUD::hideAllHUDsForView<OtherHUD>(*host, false), 1u);
  EXPECT_EQ(HDProgressHUD::hideAllHUDsForView(*host, false), 2u);
  EXPECT_TRUE(host->subviews().empty());
  EXPECT_FALSE(HDProgressHUD::hideHUDForView(*host, false));
}

TEST_F(HUDTest, KeepsTheRingWhenTheModeTurnsToThePieAndBuildsANewBarEachTime) {
  auto hud = HDProgressHUD::createWithView(*host);
  EXPECT_NE(dynamic_cast<plat::UIActivityIndicatorView*>(hud->indicator()), nullptr);
  hud->setMode(HDProgressHUD::kModeAnnular);
  auto* ring = dynamic_cast<HDRoundProgressView*>(hud->indicator());
  ASSERT_NE(ring, nullptr);
  // Turning from ring to pie keeps the same view object and leaves it annular, so what is drawn
  // remains a ring. Code that needs the pie cannot rely on the mode change alone after an annular
  // mode.
  hud->setMode(HDProgressHUD::kModeDeterminate);
  EXPECT_EQ(hud->indicator(), ring);
  EXPECT_TRUE(ring->isAnnular());
  hud->setProgress(0.5f);
  EXPECT_EQ(ring->progress(), 0.5f);

  hud->setMode(HDProgressHUD::kModeBar);
  plat::UIView* bar = hud->indicator();
  ASSERT_NE(dynamic_cast<HDBarProgressView*>(bar), nullptr);
  // Setting the bar mode again is not a no-op: the indicator is replaced, so a pointer taken from
  // indicator() must be fetched anew after a mode change.
  hud->setMode(HDProgressHUD::kModeBar);
  EXPECT_NE(hud->indicator(), bar);
  hud->setMode(HDProgressHUD::kModeText);
  EXPECT_EQ(hud->indicator(), nullptr);
  hud->setMode(9);  // not a mode: nothing changes
  EXPECT_EQ(hud->indicator(), nullptr);
}

TEST_F(HUDTest, AProgressSetOnATasksThreadReachesTheIndicatorOnTheMainThread) {
  auto hud = HDProgressHUD::showHUDAddedTo(*host, false);
  hud->setMode(HDProgressHUD::kModeDeterminate);
  auto queue = plat::DispatchQueue::create("test.task", plat::DispatchQueue::Kind::Serial);
  hud->showAnimated(false, [&hud] { hud->setProgress(0.75f); }, *queue);
  // Waiting on the serial queue guarantees that the task has run, so the 0.0 below means the value
  // is still on its way and not that the task is late. It also keeps the captured reference to hud
  // valid while the task uses it.
  queue->sync([] {});
  auto* pie = dynamic_cast<HDRoundProgressView*>(hud->indicator());
  ASSERT_NE(pie, nullptr);
  EXPECT_EQ(pie->progress(), 0.0f);  // not touched from the task's thread
  plat::RunLoop::main().runOnce(0);
  plat::RunLoop::main().runOnce(0);
  EXPECT_EQ(pie->progress(), 0.75f);
}

TEST_F(HUDTest, ATaskOnItsOwnThreadHidesTheHUDWhenItEnds) {
  auto hud = HDProgressHUD::showHUDAddedTo(*host, false);
  Hidden delegate;
  hud->setDelegate(&delegate);
  const uint64_t end = plat::hostTime() + plat::secondsToHostTicks(0.5);
  // Atomic because the task's thread writes it and the main thread reads it.
  std::atomic<bool> ran{false};
  hud->showWhileExecuting(
      [end, &ran] {
        plat::Clock::waitUntil(end);
        ran = true;
      },
      false);
  EXPECT_EQ(hud->alpha(), 1.0);
  // Unlike the tests with their own queue, this one has nothing to sync with, so after releasing
  // the task it turns the main loop until the delegate is called. The bound on the turns makes a
  // lost clean-up a failed check instead of an endless loop.
  run(0.5);
  // The task's clean-up arrives on the main thread.
  for (int i = 0; i < 100000 && delegate.count == 0; ++i) plat::RunLoop::main().runOnce(0);
  EXPECT_TRUE(ran);
  EXPECT_EQ(delegate.count, 1);
  EXPECT_EQ(hud->alpha(), 0.0);
}

TEST_F(HUDTest, AZoomInHideGrowsTheBoxWhileItFadesThenDropsAlpha) {
  auto hud = HDProgressHUD::showHUDAddedTo(*host, false);
  hud->setAnimationType(HDProgressHUD::kAnimationZoomIn);
  bool completed = false;
  hud->setCompletionBlock([&] { completed = true; });
  hud->hide(true);
  // The alpha and transform already hold the animation's end values here, before any time has
  // passed. The fade lasts 0.3 s: it is unfinished at 0.29 s and done at 0.31 s, when alpha drops
  // from 0.02 to 0.
  EXPECT_DOUBLE_EQ(hud->alpha(), 0.02);
  EXPECT_DOUBLE_EQ(hud->transform().a, 1.5);
  run(0.29);
  EXPECT_FALSE(completed);
  run(0.02);
  EXPECT_TRUE(completed);
  EXPECT_EQ(hud->alpha(), 0.0);
}

TEST_F(HUDTest, AHUDReleasedWithTimersPendingLeavesThemHarmless) {
  std::weak_ptr<HDProgressHUD> gone;
  {
    auto hud = HDProgressHUD::createWithView(*host);
    host->addSubview(hud);
    hud->setGraceTime(1.0f);
    hud->setTaskInProgress(true);
    hud->show(true);  // grace timer pending
    auto shown = HDProgressHUD::showHUDAddedTo(*host, true);
    shown->setMinShowTime(2.0f);
    shown->hide(true);  // minimum-show timer pending
    shown->hideAfterDelay(true, 1.5);
    // The weak pointer shows whether a pending timer keeps the HUD alive. Once the superview and
    // the local pointers let go, it must have expired although two hides are still scheduled; the
    // 3 seconds run afterwards pass the deadlines at 1, 1.5 and 2 s.
    gone = shown;
    hud->removeFromSuperview();
    shown->removeFromSuperview();
  }
  EXPECT_TRUE(gone.expired());
  run(3);  // under the address sanitizer a timer firing into a freed HUD fails here
}

TEST_F(HUDTest, TurnsWithTheInterfaceWhenItSitsInAWindow) {
  struct TurnedHUD : HDProgressHUD {
    using HDProgressHUD::HDProgressHUD;
    plat::InterfaceOrientation orientation = plat::InterfaceOrientation::Portrait;
    // Stands in for the device's orientation. It is set before addSubview, because the turn is
    // expected as soon as the HUD enters the window.
    plat::InterfaceOrientation statusBarOrientation() const override { return orientation; }
  };
  const struct {
    plat::InterfaceOrientation orientation;
    double angle;
    CGSize bounds;
  } cases[] = {
      {plat::InterfaceOrientation::Portrait, 0, {320, 480}},
      {plat::InterfaceOrientation::PortraitUpsideDown, M_PI, {320, 480}},
      {plat::InterfaceOrientation::LandscapeRight, M_PI / 2, {480, 320}},
      {plat::InterfaceOrientation::LandscapeLeft, -M_PI / 2, {480, 320}},
  };
  auto window = std::make_shared<plat::UIWindow>(CGRect{0, 0, 320, 480});
  for (const auto& c : cases) {
    auto hud = std::make_shared<TurnedHUD>(window->bounds());
    hud->orientation = c.orientation;
    window->addSubview(hud);
    const plat::CGAffineTransform expected = plat::CGAffineTransform::makeRotation(c.angle);
    // Entries a and b are the cosine and sine of the angle, which together tell the four turns
    // apart: LandscapeRight gives 0 and 1, LandscapeLeft 0 and -1. The tolerance is there because
    // the cosine of a floating-point quarter turn is not exactly 0. In landscape the bounds swap
    // to 480 x 320.
    EXPECT_NEAR(hud->transform().a, expected.a, 1e-12);
    EXPECT_NEAR(hud->transform().b, expected.b, 1e-12);
    EXPECT_EQ(hud->bounds().size, c.bounds) << int(c.orientation);
    hud->removeFromSuperview();
  }
}

// A check mark, as the library's screens show when work is done.
class CheckMark : public plat::UIView {
 public:
  CheckMark() : UIView({0, 0, 37, 37}) {}
  void drawRect(plat::GraphicsContext& ctx, const CGRect&) override {
    ctx.setStrokeColor(Color::white(1.0));
    ctx.setLineWidth(4);
    ctx.beginPath();
    ctx.moveTo(6, 19);
    ctx.addLineTo(15, 28);
    ctx.addLineTo(31, 9);
    ctx.strokePath();
  }
};

// Each mode over a labelled page: spinner, pie, bar, ring, custom view, text.
TEST_F(HUDTest, EachModeMatchesItsReferencePicture) {
  // Six pages of 160 points stand side by side, 960 in all, so one picture covers modes 0 to 5 in
  // order. The text under each HUD makes the box's translucency visible.
  auto strip = std::make_shared<plat::UIView>(CGRect{0, 0, 6 * 160, 200});
  strip->setBackgroundColor(Color::white(1.0));
  for (int mode = 0; mode < 6; ++mode) {
    auto page = std::make_shared<plat::UIView>(CGRect{mode * 160.0, 0, 160, 200});
    page->setBackgroundColor(Color::rgb255(235, 240, 250));
    auto text = std::make_shared<plat::UILabel>(CGRect{8, 8, 144, 184});
    text->setNumberOfLines(0);
    text->setLineBreakMode(plat::LineBreakMode::WordWrap);
    text->setText("Tuning presets are on their way from the content service.");
    text->setTextColor(Color::rgb255(40, 40, 60));
    page->addSubview(text);
    strip->addSubview(page);
    auto hud = HDProgressHUD::showHUDAddedTo(*page, false);
    if (mode == 4) hud->setCustomView(std::make_shared<CheckMark>());
    hud->setMode(mode);
    // Progress is set after the mode, so it goes to the indicator that mode has just put in place.
    // The HUDs are shown without animation, so the render catches their final look.
    hud->setProgress(0.6f);
    hud->setLabelText(mode == 5 ? "Saved" : "Loading");
    if (mode == 1) hud->setDetailsLabelText("3 of 5");
    hud->setDimBackground(mode == 2);
  }
  EXPECT_REFERENCE_PICTURE(plat::renderView(*strip, 1.0), "hud-modes.png");
}

}  // namespace
