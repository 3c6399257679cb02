// The main screen's modes, tile factory, observers, overlays, tone switch
// and layouts, on the virtual clock.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "services/overlays/KOVInstructionOverlay.h"
#include "app/KOVSettings.h"
#include "app/PListUtils.h"
#include "app/KOVTileButton.h"
#include "app/KOVViewControlerForiPad.h"
#include "app/ViewController.h"
#include "app/displays/KOVBandNoteView.h"
#include "app/displays/KOVCoarseTuningViewController.h"
#include "app/displays/KOVCurveDrawerView.h"
#include "app/displays/KOVCurveTitleView.h"
#include "app/displays/KOVCurveViewController.h"
#include "app/displays/KOVFFTViewController.h"
#include "app/displays/KOVHToneToneView.h"
#include "app/displays/KOVNoteViewController.h"
#include "app/displays/KOVPlatePitchView.h"
#include "app/displays/KOVPlateView.h"
#include "app/displays/KOVSpectrogramViewController.h"
#include "app/displays/KOVStrobeViewController.h"
#include "app/displays/KOVTileSwitchElements.h"
#include "app/displays/KOVTileSwitchView.h"
#include "app/displays/KOVTuningTileProtocol.h"
#include "app/displays/KOVTuningViewController.h"
#include "app/displays/KOVWaveGenerator.h"
#include "app/displays/KOVWaveLabelView.h"
#include "app/settings/KOVSettingNavView.h"
#include "app/settings/KOVWhatsNewView2.h"
#include "audio/AudioSession.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "graphics/Image.h"
#include "services/BaseUtils.h"
#include "services/about/KOVAboutViewController2.h"
#include "support/AppTest.h"
#include "support/TileTest.h"
#include "tuner/KOVTempGenerator.h"
#include "tuner/KOVTunerSettings.h"
#include "ui/Alert.h"
#include "ui/UILabel.h"
#include "ui/UIScreen.h"
#include "ui/UIButton.h"
#include "ui/UIImageView.h"
#include "ui/UIScrollView.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"

namespace {

using plat::InterfaceOrientation;

// An overlay that records what the screen asks of it.
class RecordingOverlay final : public KOVInstructionOverlay {
 public:
  RecordingOverlay() : KOVInstructionOverlay(plat::CGRect{0, 0, 320, 480}) {}
  void loadInstruction(int32_t iid) override { loads.push_back(iid), iid_ = iid; }
  void remove() override { ++removes, removeFromSuperview(); }
  int32_t currentIID() const override { return iid_; }
  std::vector<int32_t> loads;
  int removes = 0;

 private:
  int32_t iid_ = 0;
};

struct MainScreenTest : AppViewTest {
  MainScreenTest() { settleSeconds = 5; }
  void SetUp() override {
    AppViewTest::SetUp();
    startedThisVersionBefore();
    plat::AudioSession::shared().setOutputVolume(1.0f);
  }
  void TearDown() override {
    for (const auto& a : std::vector(plat::AlertPresenter::current().visibleAlerts())) a->dismissWithClickedButtonIndex(0);
    screen.reset();
    AppViewTest::TearDown();
  }
  void afterSettling() override {
    settings().setTunerSettings(nullptr);
    settings().setTunerReadings(nullptr);
    plat::AudioSession::shared().setOutputVolume(std::nullopt);
  }
  static KOVSettings& settings() { return KOVSettings::defaultSettings(); }
  static void post(const char* name) { plat::NotificationCenter::defaultCenter().post(name); }
  static void settle(double seconds = 2) { run(seconds); }

  // Loaded, appeared, the intro over.
  ViewController& shown() {
    screen->view();
    settings().setTunerSettings(&tuning);
    screen->viewWillAppear(false);
    screen->viewDidAppear(false);
    screen->stopMonitor();
    settle();
    return *screen;
  }
  void withOverlays() {
    screen->setViewInstruction(portraitOverlay);
    screen->setViewInstructionH(landscapeOverlay);
  }
  static std::vector<std::string> alertMessages() {
    std::vector<std::string> out;
    for (const auto& a : plat::AlertPresenter::current().visibleAlerts()) out.push_back(a->message());
    return out;
  }

