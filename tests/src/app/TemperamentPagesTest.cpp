// The temperament page and the editor of own temperaments, used as a user
// would: taps on rows and bar buttons, keys typed into the focused field,
// the alert answered; then the table file, the stored choice and the
// tuner's reading.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/KOVSettings.h"
#include "app/PListUtils.h"
#include "app/settings/KOVAddTempViewController.h"
#include "app/settings/KOVPresetView.h"
#include "app/settings/KOVSettingView.h"
#include "app/settings/KOVTempSelView.h"
#include "app/settings/KOVTempTableViewCell.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "foundation/SystemLog.h"
#include "graphics/Image.h"
#include "support/SettingsFlow.h"
#include "tuner/FFTListener.h"
#include "ui/Alert.h"
#include "ui/Keyboard.h"
#include "ui/UINavigationController.h"
#include "ui/ViewRenderer.h"

namespace {

class TemperamentPagesTest : public SettingsFlowTest {
 protected:
  // The user's group as the file holds it: `names`, record i with i + 1
  // cents on every note.
  void ownTemperaments(const std::vector<std::string>& names) {
    plat::Value table = plat::readPropertyList((bundle_ / "TemperamentTable.plist").string());
    plat::Value::Array own;
    for (size_t i = 0; i < names.size(); ++i) {
      plat::Value record;
      record.set("Name", names[i]);
      record.set("Temp", plat::Value::Array(12, plat::Value(double(i + 1))));
      own.push_back(std::move(record));
    }
    plat::Value groups = table["Temperament"];
    groups.mutableArray()[0] = plat::Value(std::move(own));
    table.set("Temperament", std::move(groups));
    std::filesystem::create_directories(documentsTable().parent_path());
    ASSERT_TRUE(plat::writePropertyList(documentsTable().string(), table));
    PListUtils::sharedUtils().loadTemperament();
  }
  plat::Value fileGroup() const { return plat::readPropertyList(documentsTable().string())["Temperament"][0]; }
  // A directory where the file should be: every rewrite fails.
  void blockTheFile() {
    std::filesystem::remove(documentsTable());
    std::filesystem::create_directories(documentsTable());
  }

  // Settings → advanced face → the temperament row.
  KOVTempSelView& openPage() {
    showAdvancedFace();
    openFlow();
    tapRow(root().settingTable(), {1, 1});
    run(1);
    auto* page = dynamic_cast<KOVTempSelView*>(nav().topViewController());
    if (page == nullptr) std::abort();  // the row opens no page: the test cannot go on
    window_->layoutIfNeeded();
    return *page;
  }
  void tapLeft() { tapBar(nav().navigationBar().leftButton()); }
  void tapRight() { tapBar(nav().navigationBar().rightButton()); }
  void tapBar(plat::UIBarButton* button) {
    ASSERT_NE(button, nullptr);
    tapView(*button);
    run(1);
    window_->layoutIfNeeded();
  }
  std::string rightTitle() {
    plat::UIBarButton* b = nav().navigationBar().rightButton();
    return b ? b->title() : "";
  }
  std::string leftTitle() {
    plat::UIBarButton* b = nav().navigationBar().leftButton();
    return b ? b->title() : "";
  }
  // A finger on a row's delete mark: it only asks.
  void tapDeleteMark(plat::UITableView& table, plat::IndexPath path) {
    auto c = cell(table, path);
    ASSERT_NE(c, nullptr);
    tapView(*c, {20, c->bounds().midY()});
    run(1);
  }
  // The delete mark, then the Delete button it reveals.
  void deleteRow(plat::UITableView& table, plat::IndexPath path) {
    tapDeleteMark(table, path);
    auto c = cell(table, path);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->deleteConfirmationButton(), nullptr);
    tapView(*c->deleteConfirmationButton());
    run(1);
  }
  KOVAddTempViewController* editor() { return dynamic_cast<KOVAddTempViewController*>(nav().topViewController()); }
  plat::UITextField& field(KOVAddTempViewController& page, plat::IndexPath path) {
    auto c = std::dynamic_pointer_cast<KOVTempTableViewCell>(cell(page.tempTable(), path));
    if (!c) std::abort();
    return c->tfValue();
  }
  // Taps a field and types each key ("\b" deletes); answers the alerts
  // that came up.
  std::vector<std::string> typeInto(KOVAddTempViewController& page, plat::IndexPath path,
                                    const std::vector<std::string>& keys) {
    run(1);                                    // the keyboard up and the table fitted above it
    plat::UITextField& f = field(page, path);  // scrolled into the table's sight, if need be
    tapView(f);
    EXPECT_TRUE(f.isFirstResponder());
    std::vector<std::string> alerts;
    for (const std::string& key : keys) {
      if (key == "\b") plat::Keyboard::deleteBackward();
      else plat::Keyboard::type(key);
    }
    for (auto& a : plat::AlertPresenter::current().visibleAlerts()) alerts.push_back(a->title() + ": " + a->message());
    while (plat::AlertPresenter::current().pressButton(0)) {
    }
    return alerts;
  }
  static std::vector<std::string> names(const plat::Value& group) {
    std::vector<std::string> out;
    for (const plat::Value& r : group.arrayValue()) out.push_back(r["Name"].stringValue());
    return out;
  }
};

}  // namespace

