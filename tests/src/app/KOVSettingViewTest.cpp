// The settings screen in a headless window: its two faces, their texts, the
// floating segment control and the reloads on return and on route changes.

#include "app/settings/KOVSettingView.h"

#include <gtest/gtest.h>

#include "analytics/zephra/ZephraPageViewDelegate.h"
#include "app/KOVAudioSessionUtils.h"
#include "app/KOVSettings.h"
#include "app/settings/KOVPresetView.h"
#include "app/settings/KOVWaveSelView.h"
#include "audio/AudioSession.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "graphics/Image.h"
#include "support/SettingsFlow.h"
#include "ui/UINavigationController.h"
#include "ui/UISwitch.h"
#include "ui/ViewRenderer.h"

namespace {

using KOVSettingViewTest = SettingsFlowTest;

// With nothing stored, both faces exist at once and alpha alone decides which is seen: 1 for the
// chosen one, 0 for the other. The segment index has to agree with it.
TEST_F(KOVSettingViewTest, FirstStartShowsThePresetsFaceWithTheSegmentOverTheBar) {
  openFlow();
  KOVSettingView& page = root();
  EXPECT_EQ(page.viewPresets().alpha(), 1);
  EXPECT_EQ(page.viewAdvanced().alpha(), 0);
  EXPECT_EQ(page.seg().selectedSegmentIndex(), 0);
  // The control floats on the container's own view, over the bar's middle.
  EXPECT_EQ(page.seg().superview(), nav().view().get());
  EXPECT_EQ(page.seg().center().y, nav().navigationBar().frame().midY());
  EXPECT_FALSE(page.seg().isHidden());
  EXPECT_EQ(nav().navigationBar().barStyle(), plat::BarStyle::Default);
  ASSERT_NE(nav().navigationBar().rightButton(), nullptr);
  EXPECT_EQ(nav().navigationBar().rightButton()->title(), "Done");
  // The page is the bottom of the stack, so there is nothing to go back to; Done is the way out.
  EXPECT_EQ(nav().navigationBar().backButton(), nullptr);
  // The container has its pages counted: a page-view proxy is its delegate.
  EXPECT_NE(dynamic_cast<ZephraPageViewDelegateOld*>(nav().delegate().get()), nullptr);

  // A stored advanced face shows at the next opening.
  mainScreen_->dismissViewController(false);
  // The face has to be stored before openFlow, as the page picks it while opening. From here on
  // root() is called afresh, because the reference taken above belongs to the flow just dismissed.
  showAdvancedFace();
  openFlow();
  EXPECT_EQ(root().viewPresets().alpha(), 0);
  EXPECT_EQ(root().viewAdvanced().alpha(), 1);
  EXPECT_EQ(root().seg().selectedSegmentIndex(), 1);
}

// Checks the presets table when the settings equal no preset: section 0 keeps its card as a footer
// view under the Custom row, while section 1 has only a footer height and no view.
TEST_F(KOVSettingViewTest, NoMatchingPresetReadsCustomOverAShortCard) {
  settings().setA4(445);  // no preset has it
  openFlow();
  plat::UITableView& table = root().presetsTable();
  auto row = cell(table, {0, 0});
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->textLabel().text(), "Custom");
  EXPECT_EQ(row->detailTextLabel().text(), "");
  EXPECT_EQ(row->accessoryType(), plat::TableViewCellAccessory::DisclosureIndicator);
  EXPECT_EQ(table.rectForFooterInSection(0).height(), KOVSettingView::kCardHeight);
  EXPECT_NE(std::dynamic_pointer_cast<KOVPresetView>(table.footerViewForSection(0)), nullptr);
  EXPECT_EQ(table.rectForFooterInSection(1).height(), KOVSettingView::kFooterHeight);
  EXPECT_EQ(table.footerViewForSection(1), nullptr);
  EXPECT_EQ(cell(table, {1, 0})->textLabel().text(), "Instructions");
}

