// The concert-pitch page as a user drives it: typing, picking, resetting and
// leaving, and A4 learning under the overlay with a tuner whose detector
// hears what the test says, on the virtual clock.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "app/KOVSettings.h"
#include "app/settings/KOVCalibView.h"
#include "app/settings/KOVSIneCurvesGroupView.h"
#include "foundation/NotificationCenter.h"
#include "graphics/Image.h"
#include "services/overlays/KOVBlurView.h"
#include "support/SettingsFlow.h"
#include "ui/Keyboard.h"
#include "ui/UINavigationController.h"
#include "ui/ViewRenderer.h"

namespace {

class KOVCalibViewTest : public SettingsFlowTest {
 protected:
  void SetUp() override {
    SettingsFlowTest::SetUp();
    plat::Value table;
    const double nums[] = {415, 432, 440, 441.3, 441.5, 442};
    for (size_t k = 0; k < std::size(nums); ++k) {
      plat::Value entry;
      if (nums[k] == std::floor(nums[k])) entry.set("num", int64_t(nums[k]));
      else entry.set("num", nums[k]);
      entry.set("dec", "Preset " + std::to_string(k + 1));
      table.set(std::to_string(k + 1), std::move(entry));
    }
    setBundleTable("A4SettingTable", table);
    KOVCalibView::resetReadingCounter();
    window_->makeKeyAndVisible();  // the overlay lies on the key window
    learner_ = std::make_unique<KOVTunerUtils>(tuning_, hears_, loud_);
    hears_.setIsListening(true);
  }
  void afterSettling() override {
    SettingsFlowTest::afterSettling();  // the page goes first: it stops the learner's learning
    learner_.reset();
  }

  // Settings → advanced face → the A4 row, or a page of our own tuner.
  KOVCalibView& openPage(bool ownTuner = true) {
    showAdvancedFace();
    openFlow();
    if (ownTuner) {
      push(std::make_shared<KOVCalibView>(learner_.get()));
    } else {
      tapRow(root().settingTable(), {1, 0});
    }
    run(1);
    window_->layoutIfNeeded();
    auto* page = dynamic_cast<KOVCalibView*>(nav().topViewController());
    if (page == nullptr) std::abort();
    return *page;
  }
  // Clears the entry and types the text key by key.
  static void clearAndType(const std::string& text) {
    for (int i = 0; i < 8; ++i) plat::Keyboard::deleteBackward();
    for (char c : text) plat::Keyboard::type(std::string(1, c));
  }
  std::vector<plat::IndexPath> selectedRows(KOVCalibView& page) {
    auto p = page.calibTableView().indexPathForSelectedRow();
    return p ? std::vector<plat::IndexPath>{*p} : std::vector<plat::IndexPath>{};
  }
  bool resetShown() { return nav().navigationBar().rightButton() != nullptr; }
  // Ticks of the tuner loop while learning.
  void ticks(int n) {
    for (int i = 0; i < n; ++i) learner_->runLoop();
  }
  void tapOverlay(KOVCalibView& page) {
    ASSERT_NE(page.blurView(), nullptr);
    tap(*window_, {160, 60});
  }

  FakeDetector hears_{0};
  FixedMeter loud_{-10, -10};
  std::unique_ptr<KOVTunerUtils> learner_;
};

}  // namespace