TEST_F(TemperamentPagesTest, SectionsShowTheOwnGroupOnlyWhenItHasRowsAndTapsStoreTheGroup) {
  struct Case {
    std::vector<std::string> own;
    int64_t sections;
    plat::IndexPath tap;
    plat::IndexPath stored;
  };
  const Case cases[] = {
      {{}, 4, {0, 0}, {1, 0}},  // the first section is the first built-in group
      {{}, 4, {1, 2}, {2, 2}},
      {{"Mine"}, 5, {0, 0}, {0, 0}},
      {{"A", "B", "C"}, 5, {0, 2}, {0, 2}},
      {{"A", "B", "C"}, 5, {2, 1}, {2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.own.size() << " own, tap " << c.tap.section << "," << c.tap.row);
    ownTemperaments(c.own);
    KOVTempSelView& page = openPage();
    plat::UITableView& t = page.table();
    EXPECT_EQ(page.from(), c.own.empty() ? 1 : 0);
    EXPECT_EQ(t.numberOfSections(), c.sections);
    EXPECT_EQ(rightTitle(), "Edit");
    tapRow(t, c.tap);
    EXPECT_EQ(settings().ipTemperament(), c.stored);
    EXPECT_EQ(cell(t, c.tap)->accessoryType(), plat::TableViewCellAccessory::Checkmark);
    EXPECT_FALSE(t.indexPathForSelectedRow());
    mainScreen_->dismissViewController(false);
    nav_.reset();
    run(1);
  }
}

TEST_F(TemperamentPagesTest, EditingOffersOnlyOwnRowsAndATapOnOneOpensItsEditor) {
  ownTemperaments({"A", "B", "C"});
  KOVTempSelView& page = openPage();
  plat::UITableView& t = page.table();
  tapRight();  // Edit
  EXPECT_TRUE(t.isEditing());
  EXPECT_EQ(leftTitle(), "Done");
  EXPECT_EQ(rightTitle(), "+");
  EXPECT_EQ(cell(t, {0, 1})->editingStyle(), plat::TableViewCellEditingStyle::Delete);
  EXPECT_EQ(cell(t, {0, 1})->editingAccessoryType(), plat::TableViewCellAccessory::DisclosureIndicator);
  EXPECT_EQ(cell(t, {1, 0})->editingStyle(), plat::TableViewCellEditingStyle::None);
  tapDeleteMark(t, {1, 0});  // a built-in row: nothing
  EXPECT_EQ(cell(t, {1, 0})->deleteConfirmationButton(), nullptr);
  // An own row's mark only asks; a tap elsewhere takes the question back.
  tapDeleteMark(t, {0, 1});
  EXPECT_NE(cell(t, {0, 1})->deleteConfirmationButton(), nullptr);
  EXPECT_EQ(fileGroup().size(), 3u);
  tapRow(t, {0, 0});  // an own row opens nothing while one asks
  EXPECT_EQ(cell(t, {0, 1})->deleteConfirmationButton(), nullptr);
  EXPECT_EQ(nav().topViewController(), &page);
  EXPECT_EQ(names(fileGroup()), (std::vector<std::string>{"A", "B", "C"}));
  tapRow(t, {1, 0});
  EXPECT_EQ(nav().topViewController(), &page);
  EXPECT_EQ(settings().ipTemperament(), (plat::IndexPath{1, 0}));

  tapRow(t, {0, 2});
  KOVAddTempViewController* opened = editor();
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->selectedIndex(), 2);
  EXPECT_EQ(field(*opened, {0, 0}).text(), "C");
  EXPECT_EQ(field(*opened, {1, 0}).text(), "3.0");
  back();
  // Back on the page: browsing again, with the list rebuilt.
  EXPECT_EQ(nav().topViewController(), &page);
  EXPECT_FALSE(t.isEditing());
  EXPECT_EQ(rightTitle(), "Edit");
  EXPECT_EQ(leftTitle(), "");
}

