/*
 * Drives the tutorial overlay through a window on virtual time and reads back its pages, spotlight
 * and notifications. Touches go in at the window, the main run loop moves the clock on, and the
 * checks then look at the overlay's state. The data is a list of step ids with a record for each
 * id, whose jobs run on entering, on leaving or in a timed loop. Loading enters the first step at
 * once, so a recorder of notifications has to exist before the overlay is shown. The fixture puts
 * the shared clock and helper back after a test.
 */
#include "services/overlays/KOVBlurInstructionView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "graphics/Path.h"
#include "services/overlays/KOVBlurView.h"
#include "services/overlays/KOVInstructionHelper.h"
#include "services/overlays/KOVInstructionOverlay.h"
#include "support/ReferencePicture.h"
#include "sys/HostTime.h"
#include "ui/FrameTimer.h"
#include "ui/ShapeMask.h"
#include "ui/UIButton.h"
#include "ui/UILabel.h"
#include "ui/UIPageControl.h"
#include "ui/UIScreen.h"
#include "ui/UITextView.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"

using plat::CGPoint;
using plat::CGRect;
using plat::Color;
using plat::Value;

namespace {

// The tests below bear out these types: 0 posts eventName with eventPayload, 1 sets the title, 2
// sets the description, 4 moves the page to a point and 5 aims the spotlight.
Value job(int type, Value::Dictionary content = {}) {
  return Value::Dictionary{{"type", int64_t(type)}, {"content", Value(std::move(content))}};
}

// The rect's origin is the centre of the spot, not its corner: {{160, 200}, {120, 80}} ends as an
// ellipse spanning x 100 to 220 and y 160 to 240. Without an id the key is left out altogether, so
// the rect's own origin is used.
Value spot(const char* rect, const char* id = nullptr) {
  Value::Dictionary content{{"rect", rect}};
  if (id) content.emplace("id", id);
  return job(5, std::move(content));
}

// Three steps. "a" aims the spotlight, loops a sequence (a tick, then after
// 1 s a new title and a lower page, then 2 s) and changes the description
// of whatever page is current when it is left; "b" is dark text posting
// an event on entry; "c" is the last.
Value tutorial() {
  Value::Dictionary a{
      {"defBasePoint", "{0, 100}"},
      {"defTitle", "Tune a string"},
      {"defDesc", "Play one string at a time."},
      {"jobsEnter", Value::Array{spot("{{160, 200}, {120, 80}}")}},
      {"jobsExit", Value::Array{job(2, {{"data", "left a"}})}},
      {"sequences",
       Value::Array{
           Value::Dictionary{{"jobs", Value::Array{job(0, {{"eventName", "evTick"}})}}, {"delay", 1.0}},
           Value::Dictionary{{"jobs", Value::Array{job(1, {{"data", "Watch the needle"}}),
                                                   job(4, {{"point", "{0, 150}"}})}},
                             {"delay", 2.0}},
       }},
  };
  Value::Dictionary b{
      {"defBasePoint", "{10, 60}"},
      {"defTitle", "Flat or sharp"},
      {"defDesc", "Left is flat."},
      {"defColor", "dark"},
      {"jobsEnter", Value::Array{job(0, {{"eventName", "evB"}, {"eventPayload", Value::Dictionary{{"k", 1}}}}),
                                 job(3), job(9)}},
  };
  Value::Dictionary c{{"defTitle", "Done"}, {"defBasePoint", "{0, 40}"}};
  // "instructions" gives the order of the steps, split at the commas; "steps" is only looked up by
  // id.
  return Value::Dictionary{{"instructions", "a,b,c"},
                           {"steps", Value::Dictionary{{"a", a}, {"b", b}, {"c", c}}}};
}

// Records the notifications posted under the names given, with the time.
struct TimedPosts {
  std::vector<std::pair<std::string, double>> seen;
  // Filled together with seen, so the same index in both belongs to the same notification.
  std::vector<Value> payloads;
  explicit TimedPosts(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      // Registered under this, which lets the destructor drop every name with one call. The block
      // keeps the pointer, so the recorder must stay where it was built.
      plat::NotificationCenter::defaultCenter().addObserver(
          this,
          [this](const plat::Notification& n) {
            seen.emplace_back(n.name, plat::hostTimeSeconds());
            payloads.push_back(n.userInfo);
          },
          name);
    }
  }
  // The notification center outlives the test body; without this a later post would call into a
  // dead object.
  ~TimedPosts() { plat::NotificationCenter::defaultCenter().removeObserver(this); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& s : seen) out.push_back(s.first);
    return out;
  }
};