TEST_F(KOVCalibViewTest, TheStoredPitchShowsWithItsRowAndTheResetButtonOnlyOffFourForty) {
  struct Case {
    float stored;
    std::string shown;
    std::vector<plat::IndexPath> selected;
    bool reset;
  };
  const Case cases[] = {
      {440, "440.0", {{0, 2}}, false},
      {442, "442.0", {{0, 5}}, true},
      {441.5f, "441.5", {{0, 4}}, true},
      {441.3f, "441.3", {}, true},  // a float cannot hold 441.3: no row matches
      {437, "437.0", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    settings().setA4(c.stored);
    KOVCalibView& page = openPage(false);
    EXPECT_EQ(nav().navigationBar().title(), "A4 Calibration");
    ASSERT_NE(page.txtA4(), nullptr);
    EXPECT_EQ(page.txtA4()->text(), c.shown);
    EXPECT_TRUE(page.txtA4()->isFirstResponder());
    EXPECT_EQ(selectedRows(page), c.selected);
    EXPECT_EQ(resetShown(), c.reset);
    mainScreen_->dismissViewController(false);
    nav_.reset();
    run(1);
  }
}

TEST_F(KOVCalibViewTest, LeavingStoresOnlyAnEntryStrictlyInsideTheRange) {
  struct Case {
    std::string typed;
    float stored;
  };
  const Case cases[] = {
      {"390", 440}, {"490", 440}, {"390.1", 390.1f}, {"489.9", 489.9f}, {"a5", 440},  // a letter first reads as 0
      {"", 440},    {"442.51", 442.5f},  // a sixth key is refused
      {"a5", 440},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    settings().setA4(440);
    openPage();
    clearAndType(c.typed);
    back();
    EXPECT_FLOAT_EQ(settings().a4(), c.stored);
    mainScreen_->dismissViewController(false);
    nav_.reset();
    run(1);
  }
}

TEST_F(KOVCalibViewTest, TheEntryTakesDigitsAndPointsOnlyAndFiveCharacters) {
  settings().setA4(440);
  KOVCalibView& page = openPage();
  clearAndType("4");
  for (const char* key : {"4", "-", "x", "1", ".", "5", "9"}) plat::Keyboard::type(key);
  EXPECT_EQ(page.txtA4()->text(), "441.5");
  EXPECT_FLOAT_EQ(page.numOfA4(), 441.5f);
  EXPECT_EQ(selectedRows(page), (std::vector<plat::IndexPath>{{0, 4}}));  // the entry finds its row
  EXPECT_TRUE(resetShown());
}

TEST_F(KOVCalibViewTest, APickFillsTheEntryAndResetGoesBackToFourForty) {
  settings().setA4(440);
  KOVCalibView& page = openPage();
  EXPECT_EQ(page.calibTableView().alpha(), 0.2);  // dimmed while typing
  tapView(*page.view(), {160, 150});  // the page, even over the dimmed list, ends the typing
  EXPECT_FALSE(page.txtA4()->isFirstResponder());
  EXPECT_EQ(page.calibTableView().alpha(), 1.0);
  tapRow(page.calibTableView(), {0, 0});
  EXPECT_EQ(page.txtA4()->text(), "415.0");
  EXPECT_TRUE(resetShown());
  tapRow(page.calibTableView(), {0, 2});
  EXPECT_EQ(page.txtA4()->text(), "440.0");
  EXPECT_FALSE(resetShown());
  tapRow(page.calibTableView(), {0, 5});
  ASSERT_TRUE(resetShown());
  tapView(*nav().navigationBar().rightButton());
  EXPECT_EQ(page.txtA4()->text(), "440.0");
  EXPECT_EQ(selectedRows(page), (std::vector<plat::IndexPath>{{0, 2}}));
  EXPECT_FALSE(resetShown());
  EXPECT_FLOAT_EQ(settings().a4(), 440);  // nothing stored yet
  tapRow(page.calibTableView(), {0, 5});
  tapView(page.btnConfirm());
  run(1);
  EXPECT_FLOAT_EQ(settings().a4(), 442);
  EXPECT_EQ(nav().topViewController(), &root());
}

TEST_F(KOVCalibViewTest, TheLoggedPitchIsTheOneBeforeLeavingConfirmsTheNewOne) {
  settings().setA4(440);
  openPage();
  clearAndType("445");
  analytics_.clear();
  back();
  EXPECT_FLOAT_EQ(settings().a4(), 445);
  const std::vector<std::string> logged = events();
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.front(), R"(A4CalibPage_Selected {"current_a":440.0})");
}

TEST_F(KOVCalibViewTest, TheListEndsAboveTheKeyboard) {
  KOVCalibView& page = openPage();
  run(1);
  const plat::CGRect list = page.calibTableView().frame();
  EXPECT_EQ(page.keyBoardHeight(), 216);
  EXPECT_EQ(list.maxY(), page.view()->bounds().height() - 216);
  page.txtA4()->resignFirstResponder();
  run(1);
  EXPECT_EQ(page.calibTableView().frame().maxY(), page.view()->bounds().height());
}