TEST_F(TemperamentPagesTest, DeletingTheLastOwnTemperamentDropsItsSectionAndStaysInEditing) {
  ownTemperaments({"Only"});
  KOVTempSelView& page = openPage();
  plat::UITableView& t = page.table();
  tapRight();
  deleteRow(t, {0, 0});
  window_->layoutIfNeeded();
  EXPECT_EQ(fileGroup().size(), 0u);
  EXPECT_TRUE(fileGroup().isArray());
  EXPECT_EQ(page.from(), 1);
  EXPECT_EQ(t.numberOfSections(), 4);
  EXPECT_TRUE(t.isEditing());
  EXPECT_EQ(leftTitle(), "Done");
  EXPECT_EQ(rightTitle(), "+");
  for (int64_t s = 0; s < t.numberOfSections(); ++s) {
    EXPECT_EQ(t.editingStyleForRow({s, 0}), plat::TableViewCellEditingStyle::None);
  }
}

TEST_F(TemperamentPagesTest, AFailedRewriteKeepsTheRow) {
  ownTemperaments({"A", "B"});
  KOVTempSelView& page = openPage();
  blockTheFile();
  tapRight();
  deleteRow(page.table(), {0, 0});
  EXPECT_EQ(page.table().numberOfRowsInSection(0), 2);
  EXPECT_EQ(names(PListUtils::getTemperaments()[0]), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(cell(page.table(), {0, 0})->textLabel().text(), "A");
}

// Deleting must not leave the tuner reckoning with a neighbour of the
// deleted temperament.
TEST_F(TemperamentPagesTest, DeletingMovesTheChoiceWithItsTemperament) {
  ownTemperaments({"A", "B", "C"});
  settings().setIpTemperament({0, 2});
  KOVTempSelView& page = openPage();
  tapRight();
  deleteRow(page.table(), {0, 0});  // before the chosen row
  EXPECT_EQ(settings().ipTemperament(), (plat::IndexPath{0, 1}));
  EXPECT_EQ(PListUtils::getTemperamentsName(), "C");
  EXPECT_EQ(tuning_.temperament()["Name"].stringValue(), "C");
  deleteRow(page.table(), {0, 1});  // the chosen row itself
  EXPECT_EQ(settings().ipTemperament(), (plat::IndexPath{1, 0}));
  EXPECT_EQ(tuning_.temperament()["Name"].stringValue(), "Equal Temperament");
  // A choice after the deleted row or among the built-in ones stays.
  settings().setIpTemperament({3, 1});
  deleteRow(page.table(), {0, 0});
  EXPECT_EQ(settings().ipTemperament(), (plat::IndexPath{3, 1}));
}

TEST_F(TemperamentPagesTest, CentFieldsTakeDigitsAndAnnounceValuesBeyondAHundred) {
  ownTemperaments({});
  openPage();
  tapRight();
  tapRight();  // +
  KOVAddTempViewController* page = editor();
  ASSERT_NE(page, nullptr);
  struct Case {
    std::vector<std::string> keys;
    float stored;
    std::string shown;  // after the alert, if any, was answered
    bool alert;
  };
  const Case cases[] = {
      {{"1", "5", "0"}, 100, "100.0", true},
      {{"-"}, 0, "-", false},
      {{"1", "2", ".", "3", "4"}, 12.34f, "12.34", false},
      {{"a", "b"}, 0, "", false},  // letters are refused
      {{"x", "7"}, 7, "7", false},
      {{"a5"}, 0, "a5", false},  // a paste holding a digit goes in, but reads as no number
      {{"-", "1", "0", "0"}, -100, "-100", false},
      {{"1", "0", "0"}, 100, "100", false},
      {{"-", "2", "0", "0"}, -100, "-100.0", true},
      {{".", "5"}, 0.5f, ".5", false},
  };
  int64_t row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << row);
    const std::vector<std::string> alerts = typeInto(*page, {1, row}, c.keys);
    EXPECT_FLOAT_EQ(page->temp().cent(int(row) + 1), c.stored);
    EXPECT_EQ(field(*page, {1, row}).text(), c.shown);
    if (c.alert) {
      EXPECT_EQ(alerts, (std::vector<std::string>{
                            "Warning: Cent value must be smaller than 100 and larger than -100"}));
    } else {
      EXPECT_TRUE(alerts.empty());
    }
    ++row;
  }
  // Deleting back to nothing stores 0; a row made again shows one decimal.
  plat::UITextField& f = field(*page, {1, 0});
  tapView(f);
  for (int i = 0; i < 5; ++i) plat::Keyboard::deleteBackward();
  EXPECT_EQ(page->temp().cent(1), 0);
  page->tempTable().reloadData();
  EXPECT_EQ(field(*page, {1, 2}).text(), "12.3");
  EXPECT_EQ(field(*page, {1, 0}).text(), "");
  EXPECT_EQ(field(*page, {1, 0}).placeholder(), "0.0");
}