// Holds a 320 by 480 window and the overlay under test. The window also keeps the overlay alive
// while it is a subview, so tests look at superview() to see whether it has gone.
class BlurInstructionViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, so that what is created afterwards takes its times from the virtual clock and a
    // test of several seconds needs no real waiting.
    plat::Clock::useVirtualTime();
    plat::UIScreen::mainScreen().configure({320, 480}, 1.0);
    window = std::make_shared<plat::UIWindow>(CGRect{0, 0, 320, 480});
    window->setBackgroundColor(Color::white(1));
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    // The helper is shared by the whole process, so a view registered by one test would otherwise
    // be found by the next.
    KOVInstructionHelper::sharedHelper().unregisterAllViews();
    overlay.reset();
    window.reset();
    // Lets timers and animations still pending run out while the clock is virtual; after the
    // switch below they would fall into the next test.
    plat::RunLoop::main().runFor(1);
    plat::Clock::useRealTime();
  }
  // The overlay is in the window before its data is loaded. On return the first step has been
  // entered: its enter jobs have run and item 0 of its sequence is playing.
  void show(const Value& data = tutorial(), const CGRect& frame = {0, 0, 320, 480}) {
    overlay = std::make_shared<KOVBlurInstructionView>(frame);
    window->addSubview(overlay);
    overlay->loadInstruction(data);
  }
  static void run(double seconds) { plat::RunLoop::main().runFor(seconds); }
  // Tag 1 marks the title on a page and tag 2 the description. The cast checks nothing, so the
  // step must have a page.
  std::string title(int step) const {
    return static_cast<plat::UILabel*>(overlay->pageForStep(step)->viewWithTag(1))->text();
  }
  std::string description(int step) const {
    return static_cast<plat::UILabel*>(overlay->pageForStep(step)->viewWithTag(2))->text();
  }
  // A finger dragging the pages from x0 to x1 at mid height, slowly (no flick).
  void drag(double x0, double x1, bool letGo = true) {
    window->touchDown({x0, 300});
    // Ten moves 0.1 s apart: from 300 to 100 the finger goes 20 points a move, or 200 points a
    // second, and ends 200 of 320 points along, past half a page.
    for (int i = 1; i <= 10; ++i) {
      run(0.1);
      window->touchMove({x0 + (x1 - x0) * i / 10, 300});
    }
    if (letGo) window->touchUp({x1, 300});
  }
  // Runs until the pages come to rest (a generous guard only).
  void settle() {
    // Returns at once when nothing is decelerating, so call it after the finger has been lifted.
    // The guard allows 600 frames, ten seconds of virtual time.
    for (int i = 0; i < 600 && overlay->scHolder().isDecelerating(); ++i) run(1.0 / 60);
  }

  std::shared_ptr<plat::UIWindow> window;
  std::shared_ptr<KOVBlurInstructionView> overlay;
};