TEST_F(KOVCalibViewTest, EveryEighthReadingUpdatesTheOverlayAndTheCountWrapsAfterAThousand) {
  KOVCalibView& page = openPage();
  // The learner also ticks on its own while the main loop runs: from here
  // on only the test's ticks count.
  page.doDetect();
  ASSERT_NE(page.blurView(), nullptr);
  EXPECT_TRUE(learner_->learning());
  EXPECT_TRUE(page.isDetecting());
  EXPECT_FALSE(page.txtA4()->isEnabled());
  EXPECT_EQ(page.lblHz()->text(), "");
  // A reading that wanders by a hertz never settles.
  int n = 0;
  auto wander = [&] {
    hears_.hear(n++ % 2 ? 442.0f : 441.0f, true);
    ticks(1);
  };
  wander();  // the first reading of the process updates at once
  EXPECT_EQ(page.lblHz()->text(), "441.0 Hz");
  EXPECT_EQ(page.numXOff(), 30);
  std::vector<int32_t> phases;
  for (int i = 0; i < 7; ++i) wander();
  EXPECT_EQ(page.numXOff(), 30);  // readings 2 to 8: no update
  for (int i = 0; i < 12 * 8; ++i) {
    wander();
    if (i % 8 == 0) phases.push_back(page.numXOff());
  }
  EXPECT_EQ(phases, (std::vector<int32_t>{60, 90, 120, 150, 180, 210, 240, 270, 300, 330, 30, 60}));
  // Up to 1001 readings: the 1002nd wraps to 1 and updates, right after the 1001st did.
  while (KOVCalibView::readingCounter() < 1000) wander();
  int32_t before = page.numXOff();
  wander();  // the 1001st counts 1000, a multiple of 8
  EXPECT_NE(page.numXOff(), before);
  before = page.numXOff();
  wander();  // and the next wraps to 1 with an update of its own
  EXPECT_NE(page.numXOff(), before);
  EXPECT_EQ(KOVCalibView::readingCounter(), 1);
  before = page.numXOff();
  wander();
  EXPECT_EQ(page.numXOff(), before);
  EXPECT_TRUE(learner_->learning());
}

TEST_F(KOVCalibViewTest, ASteadyReadingChimesAndFillsTheEntryWithoutStoringIt) {
  settings().setA4(440);
  KOVCalibView& page = openPage();
  std::vector<std::string> chimes;  // the bundle's sound, handed to the player start-up set
  KOVCalibView::setChimePlayer([&](const std::string& path) { chimes.push_back(path); });
  tapView(page.btnDetect());
  run(1);
  hears_.hear(442.34f, true);
  ticks(6);  // the sixth reading agrees with five before it
  EXPECT_FALSE(learner_->learning());
  ASSERT_EQ(chimes.size(), 1u);
  EXPECT_EQ(chimes[0], (bundle_ / "ding.mp3").string());
  KOVCalibView::setChimePlayer(nullptr);
  EXPECT_EQ(page.lblHz()->text(), "442.3 Hz");
  EXPECT_TRUE(page.isDetecting());  // finishing: the label zooms away first
  run(KOVCalibView::kFinishZoomDuration + KOVCalibView::kFadeDuration + 0.1);
  EXPECT_FALSE(page.isDetecting());
  EXPECT_EQ(page.blurView(), nullptr);
  EXPECT_TRUE(page.txtA4()->isEnabled());
  EXPECT_EQ(page.txtA4()->text(), "442.3");
  EXPECT_FLOAT_EQ(page.numOfA4(), 442.34f);
  EXPECT_TRUE(selectedRows(page).empty());
  EXPECT_TRUE(resetShown());
  EXPECT_FLOAT_EQ(settings().a4(), 440);
  tapView(page.btnConfirm());
  run(1);
  EXPECT_FLOAT_EQ(settings().a4(), 442.3f);
}