TEST_F(KOVSettingViewTest, APromotedPresetMakesRoomForItsBox) {
  plat::Value presets = PListUtils::sharedUtils().presetsData();
  // Takes the first preset with all its values and changes only the tag, so whatever settings
  // matched it before still match. It then becomes the only preset in the table.
  plat::Value standard = presets["Presets"][0];
  standard.set("tag", 1);
  setBundleTable("PresetsTable", plat::Value::Dictionary{{"Presets", plat::Value::Array{standard}}});
  // The presets were already loaded by the read above, so the replaced table has to be loaded
  // again before the page compares the settings with it.
  reload();
  settings().setNeedleDamper(1);  // now the settings equal the preset
  openFlow();
  EXPECT_EQ(root().getHeightOfSectionPreset(), KOVSettingView::kPromotedPortraitPhoneHeight);
  // 480 wide by 276 high is wider than tall. The page is not reopened, so the height must be
  // worked out from the view's present frame at each call.
  root().view()->setFrame({0, 0, 480, 276});  // a phone turned on its side
  EXPECT_EQ(root().getHeightOfSectionPreset(), KOVSettingView::kPromotedCardHeight);
}

TEST_F(KOVSettingViewTest, AdvancedRowsShowEachSettingAsDetail) {
  struct Case {
    const char* what;
    // Run just before the row is read, so each case stores its own value first.
    std::function<void()> set;
    plat::IndexPath row;
    std::string detail;
  };
  KOVSettings& s = settings();
  // Covers values inside and outside each range. Transposition counts semitones from C, so -2
  // gives A♯, while 20 gives an empty text. Damping above 2 still reads High, but a wave form
  // outside the table reads as empty.
  const Case cases[] = {
      {"tile set", [&] { s.setIpTiles({1, 1}); }, {0, 0}, "FFT Spectrum"},
      {"concert pitch", [&] { s.setA4(442); }, {1, 0}, "442.0"},
      {"temperament", [&] { s.setIpTemperament({2, 0}); }, {1, 1},
       PListUtils::getTemperamentAtIndex({2, 0})["Name"].stringValue()},
      {"transposition", [&] { s.setTranspose(-2); }, {1, 2}, "A♯"},
      {"transposition beyond the pages' range", [&] { s.setTranspose(20); }, {1, 2}, ""},
      {"notation", [&] { s.setIpNotation({2, 0}); }, {2, 0}, "German"},
      {"damping 0", [&] { s.setNeedleDamper(0); }, {2, 1}, "Low"},
      {"damping 1", [&] { s.setNeedleDamper(1); }, {2, 1}, "Median"},
      {"damping 2", [&] { s.setNeedleDamper(2); }, {2, 1}, "High"},
      {"damping 7", [&] { s.setNeedleDamper(7); }, {2, 1}, "High"},
      {"wave 3", [&] { s.setWaveForm(3); }, {3, 0}, "Sawtooth"},
      {"wave 5, beyond the table", [&] { s.setWaveForm(5); }, {3, 0}, ""},
      {"wave -1", [&] { s.setWaveForm(-1); }, {3, 0}, ""},
      {"information rows", [] {}, {5, 1}, ""},
  };
  // Settings are not put back between cases, so what one case stores is still there for the next
  // and for the cells checked after the loop. No window is open yet: detailText needs only the
  // stored settings.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.set();
    EXPECT_EQ(KOVSettingView::detailText(c.row), c.detail);
  }
  // The cells carry them, with a disclosure mark, and the speaker row a switch.
  showAdvancedFace();
  // Set before the page opens, so that the switch is already on when its cell is first made.
  KOVAudioSessionUtils::sharedUtils().setForceOutputToSpeaker(true);
  openFlow();
  plat::UITableView& table = root().settingTable();
  auto waveRow = cell(table, {3, 0});
  ASSERT_NE(waveRow, nullptr);
  EXPECT_EQ(waveRow->textLabel().text(), "Reference Tone");
  // The last wave case in the loop left -1 stored, which names no wave form, so the detail is
  // empty here too.
  EXPECT_EQ(waveRow->detailTextLabel().text(), "");
  EXPECT_EQ(waveRow->accessoryType(), plat::TableViewCellAccessory::DisclosureIndicator);
  auto speaker = cell(table, {4, 1});
  ASSERT_NE(speaker, nullptr);
  // The cast gives null both for a missing accessory view and for one of another kind, so the
  // check below covers both.
  auto toggle = std::dynamic_pointer_cast<plat::UISwitch>(speaker->accessoryView());
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(toggle->isOn());
  EXPECT_EQ(cell(table, {4, 0})->accessoryView(), nullptr);
}