// Uses an overlay at y 20 and 460 high, so that a frame taken over with its origin can be told
// from one laid out from zero.
TEST_F(BlurInstructionViewTest, LaysOutItsDarkeningPagesAndButtonsOffsetByItsOrigin) {
  TimedPosts posts({kOpenInstructions});
  show(tutorial(), {0, 20, 320, 460});
  const auto& views = overlay->subviews();
  // An ASSERT, because the lines below index the list and would read past its end.
  ASSERT_EQ(views.size(), 4u);
  EXPECT_EQ(views[0].get(), &overlay->viewBlur());
  EXPECT_EQ(views[1].get(), &overlay->viewProgress());
  EXPECT_EQ(views[2].get(), &overlay->scHolder());
  EXPECT_EQ(views[3].get(), &overlay->skipButton());
  // The darkening and the scroller take the overlay's frame, origin and all.
  EXPECT_EQ(overlay->viewBlur().frame(), (CGRect{0, 20, 320, 460}));
  EXPECT_EQ(overlay->scHolder().frame(), (CGRect{0, 20, 320, 460}));
  // The bottom row is 50 high: 460 - 50 = 410. The button is 80 wide at the right edge: 320 - 80 =
  // 240.
  EXPECT_EQ(overlay->viewProgress().frame(), (CGRect{0, 410, 320, 50}));
  EXPECT_EQ(overlay->skipButton().frame(), (CGRect{240, 410, 80, 50}));
  EXPECT_EQ(overlay->skipButton().currentTitle(), "SKIP");
  EXPECT_DOUBLE_EQ(overlay->viewBlur().alpha(), 0.7);
  EXPECT_FALSE(overlay->viewBlur().isBlurEnabled());
  EXPECT_EQ(overlay->viewBlur().backgroundColor(), Color::black());
  EXPECT_TRUE(overlay->scHolder().isPagingEnabled());

  EXPECT_EQ(overlay->stepCount(), 3);
  EXPECT_EQ(overlay->viewProgress().numberOfPages(), 3);
  // Three steps make four page widths: the extra, empty one is what the user drags onto to close
  // the tutorial.
  EXPECT_EQ(overlay->scHolder().contentSize(), (plat::CGSize{4 * 320, 460}));
  // Pages: each its step's width along, shifted by its base point.
  EXPECT_EQ(overlay->pageForStep(0)->frame(), (CGRect{0, 100, 320, 460}));
  // Step 1 starts at 1 * 320, and its base point {10, 60} moves it to x 330, y 60. Step 2 is at 2
  // * 320 + 0 = 640.
  EXPECT_EQ(overlay->pageForStep(1)->frame(), (CGRect{330, 60, 320, 460}));
  EXPECT_EQ(overlay->pageForStep(2)->frame(), (CGRect{640, 40, 320, 460}));
  EXPECT_EQ(description(0), "Play one string at a time.");
  auto* titleB = static_cast<plat::UILabel*>(overlay->pageForStep(1)->viewWithTag(1));
  EXPECT_EQ(titleB->text(), "Flat or sharp");
  // Black comes from "defColor" being "dark"; step a has no such key and gets white.
  EXPECT_EQ(titleB->textColor(), Color::black());
  EXPECT_EQ(static_cast<plat::UILabel*>(overlay->pageForStep(0)->viewWithTag(1))->textColor(), Color::white(1));
  EXPECT_EQ(titleB->frame(), (CGRect{20, 0, 280, 40}));
  // The texts keep 20 points free on both sides, 320 - 40 = 280, and the description fills the
  // page below its top: 460 - 60 = 400.
  EXPECT_EQ(overlay->pageForStep(1)->viewWithTag(2)->frame(), (CGRect{20, 60, 280, 400}));
  EXPECT_EQ(posts.names(), std::vector<std::string>{kOpenInstructions});
}