TEST_F(KOVCalibViewTest, ATapOnTheOverlayCancelsAndKeepsTheEntry) {
  settings().setA4(441.5f);
  KOVCalibView& page = openPage();
  int told = 0;
  auto token = plat::NotificationCenter::defaultCenter().addObserverForName(
      kTellDetecting, nullptr, [&](const plat::Notification&) { ++told; });
  tapView(page.btnDetect());
  hears_.hear(443, true);
  ticks(3);
  tapOverlay(page);
  run(1);
  EXPECT_FALSE(learner_->learning());
  EXPECT_FALSE(page.isDetecting());
  EXPECT_EQ(page.blurView(), nullptr);
  EXPECT_EQ(page.txtA4()->text(), "441.5");
  EXPECT_EQ(told, 2);  // start and stop
  // The phases start again with a new overlay.
  hears_.hear(0, false);
  page.doDetect();
  ticks(8);
  EXPECT_EQ(page.numXOff(), 30);
  plat::NotificationCenter::defaultCenter().removeObserver(token);
}

// Every stop switches learning off itself: silence gives the tuner nothing
// to finish with, so learning would run on.
TEST_F(KOVCalibViewTest, CancelLeaveAndConfirmSwitchLearningOff) {
  enum class Stop { Cancel, Leave, Confirm };
  for (Stop stop : {Stop::Cancel, Stop::Leave, Stop::Confirm}) {
    SCOPED_TRACE(int(stop));
    KOVCalibView& page = openPage();
    tapView(page.btnDetect());
    hears_.hear(0, false);
    ticks(3);
    run(1);
    ASSERT_TRUE(learner_->learning());
    switch (stop) {
      case Stop::Cancel: tapOverlay(page); break;
      case Stop::Leave: nav().popViewController(true); break;  // the overlay covers the back button
      case Stop::Confirm: page.doConfirm(); break;             // and Confirm
    }
    run(1);
    EXPECT_FALSE(learner_->learning());
    ticks(3);
    EXPECT_FALSE(learner_->learning());
    mainScreen_->dismissViewController(false);
    nav_.reset();
    run(1);
  }
}

// Detect hides the keyboard: the list grows back to the page's bottom and
// shows its rows from where they fit, not blank space under the last row
// it was scrolled to while short.
TEST_F(KOVCalibViewTest, TheListStaysInsideItsRowsWhenItGrowsAfterDetect) {
  settings().setA4(440);
  KOVCalibView& page = openPage();
  run(1);
  clearAndType("442.0");  // the list, short above the keyboard, scrolls to the row of 442
  run(1);
  plat::UITableView& list = page.calibTableView();
  ASSERT_EQ(selectedRows(page), (std::vector<plat::IndexPath>{{0, 5}}));
  ASSERT_GT(list.contentOffset().y, 0);
  tapView(page.btnDetect());
  hears_.hear(442.34f, true);  // a pitch of no row: the list is not scrolled to one
  ticks(6);
  run(KOVCalibView::kFinishZoomDuration + KOVCalibView::kFadeDuration + 0.5);
  ASSERT_FALSE(page.isDetecting());
  ASSERT_EQ(page.txtA4()->text(), "442.3");
  EXPECT_EQ(list.frame().maxY(), page.view()->bounds().height());
  EXPECT_EQ(list.contentOffset().y, std::max(0.0, list.contentSize().height - list.bounds().height()));
  window_->layoutIfNeeded();
  EXPECT_EQ(list.indexPathsForVisibleRows().size(), 6u);  // every row in sight, 440 among them
}

// The finish's fades take 0.7 s; a stop meanwhile must leave learning off,
// with no overlay, and the finish must then change nothing.
TEST_F(KOVCalibViewTest, AStopDuringTheFinishLeavesLearningOffWithoutAnOverlay) {
  for (bool leave : {false, true}) {
    SCOPED_TRACE(leave ? "leaving" : "tap");
    settings().setA4(440);
    KOVCalibView& page = openPage();
    std::weak_ptr<plat::UIViewController> alive = page.weak_from_this();
    tapView(page.btnDetect());
    run(1);
    hears_.hear(446.0f, true);
    ticks(6);
    ASSERT_FALSE(learner_->learning());
    run(0.3);  // the label is zooming away
    if (leave) {  // the overlay covers the back button: the stack pops by code
      nav().popViewController(true);
    } else {
      tapOverlay(page);
    }
    run(2);
    EXPECT_FALSE(learner_->learning());
    for (auto& v : window_->subviews()) EXPECT_EQ(dynamic_cast<KOVBlurView*>(v.get()), nullptr);
    if (!leave) {
      EXPECT_FALSE(page.isDetecting());
      EXPECT_EQ(page.blurView(), nullptr);
      EXPECT_EQ(page.txtA4()->text(), "440.0");  // the stopped finish filled nothing in
    } else {
      EXPECT_TRUE(alive.expired());
      EXPECT_FLOAT_EQ(settings().a4(), 440);
    }
    // Ticks after the stop publish tuner results again.
    hears_.hear(440, true);
    ticks(2);
    EXPECT_FALSE(learner_->learning());
    mainScreen_->dismissViewController(false);
    nav_.reset();
    run(1);
  }
}