  KOVTempGenerator generator;
  KOVTunerSettings tuning{generator};
  KOVWaveGenerator tone;
  std::shared_ptr<ViewController> screen = std::make_shared<ViewController>(tuning, tone);
  std::shared_ptr<RecordingOverlay> portraitOverlay = std::make_shared<RecordingOverlay>();
  std::shared_ptr<RecordingOverlay> landscapeOverlay = std::make_shared<RecordingOverlay>();
};

TEST_F(MainScreenTest, ModeChangesTakeTheLockOnlyWhenThePanelChangesMode) {
  shown();
  ASSERT_FALSE(screen->isAnimating());
  // Tapping the mode already shown: no plate animation follows, so no lock.
  screen->choseQuickMode();
  EXPECT_FALSE(screen->isAnimating());
  int ticks = 0;
  screen->setTickObserver([&](bool) { ++ticks; });
  screen->onTick();
  EXPECT_EQ(ticks, 1);  // the display still updates

  // A real change locks until the plate's animation ends.
  screen->choseManualMode();
  EXPECT_TRUE(screen->isAnimating());
  EXPECT_EQ(settings().manualMode(), 1);
  EXPECT_TRUE(screen->viewWheelPlate()->isManualMode());
  EXPECT_TRUE(screen->viewWheelPlateH()->isManualMode());
  EXPECT_TRUE(screen->viewBandNote()->isManualMode());
  EXPECT_TRUE(screen->manualBtn()->isSelected());
  EXPECT_FALSE(screen->quickBtn()->isSelected());

  // A switch during the animation is dropped, yet it stops the tone.
  screen->setPlaying(true);
  screen->viewWheelPlate()->setPlaying(true);
  screen->choseQuickMode();
  EXPECT_FALSE(screen->playing());
  EXPECT_FALSE(screen->viewWheelPlate()->playing());
  EXPECT_EQ(settings().manualMode(), 1);

  settle();
  EXPECT_FALSE(screen->isAnimating());
  EXPECT_EQ(screen->viewHContainer()->contentOffset().y, screen->viewHContainer()->bounds().height());
  screen->choseQuickMode();
  EXPECT_EQ(settings().manualMode(), 0);
  EXPECT_FALSE(screen->viewWheelPlate()->isManualMode());
  // The landscape panel keeps its mode until the next switch to manual mode.
  EXPECT_TRUE(screen->viewWheelPlateH()->isManualMode());
  settle();
  EXPECT_FALSE(screen->isAnimating());
  // The repeated tap on the selected mode after all that: the next switch works.
  screen->choseQuickMode();
  screen->choseManualMode();
  EXPECT_EQ(settings().manualMode(), 1);
}

TEST_F(MainScreenTest, EveryTileIndexBuildsItsTileInEitherLayout) {
  shown();
  struct Case {
    int32_t index;
    bool (*is)(KOVTuningTileController*);
  };
  const std::vector<Case> cases = {
      {0, [](KOVTuningTileController* t) { return dynamic_cast<KOVTuningViewController*>(t) != nullptr; }},
      {1, [](KOVTuningTileController* t) { return dynamic_cast<KOVCoarseTuningViewController*>(t) != nullptr; }},
      {2, [](KOVTuningTileController* t) { return dynamic_cast<KOVStrobeViewController*>(t) != nullptr; }},
      {3, [](KOVTuningTileController* t) { return dynamic_cast<KOVCurveViewController*>(t) != nullptr; }},
      {4, [](KOVTuningTileController* t) { return dynamic_cast<KOVFFTViewController*>(t) != nullptr; }},
      {5, [](KOVTuningTileController* t) { return dynamic_cast<KOVSpectrogramViewController*>(t) != nullptr; }},
      {9, [](KOVTuningTileController* t) { return dynamic_cast<KOVTuningViewController*>(t) != nullptr; }},
  };
  for (InterfaceOrientation o : {InterfaceOrientation::Portrait, InterfaceOrientation::LandscapeLeft}) {
    screen->orientationChanged(o);
    settle();
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "tile " << c.index << " landscape " << plat::isLandscape(o));
      screen->hideAndShow(c.index);
      settle();
      ASSERT_NE(screen->ttClr(), nullptr);
      EXPECT_TRUE(c.is(screen->ttClr()));
      EXPECT_EQ(screen->ttClr()->isHorizontaled(), plat::isLandscape(o));
      // Slid into place, just below the chooser.
      const auto& subviews = screen->view()->subviews();
      ASSERT_GE(subviews.size(), 2u);
      EXPECT_EQ(subviews[subviews.size() - 2].get(), screen->ttClr()->view().get());
      EXPECT_EQ(screen->ttClr()->view()->frame().minY(), 0);
    }
  }
}

TEST_F(MainScreenTest, TileRequestsDuringAHideBuildOnlyTheLatest) {
  shown();
  KOVTuningTileController* first = screen->ttClr();
  ASSERT_NE(first, nullptr);
  const double y = first->view()->center().y;
  // The tile shown, asked again: not even a hide.
  screen->hideAndShow(0);
  settle(0.1);
  EXPECT_EQ(first->view()->presentationCenter().y, y);
  EXPECT_EQ(screen->ttClr(), first);

  int hides = 0;
  plat::NotificationCenter::defaultCenter().addObserver(this, [&](const plat::Notification&) { ++hides; },
                                                        kTuningTileHided);
  screen->hideAndShow(3);
  screen->hideAndShow(3);  // the same again: nothing more
  screen->hideAndShow(5);  // a third: the same old tile hides again
  settle();
  plat::NotificationCenter::defaultCenter().removeObserver(this);
  EXPECT_NE(dynamic_cast<KOVSpectrogramViewController*>(screen->ttClr()), nullptr);
  EXPECT_EQ(screen->currentTile(), 5);
  EXPECT_EQ(screen->lastTile(), 5);
  EXPECT_GE(hides, 1);
}

TEST_F(MainScreenTest, LandscapeToneModeKeepsTheTileHiddenAndQuickModeFadesItIn) {
  ViewController::storeFirstRunDefaults();  // not a first start: the stored mode counts
  settings().setManualMode(1);
  shown();
  screen->orientationChanged(InterfaceOrientation::LandscapeRight);
  settle();
  ASSERT_NE(screen->ttClr(), nullptr);
  EXPECT_TRUE(screen->ttClr()->view()->isHidden());
  EXPECT_EQ(screen->ttClr()->view()->alpha(), 0);
  screen->choseQuickMode();
  settle(0.5);
  EXPECT_FALSE(screen->ttClr()->view()->isHidden());
  EXPECT_EQ(screen->ttClr()->view()->presentationAlpha(), 0);  // fades in after 0.5 s
  settle();
  EXPECT_EQ(screen->ttClr()->view()->presentationAlpha(), 1);
}

