// What the settings screen's taps do: the pages its rows open (and the rows
// that open nothing), the face switch, the speaker and display switches,
// and Done's announcements to the main screen before the flow closes.

#include <gtest/gtest.h>

#include <set>
#include <typeindex>

#include "app/KOVAudioSessionUtils.h"
#include "app/KOVInputViewController.h"
#include "app/KOVMainScreenEvents.h"
#include "app/KOVSettings.h"
#include "app/ViewController.h"
#include "app/displays/KOVCurveViewController.h"
#include "app/displays/KOVStrobeViewController.h"
#include "app/displays/KOVTuningViewController.h"
#include "app/displays/KOVWaveGenerator.h"
#include "app/settings/KOVDamperViewController.h"
#include "app/settings/KOVNotationView.h"
#include "app/settings/KOVPresetsViewController.h"
#include "app/settings/KOVSettingView.h"
#include "app/settings/KOVTileSettingView.h"
#include "app/settings/KOVCalibView.h"
#include "app/settings/KOVTempSelView.h"
#include "app/settings/KOVTransSelView.h"
#include "app/settings/KOVWaveSelView.h"
#include "app/settings/KOVWhatsNewView2.h"
#include "audio/AudioSession.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "graphics/Image.h"
#include "services/DUDIzi.h"
#include "services/about/KOVAboutViewController2.h"
#include "services/overlays/KOVHLButton.h"
#include "services/social/KOVFeedbackViewController.h"
#include "services/social/KOVWebViewController.h"
#include "support/SettingsFlow.h"
#include "ui/UIButton.h"
#include "ui/UINavigationController.h"
#include "ui/UIScreen.h"
#include "ui/ViewRenderer.h"

namespace {

// Runs the settings flow by taps and checks three things: the page on top, the stored settings,
// and the notifications the main screen would hear. An observer collects those in the order they
// are posted, so tests compare whole lists and clear the list when earlier posts don't matter.
// Most tests open the flow over the base fixture's main screen; showMainScreen() puts a real one
// in its place to follow a tap through to the tile shown. The face a test wants must be stored
// before the flow opens.
class KOVSettingViewActionsTest : public SettingsFlowTest {
 protected:
  void SetUp() override {
    SettingsFlowTest::SetUp();
    // What the main screen hears from the flow, in order.
    std::set<std::string> heard{kOpenTileEvents.begin(), kOpenTileEvents.end()};
    heard.insert({kSettingChanged, kTuningReloadView, kOpenInstructions});
    plat::NotificationCenter::defaultCenter().addObserver(
        this,
        [this, heard](const plat::Notification& n) {
          // Names outside the set are dropped. Repeats are kept, so an announcement made twice
          // shows up as a longer list.
          if (heard.count(n.name)) posted.push_back(n.name);
        },
        "");
  }
  void TearDown() override {
    // The observer's block holds this fixture's address, so it must go before the fixture does.
    plat::NotificationCenter::defaultCenter().removeObserver(this);
    // The idiom is global and the Done test ends on its tablet case, so without this the next test
    // would run as a tablet.
    plat::UIScreen::setUserInterfaceIdiom(plat::UserInterfaceIdiom::Phone);
    SettingsFlowTest::TearDown();
  }

  // Three tile sets in the first group, so a set's number is row + 3 x group.
  void useThreeGroupsOfTiles() {
    const plat::Value::Array sets{"One", "Two", "Three"};
    // The groups hold three, three and one sets. The path {2, 0} is therefore number 0 + 3 x 2 =
    // 6, one past the last number that names a tile in these tests.
    setBundleTable("TuningTileTable", plat::Value::Dictionary{
                                          {"Tiles", plat::Value::Array{sets, sets, plat::Value::Array{"Seven"}}},
                                          {"Group", plat::Value::Array{"A", "B", "C"}},
                                          {"Descriptions", plat::Value::Array{sets, sets, plat::Value::Array{"7"}}}});
    reload();
  }