TEST_F(KOVCalibViewTest, TurningPlacesTheCurvesAndTheLabelForTheNewOrientation) {
  struct Case {
    plat::InterfaceOrientation o;
    double rotation;
    plat::CGPoint curves, label;
  };
  const double pi = std::numbers::pi;
  const Case cases[] = {
      {plat::InterfaceOrientation::Portrait, 0, {160, 360}, {160, 190}},
      {plat::InterfaceOrientation::LandscapeRight, pi / 2, {320.0 / 6, 240}, {190, 240}},
      {plat::InterfaceOrientation::LandscapeLeft, -pi / 2, {240, 240}, {130, 240}},
      {plat::InterfaceOrientation::PortraitUpsideDown, pi, {160, 120}, {160, 290}},
  };
  for (const Case& c : cases) {
    const KOVCalibView::Placement p = KOVCalibView::placementFor(c.o, 320, 480);
    EXPECT_TRUE(p.known);
    EXPECT_DOUBLE_EQ(p.rotation, c.rotation);
    EXPECT_NEAR(p.curves.x, c.curves.x, 1e-9);
    EXPECT_EQ(p.curves.y, c.curves.y);
    EXPECT_EQ(p.label, c.label);
  }
  KOVCalibView& page = openPage();
  tapView(page.btnDetect());
  run(1);
  EXPECT_EQ(page.sineCurvesView()->center(), (plat::CGPoint{160, 360}));
  window_->setDeviceOrientation(plat::InterfaceOrientation::LandscapeRight);
  page.willRotateToInterfaceOrientation(plat::InterfaceOrientation::LandscapeRight, 0.3);
  run(0.3);
  page.didRotateFromInterfaceOrientation(plat::InterfaceOrientation::Portrait);
  run(1);
  ASSERT_NE(page.devicePlane(), nullptr);
  EXPECT_EQ(page.blurView()->frame(), (plat::CGRect{0, 0, 480, 320}));
  EXPECT_NEAR(page.sineCurvesView()->center().x, 320.0 / 6, 1e-9);
  EXPECT_EQ(page.sineCurvesView()->center().y, 240);
  // In the window the wave lies across the screen's lower part, as upright.
  const plat::CGRect inWindow = page.sineCurvesView()->convertRectToView(page.sineCurvesView()->bounds(), window_.get());
  EXPECT_NEAR(inWindow.width(), page.view()->bounds().width(), 1);
  EXPECT_GT(inWindow.midY(), 160);
  EXPECT_TRUE(page.isDetecting());
  EXPECT_FALSE(page.txtA4()->isFirstResponder());
}

TEST_F(KOVCalibViewTest, ThePageWithItsKeyboardAndTheOverlayMatchTheirReferencePictures) {
  settings().setA4(442);
  KOVCalibView& page = openPage();
  run(1);
  expectMatchesReference(plat::renderView(*window_, 2.0), "calibration-page-keyboard");
  hears_.hear(0, false);  // nothing to learn while the overlay fades in
  page.doDetect();
  run(KOVCalibView::kFadeDuration + 0.05);
  // A reading that wanders: the overlay shows it without finishing.
  for (int n = 0; page.lblHz()->text() != "441.2 Hz" && n < 40; ++n) {
    hears_.hear(n % 5 == 4 ? 443.0f : 441.2f, true);  // never six alike in a row
    ticks(1);
  }
  ASSERT_EQ(page.lblHz()->text(), "441.2 Hz");
  ASSERT_TRUE(page.isDetecting());
  expectMatchesReference(plat::renderView(*window_, 2.0), "calibration-overlay");
}