// Each observed name, posted, and what it does.
TEST_F(MainScreenTest, ObserverTable) {
  shown();
  withOverlays();
  const auto tileIs = [this](int32_t index) { return screen->currentTile() == index && screen->lastTile() == index; };
  struct Case {
    const char* name;
    std::function<void()> before;
    std::function<bool()> effect;
  };
  const std::vector<Case> cases = {
      {kOpenWhatsNew, {}, [&] { return screen->isInstrShowed() && portraitOverlay->loads.back() == 101; }},
      {kCloseWhatsNew, [&] { portraitOverlay->remove(); }, [&] { return !screen->isInstrShowed(); }},
      {kShowTileSwitch, {}, [&] { return screen->viewBlock()->alpha() == 1; }},
      {kTileSwitchChoosed, [] { settings().setTilesIndex(2); },
       [&] { return screen->viewBlock()->alpha() == 0 && dynamic_cast<KOVStrobeViewController*>(screen->ttClr()); }},
      {kOpenAllUnits, {}, [&] { return screen->viewBlock()->alpha() == 1; }},
      {kCloseAllUnits, [] { settings().setTilesIndex(1); },
       [&] { return screen->viewBlock()->alpha() == 0 && tileIs(1); }},
      {kIsPlaying, [] { settings().setCurrentOct(4); }, [&] { return screen->playing() && tone.playing(); }},
      {kIsPlaying, {}, [&] { return !screen->playing() && !tone.playing(); }},
      {kChangeTile, {}, [&] { return tileIs(1); }},
      {kTuningTileHided, {}, [&] { return tileIs(1) && screen->ttClr() != nullptr; }},
      {kOpenInfo, {},
       [&] {
         auto* about = dynamic_cast<KOVAboutViewController2*>(screen->presentedViewController());
         return about && about == KOVAboutViewController2::currentKOVAboutViewController();
       }},
      {kOpenSetting, [&] { screen->dismissViewController(false); },
       [&] { return dynamic_cast<KOVSettingNavView*>(screen->presentedViewController()) != nullptr; }},
      {kSettingChanged, [&] { screen->dismissViewController(false), settings().setWaveForm(2); },
       [&] { return screen->viewHToneTone()->viewWithTag(KOVHToneToneView::kFirstButtonTag + 2)->backgroundColor() ==
                    KOVHToneToneView::kChosen; }},
      {kOpenFineTune, {}, [&] { return tileIs(0); }},
      {kOpenCoarseTune, {}, [&] { return tileIs(1); }},
      {kOpenStrobe, {}, [&] { return tileIs(2); }},
      {kOpenCurveView, {}, [&] { return tileIs(3); }},
      {kOpenFFTView, {}, [&] { return tileIs(4); }},
      {kOpenSpectrogram, {}, [&] { return tileIs(5); }},
      {kOpenInstructions, {}, [&] { return screen->isInstrShowed() && tileIs(0) && screen->savedCurrentTile() == 5; }},
      {kCloseInstructions, [&] { portraitOverlay->remove(); }, [&] { return !screen->isInstrShowed() && tileIs(5); }},
      {kSwitchToTone, {}, [] { return settings().manualMode() == 1; }},
      {kSwitchBack, {}, [] { return settings().manualMode() == 0; }},
      {kEvFinishAnimation, [&] { screen->setIsAnimating(true); }, [&] { return !screen->isAnimating(); }},
      {kTuningReloadView, [&] { screen->hideAndShow(2), settle(), screen->tuningTileHided(); },
       [&] { return tileIs(2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) c.before();
    post(c.name);
    settle();
    EXPECT_TRUE(c.effect());
  }
}

// Whichever close the overlay posts (the what's-new overlay the screen
// makes posts its own for the instructions too), the curve comes back.
TEST_F(MainScreenTest, InstructionsFromTheCurveTileShowTheNeedleAndRestoreTheCurve) {
  ViewController::storeFirstRunDefaults();  // not a first start: the stored mode counts
  settings().setManualMode(1);
  shown();
  withOverlays();
  for (const char* close : {kCloseInstructions, kCloseWhatsNew}) {
    SCOPED_TRACE(close);
    screen->choseManualMode();
    screen->hideAndShow(3);
    settle();
    portraitOverlay->loads.clear();
    screen->showInstructions();
    settle();
    EXPECT_EQ(settings().manualMode(), 0);  // quick mode first
    EXPECT_NE(dynamic_cast<KOVTuningViewController*>(screen->ttClr()), nullptr);
    EXPECT_EQ(portraitOverlay->superview(), screen->view().get());
    EXPECT_EQ(portraitOverlay->loads, std::vector<int32_t>{102});
    screen->showInstructions();  // already up: only the page again
    EXPECT_EQ(portraitOverlay->loads, (std::vector<int32_t>{102, 102}));
    portraitOverlay->remove();
    post(close);
    settle();
    EXPECT_NE(dynamic_cast<KOVCurveViewController*>(screen->ttClr()), nullptr);
    EXPECT_EQ(settings().manualMode(), 0);
    EXPECT_FALSE(screen->isInstrShowed());
  }
  // What's new closes without bringing back a tile saved before.
  screen->hideAndShow(1);
  settle();
  screen->openWhatsNew();
  portraitOverlay->remove();
  post(kCloseWhatsNew);
  settle();
  EXPECT_EQ(screen->currentTile(), 1);
}

// The Escape key closes the overlay up at whatever step, as its close
// button closes it on the last: what's new on its first step takes the tile
// chooser that step opened with it, the instructions bring the tile back.
TEST_F(MainScreenTest, EscapeClosesTheOverlayUpAtAnyStep) {
  shown();
  auto& overlay = dynamic_cast<KOVWhatsNewView2&>(*screen->viewInstruction());
  screen->hideAndShow(3);
  settle();
  EXPECT_FALSE(screen->closeOverlay());  // nothing up

  screen->openWhatsNew();
  settle();
  ASSERT_EQ(screen->viewBlock()->alpha(), 1);
  EXPECT_TRUE(screen->closeOverlay());
  EXPECT_FALSE(screen->closeOverlay());  // already closing
  settle();
  EXPECT_EQ(overlay.superview(), nullptr);
  EXPECT_EQ(screen->viewBlock()->alpha(), 0);
  EXPECT_FALSE(screen->isInstrShowed());

  screen->showInstructions();
  overlay.next();
  settle();
  ASSERT_EQ(overlay.currentIID(), 1021);
  EXPECT_TRUE(screen->closeOverlay());
  settle();
  EXPECT_EQ(overlay.superview(), nullptr);
  EXPECT_NE(dynamic_cast<KOVCurveViewController*>(screen->ttClr()), nullptr);
}

// "i" clicked again while the closed instructions still fade out: they come
// back with their panel, and the end of the fade takes nothing away.
TEST_F(MainScreenTest, InstructionsOpenedAgainWhileFadingOutStayUp) {
  shown();
  auto& overlay = dynamic_cast<KOVWhatsNewView2&>(*screen->viewInstruction());
  screen->showInstructions();
  settle();
  overlay.closeInstructions();
  run(0.1);
  screen->btnInfo()->sendActionsForControlEvents(plat::kControlEventTouchUpInside);
  settle();
  EXPECT_TRUE(screen->isInstrShowed());
  EXPECT_EQ(overlay.superview(), screen->view().get());
  EXPECT_EQ(overlay.viewTipSteps().frame().minY(), KOVWhatsNewView2::tipPanelY());
  EXPECT_EQ(overlay.alpha(), 1);
}

TEST_F(MainScreenTest, OverlaysFollowRotationsOnlyWhileUp) {
  shown();
  withOverlays();
  screen->showInstructions();
  screen->orientationChanged(InterfaceOrientation::LandscapeLeft);
  EXPECT_EQ(portraitOverlay->removes, 1);
  EXPECT_EQ(landscapeOverlay->superview(), screen->view().get());
  EXPECT_EQ(landscapeOverlay->loads, std::vector<int32_t>{102});  // the same page
  portraitOverlay->loadInstruction(0);
  landscapeOverlay->remove();
  post(kCloseInstructions);

  // What's new, closed, then a rotation: it stays closed.
  screen->openWhatsNew();
  EXPECT_EQ(landscapeOverlay->superview(), screen->view().get());
  landscapeOverlay->remove();
  post(kCloseWhatsNew);
  screen->orientationChanged(InterfaceOrientation::Portrait);
  EXPECT_EQ(portraitOverlay->superview(), nullptr);
  EXPECT_EQ(landscapeOverlay->superview(), nullptr);
}

// The first start of a version opens what's new over everything, and its
// steps drive the screen; a rotation carries it to the other layout on the
// same step; a later start of the version opens nothing.
TEST_F(MainScreenTest, WhatsNewOpensOnTheFirstStartOfAVersionOnly) {
  plat::UserDefaults::standardUserDefaults().removeObjectForKey("version");
  shown();
  auto* portrait = dynamic_cast<KOVWhatsNewView2*>(screen->viewInstruction());
  auto* landscape = dynamic_cast<KOVWhatsNewView2*>(screen->viewInstructionH());
  ASSERT_NE(portrait, nullptr);
  ASSERT_NE(landscape, nullptr);
  EXPECT_TRUE(screen->isInstrShowed());
  EXPECT_EQ(screen->view()->subviews().back().get(), portrait);  // over the tile and the chooser
  EXPECT_EQ(portrait->currentIID(), KOVInstructionOverlay::kWhatsNew);
  EXPECT_EQ(portrait->viewTipSteps().frame().minY(), 409);
  EXPECT_EQ(screen->viewBlock()->alpha(), 1);  // the first step opens the chooser
  portrait->next();
  settle();
  EXPECT_EQ(screen->viewBlock()->alpha(), 0);  // the second closes it

  screen->view()->setBounds({0, 0, 480, 320});
  screen->orientationChanged(InterfaceOrientation::LandscapeLeft);
  settle();
  EXPECT_EQ(portrait->superview(), nullptr);
  EXPECT_EQ(landscape->superview(), screen->view().get());
  EXPECT_EQ(landscape->currentIID(), 1011);
  // Its panel stays on the landscape screen.
  EXPECT_LE(landscape->viewTipSteps().frame().minY(), 320 - 66);
  landscape->next();
  settle();
  EXPECT_EQ(settings().manualMode(), 1);  // the last step shows the tone generator
  landscape->closeInstructions();
  settle();
  EXPECT_EQ(landscape->superview(), nullptr);
  EXPECT_FALSE(screen->isInstrShowed());
  EXPECT_EQ(settings().manualMode(), 0);

  // The launch records the version once the screen is up.
  BaseUtils::recordVersion();
  screen = std::make_shared<ViewController>(tuning, tone);
  shown();
  EXPECT_FALSE(screen->isInstrShowed());
  EXPECT_EQ(screen->viewInstruction()->superview(), nullptr);
}

TEST_F(MainScreenTest, ToneSwitchNoticesAndTheirAnswers) {
  shown();
  settings().setWaveForm(0);
  settings().setCurrentOct(3);
  settings().setCurrentNote(9);
  // A low sine: the notice, and the tone stays off.
  screen->changePlaying();
  EXPECT_EQ(alertMessages(), std::vector<std::string>{ViewController::kLowToneMessage});
  EXPECT_EQ(plat::AlertPresenter::current().visibleAlerts().back()->title(), "Notice");
  EXPECT_EQ(plat::AlertPresenter::current().visibleAlerts().back()->buttonTitles(),
            (std::vector<std::string>{"OK", "Don't Remind Me"}));
  EXPECT_FALSE(screen->playing());
  EXPECT_FALSE(screen->viewWheelPlate()->playing());
  screen->onTick();
  EXPECT_FALSE(tone.playing());
  plat::AlertPresenter::current().pressButton(1);
  // After "Don't Remind Me" the same tap plays.
  screen->changePlaying();
  EXPECT_TRUE(alertMessages().empty());
  EXPECT_TRUE(screen->playing());
  EXPECT_TRUE(tone.playing());
  EXPECT_NEAR(tone.playFreq(), 220.0f, 0.01f);
  screen->changePlaying();
  EXPECT_FALSE(tone.playing());

  // A quiet output: the notice, and the tone plays; one tap can show both.
  plat::AudioSession::shared().setOutputVolume(0.05f);
  screen->setDoNotShowToneAlert(false);
  screen->changePlaying();
  EXPECT_EQ(alertMessages(), (std::vector<std::string>{ViewController::kLowToneMessage,
                                                       ViewController::kLowVolumeMessage}));
  plat::AlertPresenter::current().pressButton(1);
  plat::AlertPresenter::current().pressButton(1);
  settings().setCurrentOct(4);
  screen->changePlaying();
  EXPECT_TRUE(alertMessages().empty());
  EXPECT_TRUE(screen->playing());
  EXPECT_TRUE(tone.playing());
}

TEST_F(MainScreenTest, ANoticeAnsweredAfterItsScreenWentAnswersNothing) {
  shown();
  settings().setWaveForm(0);
  settings().setCurrentOct(3);
  screen->changePlaying();
  ASSERT_EQ(alertMessages(), std::vector<std::string>{ViewController::kLowToneMessage});
  // The screen goes while its notice is still up; the answer reaches no one.
  screen.reset();
  plat::AlertPresenter::current().pressButton(1);
  EXPECT_TRUE(alertMessages().empty());
}

TEST_F(MainScreenTest, AStoredNoteOffTheMapPlaysNothing) {
  shown();
  screen->setDoNotShowToneAlert(true);
  settings().setWaveForm(1);
  for (auto [octave, note] : {std::pair{9, 0}, std::pair{4, 12}, std::pair{-1, 3}, std::pair{2, -1}}) {
    SCOPED_TRACE(testing::Message() << octave << " " << note);
    settings().setCurrentOct(octave);
    settings().setCurrentNote(note);
    screen->playSound(true);
    EXPECT_FALSE(tone.playing());
  }
}

TEST_F(MainScreenTest, LayoutsForEveryScreenAndOrientation) {
  struct Case {
    const char* what;
    plat::CGSize screenPoints;
    bool pad;
    plat::CGRect vertical, horizontal;
    double overlayWidthH, centreXH;
  };
  const std::vector<Case> cases = {
      {"3.5-inch", {320, 480}, false, {0, 0, 320, 480}, {0, 0, 480, 320}, 480, 240},
      {"4-inch", {320, 568}, false, {0, 0, 320, 568}, {44, 0, 480, 320}, 568, 284},
      {"tablet", {768, 1024}, true, {32, 0, 320, 512}, {16, 0, 480, 384}, 568, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plat::UIScreen::mainScreen().configure(c.screenPoints, 2.0);
    plat::UIScreen::setUserInterfaceIdiom(c.pad ? plat::UserInterfaceIdiom::Pad : plat::UserInterfaceIdiom::Phone);
    screen = std::make_shared<ViewController>(tuning, tone);
    shown();
    withOverlays();
    EXPECT_EQ(screen->viewMainVertical()->frame(), c.vertical);
    EXPECT_EQ(screen->viewMainVertical()->superview(), screen->view().get());
    EXPECT_EQ(screen->quickBtn()->frame().minY(), 200);
    EXPECT_EQ(screen->quickBtn()->frame().width(), c.pad ? 192 : 160);
    EXPECT_EQ(screen->btnInfo()->frame().maxY(), c.vertical.height());
    EXPECT_EQ(screen->layoutCount(), 1);
    screen->orientationChanged(InterfaceOrientation::LandscapeLeft);
    screen->orientationChanged(InterfaceOrientation::LandscapeLeft);
    EXPECT_EQ(screen->layoutCount(), 2);  // once per change
    EXPECT_TRUE(screen->isHorizontaled());
    EXPECT_EQ(screen->viewMainVertical()->superview(), nullptr);
    EXPECT_EQ(screen->viewMainHorizontal()->frame(), c.horizontal);
    EXPECT_EQ(landscapeOverlay->frame().width(), c.overlayWidthH);
    EXPECT_EQ(landscapeOverlay->center().x, c.centreXH);
    screen->orientationChanged(InterfaceOrientation::PortraitUpsideDown);
    EXPECT_FALSE(screen->isHorizontaled());
    EXPECT_EQ(screen->viewMainVertical()->frame(), c.vertical);
    EXPECT_EQ(screen->layoutCount(), 3);
    screen.reset();
    settle();
  }
}

TEST_F(MainScreenTest, OrientationLockGivesTheMasks) {
  shown();
  KOVViewControlerForiPad pad;
  plat::UserDefaults& d = plat::UserDefaults::standardUserDefaults();
  struct Case {
    int64_t lock;
    unsigned mask;
    std::vector<bool> allows;  // portrait, upside down, landscape right, left
  };
  for (const Case& c : {Case{2, 2, {true, true, false, false}}, Case{1, 24, {false, false, true, true}},
                        Case{0, 30, {true, true, true, true}}}) {
    SCOPED_TRACE(c.lock);
    d.setInteger(c.lock, "slOrientation");
    EXPECT_EQ(screen->supportedInterfaceOrientations(), c.mask);
    EXPECT_EQ(pad.supportedInterfaceOrientations(), c.mask);
    for (int o = 1; o <= 4; ++o) {
      EXPECT_EQ(screen->shouldAutorotateToInterfaceOrientation(static_cast<InterfaceOrientation>(o)),
                c.allows[static_cast<size_t>(o - 1)]);
      EXPECT_EQ(pad.shouldAutorotateToInterfaceOrientation(static_cast<InterfaceOrientation>(o)),
                c.allows[static_cast<size_t>(o - 1)]);
    }
  }
  // The container hands its rotations to the screen.
  pad.willRotateToInterfaceOrientation(InterfaceOrientation::LandscapeRight, 0.3);
  EXPECT_TRUE(screen->isHorizontaled());
}

TEST_F(MainScreenTest, ButtonsOpenTheSettingsAndTheInstructions) {
  shown();
  withOverlays();
  screen->btnSetting()->sendActionsForControlEvents(plat::kControlEventTouchUpInside);
  auto* flow = dynamic_cast<KOVSettingNavView*>(screen->presentedViewController());
  ASSERT_NE(flow, nullptr);
  EXPECT_EQ(flow->modalPresentationStyle(), plat::ModalPresentationStyle::FormSheet);
  screen->dismissViewController(false);
  screen->btnInfo()->sendActionsForControlEvents(plat::kControlEventTouchUpInside);
  EXPECT_EQ(portraitOverlay->loads, std::vector<int32_t>{102});
}

TEST_F(MainScreenTest, ModeButtonFillsWhenSelected) {
  KOVTileButton b({0, 0, 160, 36}, plat::Color::rgb255(224, 191, 16), "Chromatic Tuning", plat::Color::white(1), 0);
  EXPECT_EQ(b.viewBGColor()->frame(), (plat::CGRect{0, 0, 160, 5}));
  EXPECT_EQ(b.lblTxt()->textColor(), plat::Color::rgb255(224, 191, 16));
  b.setSelected(true);
  EXPECT_EQ(b.viewBGColor()->frame(), b.bounds());
  EXPECT_EQ(b.lblTxt()->textColor(), plat::Color::white(1));
  b.setSelected(false);
  EXPECT_EQ(b.viewBGColor()->frame(), (plat::CGRect{0, 0, 160, 5}));
  KOVTileButton bottom({0, 0, 100, 40}, plat::Color::white(0), "x", plat::Color::white(1), 1);
  EXPECT_EQ(bottom.viewBGColor()->frame(), (plat::CGRect{0, 34, 100, 6}));
}

// What a user sees: the quick mode after the intro, the tone mode, the
// landscape chromatic page.
TEST_F(MainScreenTest, LayoutsMatchTheirReferencePictures) {
  shown();
  const std::shared_ptr<plat::UIView> v = screen->view();
  const plat::Image quick = plat::renderView(*v, 2.0);
  screen->choseManualMode();
  settle();
  const plat::Image toneMode = plat::renderView(*v, 2.0);
  screen->choseQuickMode();
  settle();
  v->setBounds({0, 0, 480, 320});
  screen->viewBlock()->setFrame(v->bounds());
  screen->orientationChanged(InterfaceOrientation::LandscapeLeft);
  settle();
  const plat::Image landscape = plat::renderView(*v, 2.0);
  screen->choseManualMode();
  settle();
  const plat::Image landscapeTone = plat::renderView(*v, 2.0);
  expectMatchesReference(landscapeTone, "main-screen-landscape-tone");
  expectMatchesReference(quick, "main-screen-quick");
  expectMatchesReference(toneMode, "main-screen-tone");
  expectMatchesReference(landscape, "main-screen-landscape");
}

// The Show Frequency and Show Cents switches hide the measured frequency
// and the cents of every tile that shows them as text, from the next pass
// of the display loop, and bring them back; the note, the needle and the
// curves stay, and the hidden labels keep their texts.
TEST_F(MainScreenTest, ShowSwitchesHideAndShowTheReadingsOfEveryTileAndMatchTheirReferencePictures) {
  FakeReadings readings;
  readings.published = {9, 4, 0, 4.5f, 441.1f};
  settings().setTunerReadings(&readings);
  shown();
  // Whether the tile shows the frequency and the cents.
  const auto readingsShown = [](KOVTuningTileController* tile) -> std::pair<bool, bool> {
    if (const auto* fft = dynamic_cast<KOVFFTViewController*>(tile)) {
      return {fft->wlView()->showsFreq(), fft->wlView()->showsCent()};
    }
    const auto* note = dynamic_cast<KOVNoteViewController*>(tile);
    if (note == nullptr) return {false, false};
    const bool freq = !note->lblFreq()->isHidden(), cent = !note->lblCent()->isHidden();
    if (const auto* needle = dynamic_cast<KOVTuningViewController*>(tile)) {
      EXPECT_EQ(needle->lblFreqUnit()->isHidden(), !freq);
      EXPECT_EQ(needle->lblCentUnit()->isHidden(), !cent);
    }
    // The note always shows.
    EXPECT_FALSE(note->lblNote()->isHidden());
    EXPECT_EQ(note->lblNote()->text(), "A");
    return {freq, cent};
  };
  std::optional<plat::Image> needleHidden, needleShown;
  for (int32_t index : {0, 2, 3, 4}) {
    SCOPED_TRACE(testing::Message() << "tile " << index);
    screen->hideAndShow(index);
    settle();
    for (const auto& [freq, cent] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
      settings().setShowFreq(freq);
      settings().setShowCent(cent);
      screen->onTick();
      EXPECT_EQ(readingsShown(screen->ttClr()), (std::pair{freq, cent})) << "switches " << freq << " " << cent;
      if (auto* needle = dynamic_cast<KOVTuningViewController*>(screen->ttClr())) {
        EXPECT_FALSE(needle->imgTick()->isHidden());
        EXPECT_EQ(needle->lblFreq()->text(), "441.1");  // kept while hidden
        settle(1);
        if (!freq && !cent) needleHidden = plat::renderView(*screen->view(), 2.0);
        if (freq && cent) needleShown = plat::renderView(*screen->view(), 2.0);
      }
    }
  }
  ASSERT_TRUE(needleHidden && needleShown);
  expectMatchesReference(*needleHidden, "main-screen-needle-readings-hidden");
  expectMatchesReference(*needleShown, "main-screen-needle-readings-shown");
}

// In landscape's chromatic mode the display loop moves the note band's
// marker to each note the tuner publishes (the shortest way across the B-C
// seam); the tone mode leaves it where it was.
TEST_F(MainScreenTest, LandscapeNoteBandFollowsTheNoteAndMatchesItsReferencePicture) {
  FakeReadings readings;
  settings().setTunerReadings(&readings);
  shown();
  const std::shared_ptr<plat::UIView> v = screen->view();
  v->setBounds({0, 0, 480, 320});
  screen->viewBlock()->setFrame(v->bounds());
  screen->orientationChanged(InterfaceOrientation::LandscapeLeft);
  settle();
  KOVBandNoteView& band = *screen->viewBandNote();
  const double u = band.bounds().width() / 12;
  auto play = [&](int32_t note, float cent) {
    readings.published = {note, 4, 0, cent, 440.0f * std::exp2((note - 9 + cent / 100.0f) / 12.0f)};
    screen->onTick();
    settle(1);
  };
  struct Case {
    int32_t note;
    float cent;
    double x;  // in cells
  };
  const Case cases[] = {{4, 20, 4.7}, {11, -10, 11.4}, {0, 0, 0.5}, {11, 30, 11.8}, {9, 0, 9.5}};
  for (const Case& c : cases) {
    play(c.note, c.cent);
    EXPECT_NEAR(band.tick()->center().x, c.x * u, 0.01) << "note " << c.note;
  }
  const plat::Image withA = plat::renderView(*v, 2.0);
  // A wrong reading moves nothing.
  readings.published = {-1, 0, 0, 0, 0};
  screen->onTick();
  settle(1);
  EXPECT_NEAR(band.tick()->center().x, 9.5 * u, 0.01);
  screen->choseManualMode();
  settle();
  play(2, 0);
  EXPECT_NEAR(band.tick()->center().x, 9.5 * u, 0.01);
  expectMatchesReference(withA, "main-screen-landscape-a");
}

// Every screen, orientation and tile: each label that shows text lies
// inside the screen and its text fits its box at the size it is drawn.
TEST_F(MainScreenTest, EveryLabelFitsInsideTheScreen) {
  FakeReadings readings;
  readings.published = {1, 4, -1, -48.8f, 1108.7f};
  settings().setTunerReadings(&readings);
  struct Screen {
    const char* what;
    plat::CGSize points;
    bool pad;
  };
  const Screen screens[] = {{"480", {320, 480}, false}, {"568", {320, 568}, false}, {"tablet", {768, 1024}, true}};
  // Visible: neither it nor a view above it is hidden or transparent.
  auto shows = [](const plat::UIView& v) {
    for (const plat::UIView* p = &v; p != nullptr; p = p->superview()) {
      if (p->isHidden() || p->alpha() <= 0.01) return false;
    }
    return true;
  };
  // Labels a clipping view above them (a pager's other page) hides
  // entirely are not on the screen.
  std::function<void(const plat::UIView&, const plat::UIWindow&, plat::CGRect, std::vector<const plat::UILabel*>&)>
      labels = [&](const plat::UIView& v, const plat::UIWindow& window, plat::CGRect clip,
                   std::vector<const plat::UILabel*>& out) {
        const plat::CGRect inWindow = v.convertRectToView(v.bounds(), &window);
        if (v.clipsToBounds()) clip = clip.intersection(inWindow);
        if (clip.isEmpty()) return;
        if (const auto* l = dynamic_cast<const plat::UILabel*>(&v);
            l != nullptr && !l->text().empty() && shows(*l) && clip.intersects(inWindow)) {
          out.push_back(l);
        }
        for (const auto& sub : v.subviews()) labels(*sub, window, clip, out);
      };
  for (const Screen& sc : screens) {
    for (const bool landscape : {false, true}) {
      for (int64_t tile = 0; tile < 6; ++tile) {
        SCOPED_TRACE(std::string(sc.what) + (landscape ? " landscape" : " portrait") + " tile " + std::to_string(tile));
        plat::UIScreen::mainScreen().configure(sc.points, 2.0);
        plat::UIScreen::setUserInterfaceIdiom(sc.pad ? plat::UserInterfaceIdiom::Pad : plat::UserInterfaceIdiom::Phone);
        settings().setTilesIndex(tile);
        screen = std::make_shared<ViewController>(tuning, tone);
        auto window = std::make_shared<plat::UIWindow>(plat::CGRect{{0, 0}, sc.points});
        std::shared_ptr<plat::UIViewController> container;
        if (sc.pad) container = KOVViewControlerForiPad::containing(screen);
        window->setRootViewController(container ? container : std::static_pointer_cast<plat::UIViewController>(screen));
        shown();
        if (landscape) window->setDeviceOrientation(InterfaceOrientation::LandscapeLeft);
        settle(3);
        // A reading fills every value label, with wide numbers.
        screen->onTick();
        settle(1);
        std::vector<const plat::UILabel*> found;
        labels(*window, *window, window->bounds(), found);
        EXPECT_FALSE(found.empty());
        const plat::CGRect bounds = window->bounds();
        for (const plat::UILabel* l : found) {
          const plat::CGRect f = l->convertRectToView(l->bounds(), window.get());
          const double slack = 0.5;
          EXPECT_TRUE(f.minX() >= bounds.minX() - slack && f.maxX() <= bounds.maxX() + slack &&
                      f.minY() >= bounds.minY() - slack && f.maxY() <= bounds.maxY() + slack)
              << "\"" << l->text() << "\" at (" << f.minX() << ", " << f.minY() << ", " << f.width() << ", "
              << f.height() << ")";
          EXPECT_LE(plat::measureText(l->text(), l->drawnStyle()).width, l->bounds().width() + slack)
              << "\"" << l->text() << "\" does not fit " << l->bounds().width();
        }
        window->setRootViewController(nullptr);
        screen->stopMonitor();
        screen.reset();
        settle();
      }
    }
  }
}

// An own temperament whose name is a pasted log of 200,000 characters,
// chosen as the current one: every tile that names the temperament shows
// it in one line inside its label, cut with an ellipsis, laying out no
// more than that. MAIN_SCREEN_LONG_NAME_PNG names where the pictures go.
TEST_F(MainScreenTest, ALongTemperamentNameShowsInOneLineCutWithAnEllipsis) {
  std::string name;
  for (int i = 0; name.size() < 200000; ++i) name += "line " + std::to_string(100000 + i) + " of a pasted log\n";
  plat::Value table = plat::readPropertyList((bundle_ / "TemperamentTable.plist").string());
  plat::Value record;
  record.set("Name", name);
  record.set("Temp", plat::Value::Array(12, plat::Value(0.0)));
  plat::Value groups = table["Temperament"];
  groups.mutableArray()[0] = plat::Value(plat::Value::Array{record});
  table.set("Temperament", std::move(groups));
  std::filesystem::create_directories(documentsTable().parent_path());
  ASSERT_TRUE(plat::writePropertyList(documentsTable().string(), table));
  PListUtils::sharedUtils().loadTemperament();
  plat::UserDefaults::standardUserDefaults().setBool(true, kSettingsTemperamentShiftedKey);
  settings().setIpTemperament({0, 0});
  FakeReadings readings;
  readings.published = {1, 4, -1, -8.8f, 442.1f};
  settings().setTunerReadings(&readings);
  std::function<void(const plat::UIView&, std::vector<const plat::UILabel*>&)> named =
      [&](const plat::UIView& v, std::vector<const plat::UILabel*>& out) {
        if (const auto* l = dynamic_cast<const plat::UILabel*>(&v); l != nullptr && l->text() == name) out.push_back(l);
        for (const auto& sub : v.subviews()) named(*sub, out);
      };
  int shownIn = 0;
  for (int64_t tile = 0; tile < 6; ++tile) {
    SCOPED_TRACE("tile " + std::to_string(tile));
    settings().setTilesIndex(tile);
    screen = std::make_shared<ViewController>(tuning, tone);
    auto window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, 480});
    window->setRootViewController(screen);
    shown();
    screen->onTick();
    settle(1);
    const plat::Image picture = plat::renderView(*window, 2.0);
    if (const char* png = std::getenv("MAIN_SCREEN_LONG_NAME_PNG")) {
      picture.writePNG(std::string(png) + "-" + std::to_string(tile) + ".png");
    }
    std::vector<const plat::UILabel*> found;
    named(*window, found);
    for (const plat::UILabel* l : found) {
      if (l->isHidden() || l->bounds().width() <= 0) continue;
      ++shownIn;
      const std::string& shown = l->shownText();
      EXPECT_EQ(shown.substr(shown.size() - 3), "\u2026");
      EXPECT_LT(shown.size(), 1024u);
      const plat::CGRect f = l->convertRectToView(l->bounds(), window.get());
      EXPECT_TRUE(f.minX() >= -0.5 && f.maxX() <= 320.5) << f.minX() << " " << f.maxX();
      EXPECT_LT(l->sizeThatFits({}).height, 40);
    }
    window->setRootViewController(nullptr);
    screen->stopMonitor();
    screen.reset();
    settle();
  }
  EXPECT_GT(shownIn, 0) << "no tile named the temperament";
}

// In portrait the mode buttons sit on the tile's bottom edge and the panel
// right under them, whatever the tile's height (the curve's is 140 points,
// the others' 200), so no empty band opens between them.
TEST_F(MainScreenTest, ModeButtonsFollowEachTilesBottomAndTheCurveMatchesItsReferencePictures) {
  struct Screen {
    const char* what;
    double height;
  };
  // The first start's defaults are stored once, before the tiles are chosen.
  shown();
  screen.reset();
  settle();
  KOVCurveDrawerView::resetHistory();
  KOVCurveTitleView::resetState();
  for (const Screen sc : {Screen{"480", 480}, Screen{"568", 568}}) {
    std::optional<double> panelGap;
    bool pictured = false;
    KOVCurveDrawerView::resetHistory();
    KOVCurveTitleView::resetState();
    for (const int64_t tile : {3, 0, 3}) {
      SCOPED_TRACE(std::string(sc.what) + " tile " + std::to_string(tile));
      plat::UIScreen::mainScreen().configure({320, sc.height}, 2.0);
      settings().setTilesIndex(tile);
      screen = std::make_shared<ViewController>(tuning, tone);
      auto window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 320, sc.height});
      window->setRootViewController(screen);
      shown();
      const double bottom = screen->ttClr()->view()->frame().maxY();
      EXPECT_EQ(bottom, tile == 3 ? 140 : 200);
      EXPECT_EQ(screen->quickBtn()->frame().minY(), bottom);
      EXPECT_EQ(screen->manualBtn()->frame().minY(), bottom);
      // The panel moves with the buttons: the same gap under them for every tile.
      const plat::UIView& panel = *screen->viewWheelPlate();
      const double gap = panel.convertRectToView(panel.bounds(), screen->view().get()).minY() -
                         screen->quickBtn()->frame().maxY();
      if (!panelGap) panelGap = gap;
      EXPECT_NEAR(gap, *panelGap, 0.01);
      // The first curve tile only: the curve's history outlives its tile,
      // so the picture starts from the process's first state.
      if (tile == 3 && !pictured) {
        expectMatchesReference(plat::renderView(*screen->view(), 2.0), std::string("main-screen-curve-") + sc.what);
        pictured = true;
      }
      window->setRootViewController(nullptr);
      screen.reset();
      settle();
    }
  }
}