TEST_F(KOVSettingViewTest, ReturningFromAPageShowsTheNewValue) {
  showAdvancedFace();
  openFlow();
  EXPECT_EQ(cell(root().settingTable(), {3, 0})->detailTextLabel().text(), "Sine");
  EXPECT_TRUE(root().seg().isHidden() == false);

  auto wave = push(std::make_shared<KOVWaveSelView>());
  // The control fades out while a page is on top.
  EXPECT_TRUE(root().seg().isHidden());
  ASSERT_NE(nav().navigationBar().backButton(), nullptr);
  EXPECT_EQ(nav().navigationBar().title(), "Wave Form");
  // Row 2 stores wave form 2, which the settings row later reads as Triangle. The value is checked
  // before going back, so the tap itself must have stored it.
  tapRow(wave->table(), {0, 2});
  EXPECT_EQ(defaults().integerForKey(kSettingsWaveKey), 2);
  back();
  // Compares addresses: the same page object comes back on top, so its row has to be refreshed
  // rather than built with a new page.
  EXPECT_EQ(nav().topViewController(), &root());
  EXPECT_EQ(cell(root().settingTable(), {3, 0})->detailTextLabel().text(), "Triangle");
  EXPECT_FALSE(root().seg().isHidden());
}

// Another program on the same home stores A4 445 while the screen is open
// (its own defaults object on the same file): the page shows it once it is
// shown again.
TEST_F(KOVSettingViewTest, AnotherProgramsConcertPitchShowsWhenThePageIsShownAgain) {
  settings().setA4(440);
  showAdvancedFace();
  openFlow();
  EXPECT_EQ(cell(root().settingTable(), {1, 0})->detailTextLabel().text(), "440.0");
  // A temporary defaults object writes to the same file, going round this program's own settings
  // object and its setters.
  plat::UserDefaults(defaults().path()).setFloat(445.0f, kSettingsA4Key);
  // Pushing any page and coming back is enough to show the settings page again; nothing here asks
  // its table to reload.
  push(std::make_shared<KOVWaveSelView>());
  back();
  EXPECT_EQ(cell(root().settingTable(), {1, 0})->detailTextLabel().text(), "445.0");
}

TEST_F(KOVSettingViewTest, TheInputRowFollowsARouteChange) {
  showAdvancedFace();
  plat::AudioSession& session = plat::AudioSession::shared();
  // The session is shared by the whole process, so its route is kept here and put back at the end.
  // A failing EXPECT does not end the test, so the last line is still reached.
  const plat::AudioSessionRoute before = session.currentRoute();
  openFlow();
  plat::AudioSessionRoute route{"HeadsetInOut", {{"HeadsetMicrophone", "Headset Microphone", 1}},
                                {{"Headphones", "Headphones", 2}}};
  session.changeRoute(route, plat::kAudioSessionRouteChangeReason_NewDeviceAvailable);
  // Posted by hand after the route has changed, since the row is to read the new route. The page
  // stays on screen throughout, with no push or return to refresh it.
  plat::NotificationCenter::defaultCenter().post(kEvAudioInputChanged);
  EXPECT_EQ(cell(root().settingTable(), {4, 0})->detailTextLabel().text(), "Headset Microphone");

  // This route has no inputs at all, so there is no name to show and the detail must become empty.
  session.changeRoute({"Speaker", {}, {{"Speaker", "Speaker", 2}}}, plat::kAudioSessionRouteChangeReason_OldDeviceUnavailable);
  plat::NotificationCenter::defaultCenter().post(kEvAudioInputChanged);
  EXPECT_EQ(cell(root().settingTable(), {4, 0})->detailTextLabel().text(), "");
  session.changeRoute(before, plat::kAudioSessionRouteChangeReason_Unknown);
}