TEST_F(TemperamentPagesTest, ReturnMovesDownTheRowsAndTheNameTakesTheFocus) {
  ownTemperaments({"A"});
  openPage();
  tapRight();
  tapRight();
  KOVAddTempViewController* page = editor();
  ASSERT_NE(page, nullptr);
  run(1);
  plat::UITextField& name = field(*page, {0, 0});
  EXPECT_TRUE(name.isFirstResponder());  // the keyboard opens on the name
  EXPECT_EQ(name.placeholder(), "Default");
  EXPECT_TRUE(plat::Keyboard::isVisible());
  // The table ends where the keyboard begins on screen (the page starts
  // under the bar).
  plat::UITableView& table = page->tempTable();
  const plat::CGRect keys = plat::Keyboard::view()->frame();
  EXPECT_EQ(table.convertRectToView(table.bounds(), window_.get()).maxY(), keys.minY());
  EXPECT_EQ(table.frame().height(), 480 - plat::UINavigationController::kBarHeight - 216);
  EXPECT_EQ(page->keyBoardHeight(), 216);

  // Next walks every row, each in sight above the keyboard when it has the
  // focus.
  for (int64_t row = 0; row < 12; ++row) {
    SCOPED_TRACE(testing::Message() << "row " << row);
    plat::Keyboard::pressReturn();
    window_->layoutIfNeeded();
    plat::UITextField* focused = plat::UITextField::focused();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->tag(), KOVAddTempViewController::kFirstCentTag + row);
    const plat::CGRect shown = table.convertRectToView(table.bounds(), window_.get());
    const plat::CGRect at = table.convertRectToView(table.rectForRowAtIndexPath({1, row}), window_.get());
    EXPECT_GE(at.minY(), shown.minY());
    EXPECT_LE(at.maxY(), shown.maxY());
    EXPECT_EQ(focused->returnKeyType(), row == 11 ? plat::ReturnKeyType::Done : plat::ReturnKeyType::Next);
    EXPECT_EQ(focused->keyboardType(), plat::KeyboardType::NumbersAndPunctuation);
  }
  plat::UITextField& last = field(*page, {1, 11});
  EXPECT_TRUE(last.isFirstResponder());
  plat::Keyboard::pressReturn();  // Done on the last row keeps the keyboard up
  run(1);
  EXPECT_TRUE(last.isFirstResponder());
  EXPECT_TRUE(plat::Keyboard::isVisible());

  // Scrolled back into sight, the name row takes the focus again.
  page->tempTable().setContentOffset({0, 0});
  page->tempTable().reloadData();
  window_->layoutIfNeeded();
  EXPECT_TRUE(field(*page, {0, 0}).isFirstResponder());

  last.resignFirstResponder();
  field(*page, {0, 0}).resignFirstResponder();
  run(1);
  EXPECT_FALSE(plat::Keyboard::isVisible());
  EXPECT_EQ(page->tempTable().frame().height(), page->tableHeight());
  EXPECT_EQ(page->tableHeight(), 480 - plat::UINavigationController::kBarHeight);
}