  // The real main screen in the window, appeared and settled, in a home that
  // has started this version before (no what's new over it).
  std::shared_ptr<ViewController> showMainScreen() {
    startedThisVersionBefore();
    auto screen = std::make_shared<ViewController>(tuning_, tone_);
    window_->setRootViewController(screen);
    // The fixture's own pointer moves to the new screen as well, so code that works through
    // mainScreen_ acts on the screen in the window.
    mainScreen_ = screen;
    // The appearance calls are made by hand, in the order a screen gets them. Then monitoring is
    // stopped and time is run on, so that nothing from the start is still moving when the test
    // taps.
    screen->viewWillAppear(false);
    screen->viewDidAppear(false);
    screen->stopMonitor();
    run(2);
    return screen;
  }
  void tapSettingsButton(ViewController& screen) {
    plat::UIButton& button = *screen.btnSetting();
    tapView(button);
    run(1);
  }

  std::shared_ptr<plat::UISwitch> switchAt(plat::IndexPath path) {
    // Gives null both when the row has no cell and when its accessory is not a switch, so callers
    // check the result before tapping.
    auto row = cell(root().settingTable(), path);
    return row ? std::dynamic_pointer_cast<plat::UISwitch>(row->accessoryView()) : nullptr;
  }

  std::vector<std::string> posted;
  KOVWaveGenerator tone_;  // the main screen's, for the tests that show one
};

TEST_F(KOVSettingViewActionsTest, DoneAnnouncesTheTileSetThenTheChangeAndCloses) {
  useThreeGroupsOfTiles();
  struct Case {
    plat::IndexPath tiles;
    plat::UserInterfaceIdiom idiom;
    std::vector<std::string> posts;
  };
  using I = plat::UserInterfaceIdiom;
  // With three sets to a group, {1, 1} is 1 + 3 x 1 = 4 and opens the FFT view, {1, 2} is 5 and
  // opens the spectrogram, and {0, 0} is 0 and opens the fine tuner. The tablet hears one more
  // name, after the change.
  const Case cases[] = {
      {{1, 1}, I::Phone, {"kOpenFFTView", "kSettingChanged"}},
      {{1, 2}, I::Phone, {"kOpenSpectrogram", "kSettingChanged"}},
      {{0, 0}, I::Phone, {"kOpenFineTune", "kSettingChanged"}},
      // Number 6 names no tile: the change alone is announced.
      {{2, 0}, I::Phone, {"kSettingChanged"}},
      {{1, 1}, I::Pad, {"kOpenFFTView", "kSettingChanged", "kTuningReloadView"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tiles.section << "," << c.tiles.row << (c.idiom == I::Pad ? " tablet" : ""));
    plat::UIScreen::setUserInterfaceIdiom(c.idiom);
    settings().setIpTiles(c.tiles);
    // The list is emptied before the flow opens, so it would also show anything announced by
    // opening alone.
    posted.clear();
    openFlow();
    tapDone();
    EXPECT_EQ(posted, c.posts);
    EXPECT_EQ(mainScreen_->presentedViewController(), nullptr);
  }
}

// The round trip a user makes from the main screen: its Settings button,
// the tile-set page, the strobe set, back, Done: the screen shows the strobe.
TEST_F(KOVSettingViewActionsTest, TheMainScreensSettingsButtonBringsTheChosenTileBack) {
  showAdvancedFace();
  const auto screen = showMainScreen();
  // The needle tile is up at the start, so finding the strobe at the end proves a change and not a
  // leftover.
  ASSERT_NE(dynamic_cast<KOVTuningViewController*>(screen->ttClr()), nullptr);

  tapSettingsButton(*screen);
  ASSERT_NE(dynamic_cast<KOVSettingNavView*>(screen->presentedViewController()), nullptr);
  tapRow(root().settingTable(), {0, 0});
  run(1);
  auto* page = dynamic_cast<KOVTileSettingView*>(nav().topViewController());
  ASSERT_NE(page, nullptr);
  tapRow(page->table(), {0, 2});
  back();
  EXPECT_TRUE(posted.empty());  // nothing is announced before Done
  tapDone();
  EXPECT_EQ(posted, (std::vector<std::string>{"kOpenStrobe", "kSettingChanged"}));
  // The announcements are out at once, but the screen needs time to slide the flow away and put
  // the strobe in place.
  run(2);
  EXPECT_EQ(screen->presentedViewController(), nullptr);
  // Row 2 of group 0 is tile number 2. The screen's own record, the controller on show and the
  // stored index must all agree on it.
  EXPECT_EQ(screen->currentTile(), 2);
  EXPECT_NE(dynamic_cast<KOVStrobeViewController*>(screen->ttClr()), nullptr);
  EXPECT_EQ(settings().tilesIndex(), 2);
}

TEST_F(KOVSettingViewActionsTest, TheInstructionsRowClosesAsDoneDoesThenAsksForTheOverlay) {
  settings().setIpTiles({0, 2});
  for (int64_t face : {0, 1}) {
    SCOPED_TRACE(face);
    defaults().setInteger(face, kSettingSelectedSegmentIndexKey);
    posted.clear();
    openFlow();
    // Each face has its own table, and the instructions row sits in a different section of each:
    // section 1 on the presets face, the information section on the advanced one.
    if (face == 0) tapRow(root().presetsTable(), {1, 0});
    else tapRow(root().settingTable(), {KOVSettingView::kInformationSection, 0});
    // A second tap while the flow slides away announces nothing more.
    root().doDone();
    run(1);
    // The tile and the change come first, as after Done, and the request for the overlay comes
    // last.
    EXPECT_EQ(posted, (std::vector<std::string>{"kOpenStrobe", "kSettingChanged", "kOpenInstructions"}));
    EXPECT_EQ(mainScreen_->presentedViewController(), nullptr);
  }
}

// End to end over the main screen: the instructions row closes the flow and
// the instructions come up on the needle tile; the user pages to their last
// step, whose close button closes them and brings back the tile shown
// before them.
TEST_F(KOVSettingViewActionsTest, InstructionsFromTheSettingsRunToTheirCloseOverTheMainScreen) {
  settings().setIpTiles({1, 0});  // the curve tile
  const auto screen = showMainScreen();
  ASSERT_NE(dynamic_cast<KOVCurveViewController*>(screen->ttClr()), nullptr);

  tapSettingsButton(*screen);
  tapRow(root().presetsTable(), {1, 0});
  run(2);
  EXPECT_EQ(screen->presentedViewController(), nullptr);
  auto* overlay = dynamic_cast<KOVWhatsNewView2*>(screen->viewInstruction());
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->superview(), screen->view().get());
  EXPECT_EQ(overlay->currentIID(), KOVInstructionOverlay::kInstructions);
  EXPECT_TRUE(screen->isInstrShowed());
  // Row 0 of group 1 is number 3, the curve tile. It is remembered here while the needle tile
  // stands in under the instructions, and the close below depends on it.
  EXPECT_EQ(screen->savedCurrentTile(), 3);
  EXPECT_NE(dynamic_cast<KOVTuningViewController*>(screen->ttClr()), nullptr);

  for (int32_t step : {1021, 1022, 1023}) {
    SCOPED_TRACE(step);
    // Checked before each tap, so the close button is shown to be hidden on the first page and on
    // steps 1021 and 1022. It may appear only once 1023 is reached.
    EXPECT_TRUE(overlay->btnClose().isHidden());
    tapView(overlay->btnNext());
    run(2);
    EXPECT_EQ(overlay->currentIID(), step);
  }
  EXPECT_EQ(settings().manualMode(), 0);  // the tone step switched over, the last one back
  ASSERT_FALSE(overlay->btnClose().isHidden());
  // Opening the flow and paging have posted names of their own. Clearing them leaves only what the
  // close button causes.
  posted.clear();
  tapView(overlay->btnClose());
  run(1);
  EXPECT_EQ(posted, std::vector<std::string>{"kOpenCurveView"});  // the tile they opened over comes back
  EXPECT_EQ(overlay->superview(), nullptr);
  EXPECT_FALSE(screen->isInstrShowed());
  EXPECT_NE(dynamic_cast<KOVCurveViewController*>(screen->ttClr()), nullptr);
}

TEST_F(KOVSettingViewActionsTest, AChoiceMadeOnAPageIsInForceWhenDoneAnnouncesIt) {
  showAdvancedFace();
  openFlow();
  tapRow(root().settingTable(), {1, 2});
  run(1);
  auto* page = dynamic_cast<KOVTransSelView*>(nav().topViewController());
  ASSERT_NE(page, nullptr);
  // The first row is the lowest transposition, -6. Six semitones down from C is F♯, the text the
  // root row shows after going back.
  tapRow(page->table(), {0, 0});
  back();
  EXPECT_EQ(cell(root().settingTable(), {1, 2})->detailTextLabel().text(), "F♯");
  tapDone();
  // Done names the current tile even though only the transposition was changed.
  EXPECT_EQ(posted, (std::vector<std::string>{"kOpenFineTune", "kSettingChanged"}));
  // The settings model holds it and the tuner reckons with it.
  EXPECT_EQ(settings().transpose(), -6);
  EXPECT_EQ(tuning_.transposition(), -6);
}

TEST_F(KOVSettingViewActionsTest, RowsOpenTheirPagesAndRowsWithoutOneDoNothing) {
  struct Case {
    int64_t face;
    plat::IndexPath row;
    std::optional<std::type_index> page;  // none: the tap changes nothing
  };
  const std::optional<std::type_index> none;
  // The table is the contract for both faces: the first number is the face, then the row, then the
  // exact class of page expected. The input and output rows share one class and are told apart by
  // isOutput() further down.
  const Case cases[] = {
      {0, {0, 0}, typeid(KOVPresetsViewController)},
      {1, {0, 0}, typeid(KOVTileSettingView)},
      {1, {1, 0}, typeid(KOVCalibView)},
      {1, {1, 1}, typeid(KOVTempSelView)},
      {1, {1, 2}, typeid(KOVTransSelView)},
      {1, {2, 0}, typeid(KOVNotationView)},
      {1, {2, 1}, typeid(KOVDamperViewController)},
      {1, {3, 0}, typeid(KOVWaveSelView)},
      {1, {4, 0}, typeid(KOVInputViewController)},  // the input page
      {1, {4, 1}, typeid(KOVInputViewController)},  // the output page
      {1, {KOVSettingView::kDisplaySection, 0}, none},
  };
  for (int64_t face : {0, 1}) {
    defaults().setInteger(face, kSettingSelectedSegmentIndexKey);
    openFlow();
    for (const Case& c : cases) {
      if (c.face != face) continue;
      SCOPED_TRACE(testing::Message() << face << ": " << c.row.section << "," << c.row.row);
      plat::UITableView& table = face == 0 ? root().presetsTable() : root().settingTable();
      tapRow(table, c.row);
      run(1);
      // A row must not stay selected after its tap, whether it opened a page or not.
      EXPECT_FALSE(table.indexPathForSelectedRow());
      plat::UIViewController* top = nav().topViewController();
      ASSERT_NE(top, nullptr);
      if (!c.page) {
        EXPECT_EQ(top, &root());
        EXPECT_FALSE(root().seg().isHidden());
        EXPECT_EQ(root().seg().alpha(), 1);
        // No page was pushed, so going back is skipped. The segment must still be fully visible,
        // since it is hidden only for rows that open something.
        continue;
      }
      EXPECT_EQ(std::type_index(typeid(*top)), *c.page);
      if (const auto* input = dynamic_cast<KOVInputViewController*>(top)) {
        EXPECT_EQ(input->isOutput(), c.row.row == 1);
      }
      EXPECT_TRUE(root().seg().isHidden());
      back();
      EXPECT_EQ(nav().topViewController(), &root());
    }
    // The flow is dismissed without Done, which is why the list of announcements must be empty
    // after both faces.
    mainScreen_->dismissViewController(false);
  }
  EXPECT_TRUE(posted.empty());
}

TEST_F(KOVSettingViewActionsTest, TheFeedbackRowOpensTheFormWithTheLibrarysTagsAndFadesTheSegmentOut) {
  DUDIzi::sharedDUDIzi().setFeedbackTag("zelvo-tuner");
  defaults().setInteger(0, kSettingSelectedSegmentIndexKey);
  openFlow();
  tapRow(root().presetsTable(), {1, 2});  // the presets face's information section
  run(1);
  // The form is presented over the navigation controller and not pushed, so it is looked for there
  // and not on top of the stack.
  auto* form = dynamic_cast<KOVFeedbackViewController*>(nav().presentedViewController());
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->additionalTags(), std::optional<std::string>("zelvo-tuner"));
  EXPECT_TRUE(root().seg().isHidden());
  EXPECT_EQ(root().seg().alpha(), 0);
  form->btnBack();
  run(1);
  EXPECT_EQ(nav().presentedViewController(), nullptr);
  mainScreen_->dismissViewController(false);
  // The tag belongs to the shared library object and would otherwise carry over into later tests.
  DUDIzi::sharedDUDIzi().setFeedbackTag(std::nullopt);
}