TEST_F(MainScreenTest, WhatsNewMatchesItsReferencePicture) {
  plat::UserDefaults::standardUserDefaults().removeObjectForKey("version");
  shown();
  const plat::Image portrait = plat::renderView(*screen->view(), 2.0);
  screen->view()->setBounds({0, 0, 480, 320});
  screen->viewBlock()->setFrame(screen->view()->bounds());
  screen->orientationChanged(InterfaceOrientation::LandscapeLeft);
  settle();
  const plat::Image landscape = plat::renderView(*screen->view(), 2.0);
  expectMatchesReference(portrait, "main-screen-whats-new");
  expectMatchesReference(landscape, "main-screen-whats-new-landscape");
}

// The tablet: the container shows the phone layout at twice its size and
// turns it with the device.
TEST_F(MainScreenTest, TabletContainerScalesAndTurnsTheScreen) {
  plat::UIScreen::mainScreen().configure({768, 1024}, 1.0);
  plat::UIScreen::setUserInterfaceIdiom(plat::UserInterfaceIdiom::Pad);
  shown();
  auto container = KOVViewControlerForiPad::containing(screen);
  auto window = std::make_shared<plat::UIWindow>(plat::CGRect{0, 0, 768, 1024});
  window->setRootViewController(container);
  EXPECT_EQ(screen->view()->bounds(), (plat::CGRect{0, 0, 384, 512}));
  EXPECT_EQ(screen->view()->frame(), (plat::CGRect{0, 0, 768, 1024}));
  EXPECT_EQ(screen->view()->superview(), container->view().get());

  window->setDeviceOrientation(InterfaceOrientation::LandscapeLeft);
  EXPECT_TRUE(screen->isHorizontaled());
  EXPECT_EQ(screen->view()->frame(), (plat::CGRect{0, 0, 1024, 768}));
  EXPECT_EQ(screen->viewMainHorizontal()->frame(), (plat::CGRect{16, 0, 480, 384}));
  EXPECT_EQ(screen->viewBlock()->frame(), (plat::CGRect{0, 0, 512, 384}));
  // A lock to portrait keeps it from turning back to landscape.
  window->setDeviceOrientation(InterfaceOrientation::Portrait);
  plat::UserDefaults::standardUserDefaults().setInteger(2, "slOrientation");
  window->setDeviceOrientation(InterfaceOrientation::LandscapeRight);
  EXPECT_FALSE(screen->isHorizontaled());
  EXPECT_EQ(screen->view()->frame(), (plat::CGRect{0, 0, 768, 1024}));
  window->setRootViewController(nullptr);
}

}  // namespace