TEST(KOVSineCurvesTest, PointsFollowTheTaperedSineWithItsThreePointOneFour) {
  struct Case {
    double x, width, height;
    float period, amplitude, phase;
    double y;
  };
  const double third = 300.0 / 3;
  const Case cases[] = {
      {0, 300, 160, 80, 40, 0, 80},                                              // the start: the middle
      {300, 300, 160, 80, 40, 0, 80},                                            // the end: tapered away
      {150, 300, 160, 80, 40, 0, 80 + 40 * std::sin(150 / 80.0 * 3.14)},         // the middle third: full
      {50, 300, 160, 80, 40, 0, 80 + 40 * 0.5 * std::sin(50 / 80.0 * 3.14)},     // half way up the taper
      {250, 300, 160, 80, 40, 30, 80 + 40 * 0.5 * std::sin(220 / 80.0 * 3.14)},  // the phase moves the wave
      {150, 300, 160, 80, -40, 0, 80 - 40 * std::sin(150 / 80.0 * 3.14)},        // a negative height flips it
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(KOVSineCurveView::pointAt(c.x, c.width, c.height, c.period, c.amplitude, c.phase), c.y, 1e-9) << c.x;
  }
  EXPECT_TRUE(std::isnan(KOVSineCurveView::pointAt(40, 300, 160, 0, 40, 40)));  // no point: skipped
  // A phase step of 30 moves the wave by 30 points; the envelope stays with the view.
  for (double x = third; x <= 2 * third - 30; x += 7) {
    EXPECT_NEAR(KOVSineCurveView::pointAt(x + 30, 300, 160, 80, 40, 30), KOVSineCurveView::pointAt(x, 300, 160, 80, 40, 0), 1e-9);
  }
  EXPECT_EQ(KOVSineCurveView::pointAt(300, 300, 160, 80, 40, 30), 80);
}

TEST(KOVSineCurvesTest, TheGroupStacksFourCurvesAndForwardsItsUpdates) {
  KOVSIneCurvesGroupView group({0, 0, 320, 160}, 80, 40);
  KOVSineCurveView* order[] = {&group.view4(), &group.view3(), &group.view2(), &group.view()};
  ASSERT_EQ(group.subviews().size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(group.subviews()[i].get(), order[i]);
  struct Made {
    KOVSineCurveView* v;
    float height;
    double alpha;
    float width;
  };
  for (const Made& m : {Made{&group.view(), 40, 0.9, 2.0f}, Made{&group.view2(), 28, 0.7, 1.0f},
                        Made{&group.view3(), 8, 0.4, 0.8f}, Made{&group.view4(), -4, 0.2, 0.8f}}) {
    EXPECT_FLOAT_EQ(m.v->height(), m.height);
    EXPECT_EQ(m.v->alpha(), m.alpha);
    EXPECT_FLOAT_EQ(m.v->lineWidth(), m.width);
    EXPECT_EQ(m.v->frame(), (plat::CGRect{0, 0, 320, 160}));
  }
  group.setHeight_view(-50);  // a negative height flips all four; view2 now at 0.4
  EXPECT_FLOAT_EQ(group.view().height(), -50);
  EXPECT_FLOAT_EQ(group.view2().height(), -20);
  EXPECT_FLOAT_EQ(group.view3().height(), -10);
  EXPECT_FLOAT_EQ(group.view4().height(), 5);
  group.setXOff_view(90);
  group.setPeriod_view(60);
  for (KOVSineCurveView* v : order) {
    EXPECT_EQ(v->xOff(), 90);
    EXPECT_EQ(v->period(), 60);
  }
  EXPECT_EQ(group.height_view(), 40);  // kept as made
  EXPECT_EQ(group.xOff_view(), 0);
  // No width, nothing drawn.
  KOVSineCurveView flat({0, 0, 0, 100}, 80, 40);
  flat.setBackgroundColor(plat::Color::clear());
  const plat::Image nothing = plat::renderView(flat, 1);
  EXPECT_TRUE(nothing.isNull() || nothing.pixel(0, 50).a == 0);
}