TEST_F(KOVSettingViewActionsTest, TheHelpRowOpensTheFAQPageOnEitherFace) {
  // A blank page needs no network, and its address is easy to recognise in the request below.
  DUDIzi::sharedDUDIzi().setFAQURL("about:blank");
  for (int64_t face : {0, 1}) {
    SCOPED_TRACE(face);
    defaults().setInteger(face, kSettingSelectedSegmentIndexKey);
    openFlow();
    plat::UITableView& table = face == 0 ? root().presetsTable() : root().settingTable();
    tapRow(table, {face == 0 ? 1 : KOVSettingView::kInformationSection, 1});
    run(1);
    auto* page = dynamic_cast<KOVWebViewController*>(nav().presentedViewController());
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->webView(), nullptr);
    ASSERT_TRUE(page->webView()->request().has_value());
    EXPECT_EQ(page->webView()->request()->url(), "about:blank");
    EXPECT_EQ(nav().topViewController(), &root());
    // The page lies over the flow and the flow over the main screen, so they are dismissed from
    // the top down. The next face then starts from an empty main screen.
    nav().dismissViewController(false);
    mainScreen_->dismissViewController(false);
  }
  DUDIzi::sharedDUDIzi().setFAQURL(std::nullopt);
}

TEST_F(KOVSettingViewActionsTest, TheAboutRowOpensTheAboutScreenOverTheFlowOnEitherFace) {
  for (int64_t face : {0, 1}) {
    SCOPED_TRACE(face);
    defaults().setInteger(face, kSettingSelectedSegmentIndexKey);
    openFlow();
    plat::UITableView& table = face == 0 ? root().presetsTable() : root().settingTable();
    tapRow(table, {face == 0 ? 1 : KOVSettingView::kInformationSection, 3});
    run(1);
    auto* about = dynamic_cast<KOVAboutViewController2*>(nav().presentedViewController());
    ASSERT_NE(about, nullptr);
    // The class keeps a pointer to the about screen on show. It must name this one while it is up
    // and be null again once the dismissal has run.
    EXPECT_EQ(KOVAboutViewController2::currentKOVAboutViewController(), about);
    EXPECT_EQ(root().seg().alpha(), 0);
    about->dismissSelf();
    run(1);
    EXPECT_EQ(nav().presentedViewController(), nullptr);
    EXPECT_EQ(KOVAboutViewController2::currentKOVAboutViewController(), nullptr);
    mainScreen_->dismissViewController(false);
  }
}