TEST_F(TemperamentPagesTest, SaveAppendsANewOneReplacesAnEditedOneAndStaysWhenTheWriteFails) {
  ownTemperaments({"A", "B"});
  KOVTempSelView& list = openPage();
  // A new one saved untouched.
  tapRight();
  tapRight();
  ASSERT_NE(editor(), nullptr);
  tapRight();  // Save
  EXPECT_EQ(nav().topViewController(), &list);
  ASSERT_EQ(fileGroup().size(), 3u);
  EXPECT_EQ(fileGroup()[2]["Name"].stringValue(), "Default");
  EXPECT_EQ(fileGroup()[2]["Temp"], plat::Value(plat::Value::Array(12, plat::Value(0.0))));
  EXPECT_EQ(cell(list.table(), {0, 2})->textLabel().text(), "Default");  // rebuilt on return

  // An edit of row 1, in place.
  tapRight();
  tapRow(list.table(), {0, 1});
  KOVAddTempViewController* page = editor();
  ASSERT_NE(page, nullptr);
  typeInto(*page, {0, 0}, {"2"});
  typeInto(*page, {1, 9}, {"\b", "\b", "\b", "-"});  // "2.0" cleared
  tapRight();
  EXPECT_EQ(names(fileGroup()), (std::vector<std::string>{"A", "B2", "Default"}));
  EXPECT_EQ(fileGroup()[1]["Temp"][9].realValue(), 0.0);
  EXPECT_EQ(fileGroup()[1]["Temp"][8].realValue(), 2.0);

  // A failed write: the page stays with its edits.
  tapRight();
  tapRow(list.table(), {0, 0});
  page = editor();
  ASSERT_NE(page, nullptr);
  typeInto(*page, {1, 3}, {"9"});
  blockTheFile();
  tapRight();
  EXPECT_EQ(editor(), page);
  EXPECT_FLOAT_EQ(page->temp().cent(4), 1.09f);  // "1.0" and a 9
}

// A name is one line of at most 64 characters, counted in code points and
// never cut between a letter and its marks: a paste longer than that (a
// log's lines, a line of letters, a letter with 200,000 marks) leaves what
// fits, as the field shows it, and a key past the bound is refused; Save
// stores the name so. A longer name stored before keeps its length while
// only offsets change, and is cut once its name is edited.
TEST_F(TemperamentPagesTest, TheNameKeepsOneLineOfSixtyFourCharacters) {
  std::string log, marks = "a";
  for (int i = 0; log.size() < 200000; ++i) log += "line " + std::to_string(100000 + i) + " of a pasted log\n";
  for (int i = 0; i < 200000; ++i) marks += "\u0301";
  const std::string x63(63, 'x');
  struct Case {
    const char* name;
    std::string paste, kept;
  };
  const Case cases[] = {
      {"a long line", std::string(100, 'x'), std::string(64, 'x')},
      {"a log", log, "line 100000 of a pasted log"},
      {"a cluster across the bound", x63 + "e\u0301yy", x63},
      {"characters of three bytes", std::string(62, 'x') + "\u20acyy", std::string(62, 'x') + "\u20acy"},
      {"a letter with its marks", marks, ""},
  };
  ownTemperaments({"A"});
  KOVTempSelView& list = openPage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tapRight();  // Edit
    tapRight();  // +
    KOVAddTempViewController* page = editor();
    ASSERT_NE(page, nullptr);
    typeInto(*page, {0, 0}, {c.paste});
    EXPECT_EQ(field(*page, {0, 0}).text(), c.kept);
    EXPECT_EQ(page->temp().title().value_or(""), c.kept);
    if (c.kept.size() == 64) {
      typeInto(*page, {0, 0}, {"z"});
      EXPECT_EQ(page->temp().title().value_or(""), c.kept);
    }
    tapRight();  // Save
    ASSERT_EQ(nav().topViewController(), &list);
    EXPECT_EQ(names(fileGroup()).back(), c.kept.empty() ? "Default" : c.kept);
  }

  const std::string stored(100000, 'n');
  ownTemperaments({stored});
  tapRight();
  tapRow(list.table(), {0, 0});
  KOVAddTempViewController* page = editor();
  ASSERT_NE(page, nullptr);
  typeInto(*page, {1, 0}, {"5"});
  tapRight();
  EXPECT_TRUE(names(fileGroup()) == std::vector<std::string>{stored}) << "the stored name changed";
  tapRight();
  tapRow(list.table(), {0, 0});
  page = editor();
  ASSERT_NE(page, nullptr);
  typeInto(*page, {0, 0}, {"\b"});
  tapRight();
  EXPECT_EQ(names(fileGroup()), std::vector<std::string>{std::string(64, 'n')});
}