TEST_F(KOVSettingViewTest, ShowTableFadesBetweenTheFaces) {
  openFlow();
  // The index is set first because showTable takes the face to show from the segment control.
  root().seg().setSelectedSegmentIndex(1);
  root().showTable(0.5);
  // Halfway through the 0.5 s fade the old face is already gone, while the new one is still
  // between 0 and 1: the two do not cross-fade evenly.
  run(0.25);
  EXPECT_EQ(root().viewPresets().presentationAlpha(), 0);
  EXPECT_GT(root().viewAdvanced().presentationAlpha(), 0);
  EXPECT_LT(root().viewAdvanced().presentationAlpha(), 1);
  // 0.25 + 0.3 = 0.55 s, just past the end of the fade.
  run(0.3);
  EXPECT_EQ(root().viewAdvanced().presentationAlpha(), 1);
  // The last subview lies in front, so the face shown is also the one that receives touches.
  EXPECT_EQ(root().view()->subviews().back().get(), &root().viewAdvanced());
}

TEST_F(KOVSettingViewTest, ContainerOrientationsFollowTheUsersLock) {
  KOVSettingNavView flow;
  using O = plat::InterfaceOrientation;
  struct Case {
    int64_t lock;
    unsigned mask;
    std::vector<O> single;
  };
  const unsigned all = plat::kOrientationMaskAllButUpsideDown | plat::orientationMask(O::PortraitUpsideDown);
  // Locks 2 and 1 narrow the choice to portrait or landscape; 0 and an unknown value such as 7
  // both admit all four orientations.
  for (const Case& c : {Case{2, plat::kOrientationMaskPortrait, {O::Portrait, O::PortraitUpsideDown}},
                        Case{1, plat::kOrientationMaskLandscape, {O::LandscapeLeft, O::LandscapeRight}},
                        Case{0, all, {O::Portrait, O::PortraitUpsideDown, O::LandscapeLeft, O::LandscapeRight}},
                        Case{7, all, {O::Portrait, O::PortraitUpsideDown, O::LandscapeLeft, O::LandscapeRight}}}) {
    // One container serves all cases, so it must read the lock anew at each call instead of
    // keeping it from its creation.
    defaults().setInteger(c.lock, kUserLockedOrientationKey);
    EXPECT_EQ(flow.supportedInterfaceOrientations(), c.mask) << c.lock;
    for (O o : {O::Portrait, O::PortraitUpsideDown, O::LandscapeLeft, O::LandscapeRight}) {
      const bool admitted = std::find(c.single.begin(), c.single.end(), o) != c.single.end();
      EXPECT_EQ(flow.shouldAutorotateToInterfaceOrientation(o), admitted) << c.lock << " " << int(o);
    }
  }
  // The loop leaves lock 7 stored, which admits everything in the container, yet the page itself
  // still refuses landscape: its answer does not follow the lock.
  KOVWaveSelView page;
  EXPECT_TRUE(page.shouldAutorotateToInterfaceOrientation(O::Portrait));
  EXPECT_FALSE(page.shouldAutorotateToInterfaceOrientation(O::LandscapeLeft));
}

TEST_F(KOVSettingViewTest, PresetsFaceMatchesItsReferencePicture) {
  openFlow();
  // Gives the opening time to settle, so that the picture does not catch a view in the middle of
  // an animation.
  run(1);
  expectMatchesReference(plat::renderView(*window_, 2.0), "settings-presets");
}

TEST_F(KOVSettingViewTest, AdvancedFaceMatchesItsReferencePicture) {
  // Stored before opening, as the face is chosen then; otherwise the presets face would be drawn.
  showAdvancedFace();
  openFlow();
  run(1);
  expectMatchesReference(plat::renderView(*window_, 2.0), "settings-advanced");
}

}  // namespace