TEST_F(BlurInstructionViewTest, TutorialsWithoutStepsShowNothingAndMissingStepsGiveEmptyPages) {
  TimedPosts posts({kOpenInstructions});
  // No "instructions" key on a fresh overlay means no ids, hence no pages and no opening
  // notification.
  show(Value::Dictionary{{"steps", Value::Dictionary{}}});
  EXPECT_EQ(overlay->stepCount(), 0);
  EXPECT_EQ(overlay->scHolder().subviews().size(), 0u);
  EXPECT_TRUE(posts.seen.empty());

  // An id with no record: a page with no texts at (0, 0), white text.
  overlay->loadInstruction(Value::Dictionary{{"instructions", "ghost,"}, {"steps", Value::Dictionary{}}});
  // The text after the last comma counts as an id even when empty, so "ghost," makes two steps.
  EXPECT_EQ(overlay->stepIDs(), (std::vector<std::string>{"ghost", ""}));
  EXPECT_EQ(overlay->pageForStep(0)->frame(), (CGRect{0, 0, 320, 480}));
  EXPECT_EQ(overlay->pageForStep(1)->frame(), (CGRect{320, 0, 320, 480}));
  EXPECT_EQ(title(0), "");
  EXPECT_EQ(description(0), "");
  EXPECT_EQ(posts.names(), std::vector<std::string>{kOpenInstructions});

  // Without "instructions" the earlier ids stay, and a second set of pages is added.
  overlay->loadInstruction(Value::Dictionary{{"steps", Value::Dictionary{}}});
  EXPECT_EQ(overlay->stepCount(), 2);
  EXPECT_EQ(overlay->scHolder().subviews().size(), 4u);
}