TEST_F(TemperamentPagesTest, AnOwnTemperamentWithASharpAIsWhatTheTunerReadsAgainst) {
  ownTemperaments({});
  KOVTempSelView& list = openPage();
  tapRight();
  tapRight();
  KOVAddTempViewController* page = editor();
  ASSERT_NE(page, nullptr);
  typeInto(*page, {0, 0}, {"A", "+", "1", "0"});
  typeInto(*page, {1, 9}, {"1", "0"});  // A
  tapRight();
  ASSERT_EQ(nav().topViewController(), &list);
  tapRow(list.table(), {0, 0});
  EXPECT_EQ(settings().ipTemperament(), (plat::IndexPath{0, 0}));
  tapDone();

  // A 440 Hz sine through the real detector.
  FFTListener listener;
  KOVTunerUtils::ListenerDetector detector{listener};
  FixedMeter loud{-10, -10};
  KOVTunerUtils tuner(tuning_, detector, loud);
  detector.setIsListening(true);
  std::vector<int16_t> samples(512);
  size_t played = 0;
  for (int block = 0; block < 200; ++block) {
    for (size_t i = 0; i < samples.size(); ++i, ++played) {
      samples[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440.0 * double(played) / 44100.0));
    }
    AudioBufferList audio{};
    audio.mNumberBuffers = 1;
    audio.mBuffers[0] = {1, 1024, samples.data()};
    listener.processAudioData(512, &audio);
    if (block % 4 == 3) tuner.runLoop();
  }
  const TuningRST r = tuner.result();
  EXPECT_EQ(r.note, 9);
  EXPECT_NEAR(r.cent, -10, 0.5);
}

// A row whose offsets no tuner can use (here nan at C, written into the
// file by hand) stays in the list and chosen, but tunes in equal
// temperament, said in one line each time it becomes the tuning.
TEST_F(TemperamentPagesTest, ARowWithABadOffsetChosenInTheListTunesInEqualTemperamentAndSaysSo) {
  ownTemperaments({"Bad", "Good"});
  plat::Value table = plat::readPropertyList(documentsTable().string());
  plat::Value groups = table["Temperament"];
  plat::Value bad = groups[0][0];
  plat::Value::Array temp(12, plat::Value(0.0));
  temp[0] = plat::Value(std::nan(""));
  bad.set("Temp", plat::Value(std::move(temp)));
  plat::Value own = groups[0];
  own.mutableArray()[0] = bad;
  groups.mutableArray()[0] = own;
  table.set("Temperament", std::move(groups));
  ASSERT_TRUE(plat::writePropertyList(documentsTable().string(), table));
  PListUtils::sharedUtils().loadTemperament();

  std::vector<std::string> logged;
  const auto previous = plat::setSystemLogHandler([&](std::string_view line) { logged.emplace_back(line); });
  KOVTempSelView& page = openPage();
  const std::array<float, 12> equal{};
  const std::string said =
      "temperament \"Bad\" (My Temperaments, row 1) cannot be used: its offset for C is nan, not a number of cents "
      "from -100 to 100; tuning in equal temperament";
  tapRow(page.table(), {0, 0});
  EXPECT_EQ(settings().ipTemperament(), (plat::IndexPath{0, 0}));
  EXPECT_EQ(cell(page.table(), {0, 0})->textLabel().text(), "Bad");
  EXPECT_EQ(tuning_.temp(), equal);
  EXPECT_EQ(logged, std::vector<std::string>{said});
  settings().tellTuning();  // as Done hands the choice on again
  EXPECT_EQ(logged.size(), 1u);
  tapRow(page.table(), {0, 1});
  EXPECT_EQ(tuning_.temp()[0], 2.0f);
  tapRow(page.table(), {0, 0});
  EXPECT_EQ(tuning_.temp(), equal);
  EXPECT_EQ(logged, (std::vector<std::string>{said, said}));
  plat::setSystemLogHandler(previous);
}