TEST_F(KOVSettingViewActionsTest, TheSegmentSwitchesFacesAndTheChoiceSurvives) {
  openFlow();
  plat::UISegmentedControl& seg = root().seg();
  // Two segments share the width, so three quarters across is the middle of the second and one
  // quarter across is the middle of the first.
  tapView(seg, {seg.bounds().width() * 0.75, seg.bounds().midY()});
  run(1);
  EXPECT_EQ(defaults().integerForKey(kSettingSelectedSegmentIndexKey), 1);
  EXPECT_EQ(root().viewAdvanced().alpha(), 1);
  EXPECT_EQ(root().viewPresets().alpha(), 0);

  mainScreen_->dismissViewController(false);
  openFlow();
  // Nothing was tapped since the flow was reopened, so the advanced face can only come from the
  // stored choice.
  EXPECT_EQ(root().viewAdvanced().alpha(), 1);
  // The flow was opened again, so the control is fetched from the new root page and the earlier
  // reference is not used any more.
  plat::UISegmentedControl& again = root().seg();
  tapView(again, {again.bounds().width() * 0.25, again.bounds().midY()});
  run(1);
  EXPECT_EQ(defaults().integerForKey(kSettingSelectedSegmentIndexKey), 0);
  EXPECT_EQ(root().viewPresets().alpha(), 1);
  EXPECT_EQ(root().viewAdvanced().alpha(), 0);
}