// One round lasts 1 + 2 = 3 s. The checks sit just before and just after the changes, at 0.999,
// 1.001, 2.901 and 3.101 s after the start.
TEST_F(BlurInstructionViewTest, ASequenceRunsWaitsAndResetsTheStepBeforeEachRound) {
  TimedPosts posts({"evTick"});
  show();
  const double t0 = plat::hostTimeSeconds();
  EXPECT_TRUE(overlay->isPlayingSequence());
  EXPECT_EQ(overlay->currentSeq(), 0);
  run(0.999);
  EXPECT_EQ(title(0), "Tune a string");
  run(0.002);  // item 1 after 1 s
  EXPECT_EQ(overlay->currentSeq(), 1);
  EXPECT_EQ(title(0), "Watch the needle");
  EXPECT_EQ(overlay->pageForStep(0)->frame().minY(), 150);
  run(1.9);
  EXPECT_EQ(title(0), "Watch the needle");
  run(0.2);  // after 2 s more: reset, then item 0 again
  EXPECT_EQ(overlay->currentSeq(), 0);
  EXPECT_EQ(title(0), "Tune a string");
  EXPECT_EQ(overlay->pageForStep(0)->frame().minY(), 100);
  run(3);
  // By now 6.101 s have passed, so the tick has been posted at 0, 3 and 6 s. The first one came
  // while the data was loading.
  ASSERT_EQ(posts.seen.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(posts.seen[i].second - t0, 3.0 * double(i), 1e-6) << i;

  // Leaving the step stops its sequence.
  drag(300, 100);
  settle();
  ASSERT_EQ(overlay->currentStep(), 1);
  EXPECT_FALSE(overlay->isPlayingSequence());
  const size_t ticks = posts.seen.size();
  // Ten seconds would hold at least three more rounds if the sequence were still alive.
  run(10);
  EXPECT_EQ(posts.seen.size(), ticks);
}

TEST_F(BlurInstructionViewTest, PagingEntersTheStepAndExitJobsActOnTheNewStepsPage) {
  TimedPosts posts({"evB"});
  show();
  // Past the 1 s delay and before the reset at 3 s, so a's title and page position differ from
  // their defaults when the step is left.
  run(1.5);  // a's sequence has moved its page and changed its title
  drag(300, 100);
  // Still scrolling after the finger is up, because the pages are gliding to rest; the step
  // changes when they get there.
  EXPECT_TRUE(overlay->isScrolling());
  settle();
  EXPECT_EQ(overlay->currentStep(), 1);
  EXPECT_EQ(overlay->lastStep(), 1);
  EXPECT_EQ(overlay->viewProgress().currentPage(), 1);
  EXPECT_FALSE(overlay->isScrolling());
  EXPECT_TRUE(overlay->scHolder().isUserInteractionEnabled());
  // a's exit job wrote into b's page; a is back to its defaults, its
  // description aside.
  EXPECT_EQ(description(1), "left a");
  EXPECT_EQ(description(0), "Play one string at a time.");
  EXPECT_EQ(title(0), "Tune a string");
  EXPECT_EQ(overlay->pageForStep(0)->frame().minY(), 100);
  // One payload shows that b was entered once, and that "eventPayload" arrives unchanged as the
  // notification's userInfo.
  ASSERT_EQ(posts.payloads.size(), 1u);
  EXPECT_EQ(posts.payloads[0], (Value::Dictionary{{"k", 1}}));
  // The pages fade with their distance from their place.
  EXPECT_EQ(overlay->pageForStep(0)->alpha(), 0);
  EXPECT_EQ(overlay->pageForStep(1)->alpha(), 1);
}

TEST_F(BlurInstructionViewTest, ADragEndingWithoutDecelerationEntersNoStepAndStaysScrolling) {
  show();
  window->touchDown({300, 300});
  // Goes 100 points out and back to the start, so the pages end exactly where they were.
  for (double x : {250.0, 200.0, 250.0, 300.0}) {
    run(0.05);
    window->touchMove({x, 300});
  }
  // Holding still lets the finger's speed drop to nothing, so lifting it starts no deceleration.
  run(0.5);
  window->touchUp({300, 300});
  run(1);
  EXPECT_EQ(overlay->currentStep(), 0);
  EXPECT_TRUE(overlay->isScrolling());
}

TEST_F(BlurInstructionViewTest, DraggingPastTheLastStepFadesTheDarkeningAndLettingGoCloses) {
  TimedPosts posts({kCloseInstructions, kSkipInstructions});
  show();
  for (int i = 0; i < 2; ++i) {
    drag(300, 100);
    settle();
  }
  ASSERT_EQ(overlay->currentStep(), 2);
  EXPECT_DOUBLE_EQ(overlay->viewBlur().alpha(), 0.7);
  // The finger goes 0.1, 0.25 and 0.4 of a page toward the empty page.
  window->touchDown({300, 300});
  const struct {
    double x, alpha;
  } moves[] = {{268, 0.7}, {220, 0.5}, {172, 0.2}};
  // The expected values follow min(0.7, 1 - 2d), d being the part of a page dragged. x 268 gives d
  // = 0.1 and 0.8, held at 0.7; x 220 gives 0.25 and 0.5; x 172 gives 0.4 and 0.2.
  for (const auto& m : moves) {
    run(0.1);
    window->touchMove({m.x, 300});
    EXPECT_NEAR(overlay->viewBlur().alpha(), m.alpha, 1e-6) << m.x;
  }
  run(0.1);
  // 200 of 320 points is more than half a page, so the scroller glides on to the empty page
  // instead of back.
  window->touchMove({100, 300});
  window->touchUp({100, 300});
  settle();
  // Closing by drag posts no skip notification, unlike the button.
  EXPECT_EQ(posts.names(), std::vector<std::string>{kCloseInstructions});
  EXPECT_EQ(overlay->superview(), window.get());  // fading out
  run(0.3);
  EXPECT_EQ(overlay->superview(), nullptr);
  // The fade is undone after removal, so the same overlay is visible if it is added again.
  EXPECT_EQ(overlay->alpha(), 1);
}

TEST_F(BlurInstructionViewTest, SkipPostsSkipThenCloseAndStopsTheSequence) {
  TimedPosts posts({kCloseInstructions, kSkipInstructions, "evTick"});
  show();
  // Inside the skip button, which in an overlay 480 high covers x 240 to 320 and y 430 to 480.
  window->touchDown({300, 460});
  window->touchUp({300, 460});
  // Checked before the run loop moves: both notifications are posted during the touch itself, skip
  // before close. The tick is from loading.
  EXPECT_EQ(posts.names(), (std::vector<std::string>{"evTick", kSkipInstructions, kCloseInstructions}));
  EXPECT_FALSE(overlay->isPlayingSequence());
  // Long enough for the tick due at 3 s, which must not come.
  run(5);
  EXPECT_EQ(posts.seen.size(), 3u);
  EXPECT_EQ(overlay->superview(), nullptr);
}

// Each frame covers a quarter of what is left, so 0.75^n of the way remains after n frames: a
// width of 120 passes through 30 and 52.5. The frames are stepped by hand, with no run loop in
// between, to keep n exact.
TEST_F(BlurInstructionViewTest, TheSpotlightEasesAQuarterOfTheWayEachFrameAndIsCutIntoTheDarkening) {
  show();
  // The first spotlight job grows the spot from a point at its centre.
  ASSERT_TRUE(overlay->spotOn());
  EXPECT_EQ(overlay->spotCurrentRect(), (CGRect{160, 200, 0, 0}));
  EXPECT_EQ(overlay->spotTargetRect(), (CGRect{160, 200, 120, 80}));
  for (int n = 1; n <= 16; ++n) {
    overlay->looperSpotlight();
    const double left = std::pow(0.75, n);
    const CGRect r = *overlay->spotCurrentRect();
    EXPECT_NEAR(r.size.width, 120 * (1 - left), 1e-9) << n;
    EXPECT_NEAR(r.size.height, 80 * (1 - left), 1e-9) << n;
    EXPECT_EQ(r.origin, (CGPoint{160, 200})) << n;
  }
  const CGRect r = *overlay->spotCurrentRect();
  const auto& mask = overlay->viewBlur().layer().mask();
  ASSERT_TRUE(mask);
  // With the even-odd rule a point inside both the rectangle and the ellipse counts twice and
  // falls out of the mask, which leaves a hole in the darkening.
  EXPECT_TRUE(mask->evenOdd);
  EXPECT_EQ(mask->frame, overlay->viewBlur().bounds());
  EXPECT_EQ(mask->path.elements,
            (std::vector<plat::Path::Element>{
                {plat::Path::Shape::Rect, overlay->viewBlur().bounds()},
                {plat::Path::Shape::Ellipse,
                 {160 - r.size.width / 2, 200 - r.size.height / 2, r.size.width, r.size.height}}}));

  // A new aim moves the centre; both coordinates ease alike.
  overlay->doJob(spot("{{60, 100}, {40, 40}}"));
  // Aiming changes only the target; the spot eases on from where it is. From (160, 200) toward
  // (60, 100) the first frame gives (135, 175).
  const CGRect from = *overlay->spotCurrentRect();
  for (int n = 1; n <= 3; ++n) {
    overlay->looperSpotlight();
    const double left = std::pow(0.75, n);
    EXPECT_NEAR(overlay->spotCurrentRect()->origin.x, 60 + (from.origin.x - 60) * left, 1e-9);
    EXPECT_NEAR(overlay->spotCurrentRect()->origin.y, 100 + (from.origin.y - 100) * left, 1e-9);
  }

  // The frame timer drives it; entering the next step closes it in place.
  run(1);
  EXPECT_NEAR(overlay->spotCurrentRect()->size.width, 40, 1e-3);
  drag(300, 100);
  settle();
  run(1);
  // Only the size goes to zero while the origin stays at the last aim, so the spot shrinks where
  // it stands. It still counts as on.
  EXPECT_EQ(overlay->spotTargetRect()->size, plat::CGSize{});
  EXPECT_LT(overlay->spotCurrentRect()->size.width, 1e-3);
  EXPECT_NEAR(overlay->spotCurrentRect()->origin.x, 60, 1e-3);
  EXPECT_TRUE(overlay->spotOn());
}

TEST_F(BlurInstructionViewTest, TheSpotlightFindsARegisteredViewOnScreen) {
  auto needle = std::make_shared<plat::UIView>(CGRect{40, 60, 100, 50});
  window->addSubview(needle);
  KOVInstructionHelper::sharedHelper().registerView(needle, "needle");
  // Registering null must leave no entry behind, as the lookup after it shows.
  KOVInstructionHelper::sharedHelper().registerView(nullptr, "nothing");
  EXPECT_EQ(KOVInstructionHelper::sharedHelper().viewForKey("nothing"), nullptr);
  // Step x has no record and so no jobs, which leaves the jobs given by hand as the only ones to
  // aim the spot.
  show(Value::Dictionary{{"instructions", "x"}, {"steps", Value::Dictionary{}}});
  overlay->doJob(spot("{{5, 5}, {30, 20}}", "needle"));
  // The centre of the registered view replaces the rect's origin: 40 + 100 / 2 = 90 and 60 + 50 /
  // 2 = 85. The size still comes from the rect.
  EXPECT_EQ(overlay->spotTargetRect(), (CGRect{90, 85, 30, 20}));
  // An unknown id falls back to the rect as given.
  overlay->doJob(spot("{{5, 5}, {30, 20}}", "nobody"));
  EXPECT_EQ(overlay->spotTargetRect(), (CGRect{5, 5, 30, 20}));
}

TEST_F(BlurInstructionViewTest, TheFrameTimerStopsWhenTheOverlayIsRemoved) {
  show();
  run(0.5);
  EXPECT_TRUE(overlay->isSpotlightRunning());
  // While the spotlight runs, a call for the next frame is waiting in the timer.
  EXPECT_GT(plat::FrameTimer::main().pendingCalls(), 0u);
  overlay->closeMe();
  run(0.5);
  EXPECT_EQ(overlay->superview(), nullptr);
  EXPECT_FALSE(overlay->isSpotlightRunning());
  EXPECT_TRUE(overlay->spotOn());  // closing leaves it on
  // Gives a call requested before the removal time to come and go without requesting another.
  run(0.1);
  EXPECT_EQ(plat::FrameTimer::main().pendingCalls(), 0u);
  // Shown again, it moves again.
  window->addSubview(overlay);
  // Being on was kept through the closing, so entering a window is enough to start the frames
  // again.
  EXPECT_TRUE(overlay->isSpotlightRunning());
}

// A screen below the tutorial: what the spotlight points at.
void screenBelow(plat::UIWindow& window) {
  auto header = std::make_shared<plat::UILabel>(CGRect{0, 150, 320, 100});
  header->setText("A4  440 Hz");
  header->setFont(plat::Font::boldSystemFont(40));
  header->setTextAlignment(plat::TextAlignment::Center);
  header->setBackgroundColor(Color::rgb255(16, 133, 215));
  header->setTextColor(Color::white(1));
  window.addSubview(header);
}

TEST_F(BlurInstructionViewTest, SpotlightEarlyMatchesItsReferencePicture) {
  screenBelow(*window);
  show();
  // Two frames leave 0.75^2 = 0.5625 of the way, so the picture shows a spot of 52.5 by 35 points.
  for (int i = 0; i < 2; ++i) overlay->looperSpotlight();
  EXPECT_REFERENCE_PICTURE(plat::renderView(*window, 1.0), "tutorial-spotlight-early.png");
}

TEST_F(BlurInstructionViewTest, SpotlightWhilePagingMatchesItsReferencePicture) {
  screenBelow(*window);
  show();
  // After 16 frames about 1% of the way is left, a spot of roughly 118.8 by 79.2 points.
  for (int i = 0; i < 16; ++i) overlay->looperSpotlight();
  // A quarter of the way to step two: step one half faded.
  window->touchDown({300, 300});
  run(0.1);
  window->touchMove({220, 300});
  // Rendered with the finger still down, since lifting it would set the pages gliding.
  EXPECT_REFERENCE_PICTURE(plat::renderView(*window, 1.0), "tutorial-spotlight-paging.png");
  window->touchUp({220, 300});
}

}  // namespace