// An own temperament of 200,000 characters chosen as the current one (a
// pasted log of short lines, one line without breaks) shows in one line
// wherever its name shows, within its row or the card, cut with an
// ellipsis: the presets card, the advanced face's row and the list's row,
// each label laying out no more than it shows; the main screen after Done
// likewise. TEMPERAMENT_LONG_NAME_PNG names where the pictures go, to look
// at.
TEST_F(TemperamentPagesTest, AChosenOwnTemperamentWithAPastedLogAsItsNameShowsInOneLineCut) {
  std::string log, line;
  for (int i = 0; log.size() < 200000; ++i) log += "line " + std::to_string(100000 + i) + " of a pasted log\n";
  while (line.size() < 200000) line += "tuning fork 440 Hz ";
  const char* png = std::getenv("TEMPERAMENT_LONG_NAME_PNG");
  auto oneLineCut = [](const plat::UILabel& label, const plat::UIView& within) {
    const std::string& shown = label.shownText();
    EXPECT_LT(shown.size(), 1024u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "\u2026");
    const plat::CGRect f = label.convertRectToView(label.bounds(), const_cast<plat::UIView*>(&within));
    EXPECT_GE(f.minX(), 0);
    EXPECT_LE(f.maxX(), within.bounds().width());
    EXPECT_LT(f.height(), 30);
  };
  for (const std::string* name : {&log, &line}) {
    SCOPED_TRACE(name == &log ? "a log" : "one line");
    const std::string picture = png ? std::string(png) + (name == &log ? "-log" : "-line") : std::string();
    ownTemperaments({*name});
    settings().setIpTemperament({0, 0});
    defaults().setInteger(0, kSettingSelectedSegmentIndexKey);  // the presets face
    openFlow();
    window_->layoutIfNeeded();
    auto card = std::dynamic_pointer_cast<KOVPresetView>(root().presetsTable().footerViewForSection(0));
    ASSERT_NE(card, nullptr);
    oneLineCut(static_cast<plat::UILabel&>(*card->innerView().subviews()[4]), *card);
    if (png) plat::renderView(*window_, 2.0).writePNG(picture + "-card.png");
    tapDone();
    if (png) plat::renderView(*window_, 2.0).writePNG(picture + "-main.png");

    KOVTempSelView& list = openPage();  // by way of the advanced face
    if (png) plat::renderView(*window_, 2.0).writePNG(picture + "-list.png");
    oneLineCut(cell(list.table(), {0, 0})->textLabel(), *cell(list.table(), {0, 0}));
    back();
    window_->layoutIfNeeded();
    oneLineCut(cell(root().settingTable(), {1, 1})->detailTextLabel(), *cell(root().settingTable(), {1, 1}));
    if (png) plat::renderView(*window_, 2.0).writePNG(picture + "-advanced.png");
    tapDone();
  }
}

TEST_F(TemperamentPagesTest, ThePageInEditingAndTheEditorWithItsKeyboardMatchTheirReferencePictures) {
  ownTemperaments({"Stretched A", "Organ 1780"});
  settings().setIpTemperament({0, 1});
  openPage();
  tapRight();
  run(1);
  expectMatchesReference(plat::renderView(*window_, 2.0), "temperament-page-editing");
  plat::UITableView& list = dynamic_cast<KOVTempSelView&>(*nav().topViewController()).table();
  tapDeleteMark(list, {0, 1});
  expectMatchesReference(plat::renderView(*window_, 2.0), "temperament-page-delete-button");
  tapRow(list, {1, 0});  // takes the question back

  tapRow(list, {0, 0});
  KOVAddTempViewController* page = editor();
  ASSERT_NE(page, nullptr);
  typeInto(*page, {1, 1}, {"\b", "\b", "\b", "-", "4", ".", "5"});
  page->tempTable().setContentOffset({0, 0});
  run(1);
  expectMatchesReference(plat::renderView(*window_, 2.0), "temperament-editor-keyboard");
}
