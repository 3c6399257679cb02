// The selection pages, pushed onto the settings flow and tapped as a user
// would: the stored value, the tuner's settings and filters, the check
// marks, the notices and the analytics events.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/KOVSettings.h"
#include "app/ViewController.h"
#include "app/settings/KOVDamperViewController.h"
#include "app/settings/KOVNotationView.h"
#include "app/settings/KOVTileCell.h"
#include "app/settings/KOVTileSettingView.h"
#include "app/settings/KOVTransSelView.h"
#include "app/settings/KOVTransTableViewCell.h"
#include "app/settings/KOVWaveSelView.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "support/SettingsFlow.h"

namespace {

using SettingsPagesTest = SettingsFlowTest;

// A row without a cell counts as unchecked.
bool checked(const std::shared_ptr<plat::UITableViewCell>& c) {
  return c && c->accessoryType() == plat::TableViewCellAccessory::Checkmark;
}

// Searching backwards from position 0 can match only at the start, so this is a starts-with test.
// An event with more text after the prefix is counted too.
size_t count(const std::vector<std::string>& v, const std::string& prefix) {
  return size_t(std::count_if(v.begin(), v.end(), [&](auto& e) { return e.rfind(prefix, 0) == 0; }));
}

TEST_F(SettingsPagesTest, WavePageStoresEveryTapAndReportsTheWaveWhenLeft) {
  openFlow();
  auto page = push(std::make_shared<KOVWaveSelView>());
  EXPECT_EQ(nav().navigationBar().title(), "Wave Form");
  plat::UITableView& t = page->table();
  ASSERT_EQ(t.numberOfRowsInSection(0), 4);
  EXPECT_TRUE(checked(cell(t, {0, 0})));
  EXPECT_EQ(cell(t, {0, 1})->textLabel().text(), "Square");
  EXPECT_FALSE(cell(t, {0, 1})->imageView().image().isNull());

  tapRow(t, {0, 3});
  // The row number is itself the stored value.
  EXPECT_EQ(defaults().integerForKey(kSettingsWaveKey), 3);
  EXPECT_TRUE(checked(cell(t, {0, 3})));
  EXPECT_FALSE(checked(cell(t, {0, 0})));
  EXPECT_FALSE(t.indexPathForSelectedRow());  // the tap deselects

  // The chosen row again: stored again (a value put in by hand is replaced).
  defaults().setDouble(3.0, kSettingsWaveKey);
  tapRow(t, {0, 3});
  // The double 3.0 and the integer 3 are equal as numbers, so only the type can prove that the
  // second tap wrote the value again.
  EXPECT_TRUE(defaults().objectForKey(kSettingsWaveKey).isInteger());
  EXPECT_TRUE(checked(cell(t, {0, 3})));

  // Events from opening the flow and from the taps are dropped, so the exact list below holds only
  // what leaving the page sends. Both taps on row 3 come out as one event, ahead of the settings
  // page's own.
  analytics_.clear();
  back();
  EXPECT_EQ(events(), (std::vector<std::string>{R"(WaveSelPage_Selected {"wave_name":"Sawtooth"})",
                                                 "SettingPage_Enter"}));
}

TEST_F(SettingsPagesTest, AnotherNotationIsStoredAndAnnouncedOnce) {
  int notices = 0;
  auto token = plat::NotificationCenter::defaultCenter().addObserverForName(
      kNoteStateChanged, nullptr, [&](const plat::Notification&) { ++notices; });
  openFlow();
  auto page = push(std::make_shared<KOVNotationView>());
  plat::UITableView& t = page->table();
  EXPECT_EQ(t.numberOfSections(), 3);
  auto sharps = cell(t, {0, 0});
  EXPECT_TRUE(checked(sharps));
  EXPECT_EQ(sharps->detailTextLabel().text(), "C/C♯/D/D♯/E/F/F♯/G/G♯/A/A♯/B");

  // Unlike the wave page, this page ignores a tap on the row already chosen, so observers are not
  // told of a change that did not happen.
  tapRow(t, {0, 0});  // the chosen one: nothing
  EXPECT_EQ(notices, 0);
  tapRow(t, {1, 1});
  EXPECT_EQ(notices, 1);
  // A notation is kept as section and row together, since the page spreads the choices over three
  // sections.
  EXPECT_EQ(settings().ipNotation(), (plat::IndexPath{1, 1}));
  EXPECT_TRUE(checked(cell(t, {1, 1})));
  tapRow(t, {1, 1});  // tapped twice: still one notice
  EXPECT_EQ(notices, 1);
  // The displays relabel from the tables, which follow the new notation.
  EXPECT_EQ(PListUtils::getTransString(6), "Do");

  analytics_.clear();
  back();
  EXPECT_EQ(count(events(), R"(NotationSelPage_Selected {"notation_name":"Fixed Do, Flats"})"), 1u);
  // The handler holds a reference to the local counter, so it must be taken off before the test
  // returns.
  plat::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(SettingsPagesTest, TileSetPageShowsPreviewsAndStoresTheSet) {
  // Stored before the page is made, so that the page comes up with this row checked.
  settings().setIpTiles({0, 1});
  openFlow();
  auto page = push(std::make_shared<KOVTileSettingView>());
  plat::UITableView& t = page->table();
  EXPECT_EQ(t.rectForRowAtIndexPath({1, 2}).height(), KOVTileCell::kHeight);
  auto coarse = std::dynamic_pointer_cast<KOVTileCell>(cell(t, {0, 1}));
  // The cast gives null for a cell of another type; stopping here keeps the lines below from using
  // it.
  ASSERT_NE(coarse, nullptr);
  EXPECT_EQ(coarse->tileName(), "Coarse");
  EXPECT_EQ(coarse->info(), "Arrows that tell whether to tune up or down.");
  EXPECT_FALSE(coarse->image().isNull());
  EXPECT_TRUE(checked(coarse));

  tapRow(t, {1, 2});
  EXPECT_EQ(settings().ipTiles(), (plat::IndexPath{1, 2}));
  EXPECT_TRUE(checked(cell(t, {1, 2})));
  EXPECT_FALSE(checked(cell(t, {0, 1})));
  // A second tap on the chosen set must leave it chosen and not toggle it off.
  tapRow(t, {1, 2});
  EXPECT_EQ(settings().ipTiles(), (plat::IndexPath{1, 2}));

  analytics_.clear();
  back();
  EXPECT_EQ(count(events(), R"(TileSettingPage_Selected {"tile_name":"Spectrogram"})"), 1u);
}

TEST_F(SettingsPagesTest, TranspositionRowsRunFromSixDownAndRetune) {
  openFlow();
  auto page = push(std::make_shared<KOVTransSelView>());
  plat::UITableView& t = page->table();
  // Row r stands for a transposition of r - 6 semitones: row 0 is -6, row 6 is 0 and row 12 is 6.
  // The two end rows are an octave apart and so share the title F♯.
  ASSERT_EQ(t.numberOfRowsInSection(0), 13);
  struct Case {
    int64_t row;
    std::string title, value;
    bool chosen;
  };
  // The cases take both ends, the untransposed middle and its neighbour. Only row 6 is chosen, as
  // nothing has been transposed yet.
  for (const Case& c : {Case{0, "F♯", "-6", false}, Case{5, "B", "-1", false}, Case{6, "C", "0", true},
                        Case{12, "F♯", "6", false}}) {
    auto row = std::dynamic_pointer_cast<KOVTransTableViewCell>(cell(t, {0, c.row}));
    ASSERT_NE(row, nullptr) << c.row;
    EXPECT_EQ(row->lblTitle().text(), c.title) << c.row;
    EXPECT_EQ(row->lblValue().text(), c.value) << c.row;
    EXPECT_EQ(row->isChosen(), c.chosen) << c.row;
    EXPECT_EQ(row->imgCheck().isHidden(), !c.chosen) << c.row;
  }

  tapRow(t, {0, 0});
  EXPECT_EQ(settings().transpose(), -6);
  EXPECT_EQ(tuning_.transposition(), -6);  // the tuner reckons with it at once
  EXPECT_TRUE(std::dynamic_pointer_cast<KOVTransTableViewCell>(cell(t, {0, 0}))->isChosen());

  // Tapping the chosen row stores it again, which brings a tuner that
  // drifted back in step.
  tuning_.setTransposition(3);
  tapRow(t, {0, 0});
  // The setting was -6 already, so the tuner gets back from 3 only if the tap passes the value on
  // even when it is unchanged.
  EXPECT_EQ(tuning_.transposition(), -6);

  analytics_.clear();
  back();
  // The event carries the number, which tells -6 from 6 where the title F♯ would not.
  EXPECT_EQ(count(events(), R"(TransSelPage_Selected {"trans":-6})"), 1u);
}

TEST_F(SettingsPagesTest, DampingSetsTheFiltersBeforeStoringTheStep) {
  settings().setNeedleDamper(1);
  openFlow();
  // Cleared before the page is pushed, so that the page's own enter event is among those counted
  // at the end.
  analytics_.clear();
  auto page = push(std::make_shared<KOVDamperViewController>(*tuner_));
  EXPECT_EQ(nav().navigationBar().title(), "Needle Damping");
  plat::UISegmentedControl& sg = page->sg();
  EXPECT_EQ(sg.selectedSegmentIndex(), 1);
  EXPECT_FALSE(page->textfield().text().empty());

  struct Case {
    int64_t segment;
    float linear, median;
  };
  // Segment 1 is selected at the start, so in the order 0, 2, 1 each tap lands on a segment that
  // is not yet selected.
  for (const Case& c : {Case{0, 12, 18}, Case{2, 40, 60}, Case{1, 20, 30}}) {
    const plat::CGRect b = sg.bounds();
    // The middle of one of three equal segments: for segment 2 this is 2.5 / 3, or five sixths of
    // the width.
    tapView(sg, {b.width() * (double(c.segment) + 0.5) / 3, b.midY()});
    EXPECT_EQ(detector_.linear, c.linear) << c.segment;
    EXPECT_EQ(detector_.median, c.median) << c.segment;
    EXPECT_EQ(settings().needleDamper(), c.segment);
  }
  // A segment beyond the three: the middle filters, the index kept as is.
  detector_.linear = detector_.median = 0;
  // No tap can reach a sixth segment, so the index is set and the handler called by hand. The last
  // case left the same 20 and 30 in the detector, which is why both were zeroed first.
  sg.setSelectedSegmentIndex(5);
  page->selectDamper(sg);
  EXPECT_EQ(tuner_->fftFilterSize(), 0.5f);
  EXPECT_EQ(detector_.linear, 20);
  EXPECT_EQ(detector_.median, 30);
  EXPECT_EQ(defaults().integerForKey(kSettingsNeedleDamperKey), 5);

  back();
  const auto seen = events();
  EXPECT_EQ(count(seen, "DamperPage_Enter"), 1u);
  // The page reports no selection on leaving, although the step was changed several times.
  EXPECT_EQ(count(seen, "DamperPage_Selected"), 0u);
}

}  // namespace