TEST_F(KOVSettingViewActionsTest, SwitchesTakeEffectAtOnceWithoutDone) {
  showAdvancedFace();
  settings().setShowFreq(true);
  settings().setShowCent(true);
  KOVAudioSessionUtils& audio = KOVAudioSessionUtils::sharedUtils();
  // The speaker choice lives in a shared object, so its value is kept here and put back at the
  // end.
  const bool speaker = audio.forceOutputToSpeaker();
  audio.setForceOutputToSpeaker(false);
  openFlow();
  struct Case {
    const char* what;
    plat::IndexPath row;
    std::function<bool()> value;
  };
  // Each value is read from where the app keeps it and not from the switch, so a switch that only
  // moved on screen would fail.
  const Case cases[] = {
      {"speaker", {KOVSettingView::kInputSection, 1}, [] { return KOVAudioSessionUtils::sharedUtils().forceOutputToSpeaker(); }},
      {"frequency", {KOVSettingView::kDisplaySection, 0}, [] { return defaults().boolForKey(kSettingsShowFreqKey); }},
      {"cents", {KOVSettingView::kDisplaySection, 1}, [] { return defaults().boolForKey(kSettingsShowCentKey); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool before = c.value();
    // Both expected values are worked out before the first tap. The speaker starts off, so it goes
    // on and then off, and each setting ends as it began.
    for (bool expected : {!before, before}) {
      // The switch is looked up again for each tap, in case the last one made the table build the
      // row anew.
      auto toggle = switchAt(c.row);
      ASSERT_NE(toggle, nullptr);
      tapView(*toggle);
      EXPECT_EQ(c.value(), expected);
      EXPECT_EQ(toggle->isOn(), expected);
      // The row stays where it is; no page opens.
      EXPECT_EQ(nav().topViewController(), &root());
    }
  }
  EXPECT_TRUE(posted.empty());
  audio.setForceOutputToSpeaker(speaker);
}

TEST_F(KOVSettingViewActionsTest, DisplaySwitchesMatchTheirReferencePicture) {
  showAdvancedFace();
  settings().setShowFreq(true);
  settings().setShowCent(true);
  // The picture shows the switches' positions, so all three are set before the flow opens and
  // don't depend on what an earlier test left.
  KOVAudioSessionUtils::sharedUtils().setForceOutputToSpeaker(true);
  openFlow();
  auto cents = switchAt({KOVSettingView::kDisplaySection, 1});
  ASSERT_NE(cents, nullptr);
  tapView(*cents);
  // Time runs on after the tap so that the switch has come to rest. The picture then has frequency
  // on and cents off.
  run(1);
  expectMatchesReference(plat::renderView(*window_, 2.0), "settings-display-switches");
}

}  // namespace
