// The presets page and the preset card: applying a preset by a tap, the
// check marks, and what the card reads.

#include "app/settings/KOVPresetsViewController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/KOVSettings.h"
#include "app/settings/KOVPresetView.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "support/SettingsFlow.h"
#include "ui/UILabel.h"

namespace {

using KOVPresetsViewControllerTest = SettingsFlowTest;

// The card's value labels, top to bottom: the texts right of the centre.
std::vector<std::string> cardValues(KOVPresetView& card) {
  std::vector<std::string> out;
  // Captions end at the centre line and values start 20 points to its right, so a 300-point card
  // has them at 150 and 170. The centred heading starts left of the middle and drops out too.
  const double middle = card.innerView().bounds().midX();
  for (auto& v : card.innerView().subviews()) {
    auto* label = dynamic_cast<plat::UILabel*>(v.get());
    if (label && label->frame().minX() > middle) out.push_back(label->text());
  }
  return out;
}

std::string heading(KOVPresetView& card) {
  // The cast is unchecked and relies on the card adding its heading label before the other
  // subviews.
  return static_cast<plat::UILabel&>(*card.innerView().subviews().front()).text();
}

TEST_F(KOVPresetsViewControllerTest, ATappedPresetIsAppliedAndShowsOnTheRootPage) {
  settings().setIpTiles({1, 0});
  openFlow();
  // Both the tile set above and this filter size are fixed before the tap, so the checks after it
  // can show that a preset leaves them alone.
  const float filterFactor = tuner_->fftFilterSize();
  auto page = push(std::make_shared<KOVPresetsViewController>());
  EXPECT_EQ(nav().navigationBar().title(), "Preset");
  plat::UITableView& t = page->presetsTable();
  ASSERT_EQ(t.numberOfRowsInSection(0), 7);
  EXPECT_EQ(cell(t, {0, 2})->textLabel().text(), "Baroque");
  EXPECT_EQ(cell(t, {0, 2})->detailTextLabel().text(), "A4 415 Hz, Vallotti");

  tapRow(t, {0, 2});
  EXPECT_FLOAT_EQ(settings().a4(), 415);
  EXPECT_EQ(settings().needleDamper(), 2);
  EXPECT_EQ(PListUtils::getTemperamentsName(), "Vallotti");
  EXPECT_FLOAT_EQ(tuning_.a4(), 415);                       // the tuner follows the model
  EXPECT_EQ(settings().ipTiles(), (plat::IndexPath{1, 0}));  // never the tile set
  EXPECT_EQ(tuner_->fftFilterSize(), filterFactor);          // nor the detector's filters
  // The cells are asked for again after the tap, so these checks read the marks as the table now
  // gives them.
  EXPECT_EQ(cell(t, {0, 2})->accessoryType(), plat::TableViewCellAccessory::Checkmark);
  EXPECT_EQ(cell(t, {0, 0})->accessoryType(), plat::TableViewCellAccessory::None);

  // Clearing the log here leaves only what going back records, and the loop below shows that
  // leaving the page does not count as another selection.
  analytics_.clear();
  back();
  for (const std::string& e : events()) EXPECT_EQ(e.find("PresetsSelPage_Selected"), std::string::npos);
  plat::UITableView& face = root().presetsTable();
  EXPECT_EQ(cell(face, {0, 0})->textLabel().text(), "Baroque");
  EXPECT_EQ(cell(face, {0, 0})->detailTextLabel().text(), "A4 415 Hz, Vallotti");
  // The card is the footer of the root page's preset section, so it has to follow the tapped
  // preset along with the row above it.
  auto card = std::dynamic_pointer_cast<KOVPresetView>(face.footerViewForSection(0));
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(cardValues(*card), (std::vector<std::string>{"415.0", "Vallotti", "No transposition", "Hign", "Sine"}));
}

TEST_F(KOVPresetsViewControllerTest, EqualPresetsAreBothChecked) {
  plat::Value standard = PListUtils::sharedUtils().presetsData()["Presets"][0];
  plat::Value twin = standard;
  twin.set("title", "Twin");
  twin.set("tile", 4);  // the tile set takes no part
  setBundleTable("PresetsTable", plat::Value::Dictionary{{"Presets", plat::Value::Array{standard, twin}}});
  // The table in the bundle has just been replaced, and the reload has to come before openFlow()
  // so that the page is built from the two twins.
  reload();
  openFlow();
  auto page = push(std::make_shared<KOVPresetsViewController>());
  tapRow(page->presetsTable(), {0, 1});
  // Only row 1 was tapped, yet row 0 is checked too: the mark goes by the values in force, not by
  // the row touched. Title and tile set are the only differences between the two.
  for (int64_t row : {0, 1}) {
    EXPECT_EQ(cell(page->presetsTable(), {0, row})->accessoryType(), plat::TableViewCellAccessory::Checkmark) << row;
  }
}

TEST_F(KOVPresetsViewControllerTest, TheCardReadsTheSettingsAndShowsNothingBeyondTheTables) {
  struct Case {
    const char* what;
    float a4;
    int64_t trans, damper, wave;
    std::vector<std::string> values;
  };
  // Damper 2 and 1 have their own words and the others, here 9 and 0, read "Low". A transposition
  // of -2 reads "2 semitones down" and 6 reads "6 semitones up". For 20, -30, wave 7 and wave -1
  // the label stays but its text is empty, so the list still has five entries.
  const Case cases[] = {
      {"plain", 440, 0, 2, 0, {"440.0", "Equal Temperament", "No transposition", "Hign", "Sine"}},
      {"median", 442.5f, -2, 1, 3, {"442.5", "Equal Temperament", "2 semitones down", "Median", "Sawtooth"}},
      {"unknown damping reads low", 440, 6, 9, 1, {"440.0", "Equal Temperament", "6 semitones up", "Low", "Square"}},
      // What a downloaded preset may carry: no text, never a read past a table.
      {"beyond the tables", 440, 20, 0, 7, {"440.0", "Equal Temperament", "", "Low", ""}},
      {"below the tables", 440, -30, 0, -1, {"440.0", "Equal Temperament", "", "Low", ""}},
  };
  settings().setIpTemperament({1, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings().setA4(c.a4);
    // The number goes straight into the defaults under its key, so values such as 20 and -30 stand
    // there just as the card will find them.
    plat::UserDefaults::standardUserDefaults().setInteger(c.trans, kSettingsTranspositionKey);
    settings().setNeedleDamper(c.damper);
    settings().setWaveForm(c.wave);
    // The card is built anew for each case, after the settings are in place, since nothing here
    // tells an existing card to read them again.
    KOVPresetView card({0, 0, 320, 140});
    EXPECT_EQ(heading(card), "PRESET SETTINGS");
    EXPECT_EQ(cardValues(card), c.values);
  }
}

// A current temperament named by a long text (a pasted log, or one line of
// 200,000 characters) shows on the card in one line that ends 10 points
// inside the card's edge, cut there with an ellipsis, and the rows below
// keep their places.
TEST_F(KOVPresetsViewControllerTest, ALongTemperamentNameEndsAtTheCardsEdgeCutByItsLabel) {
  std::string log, line;
  // Each line is 28 characters, so the loop stops after 7143 of them and the number keeps six
  // digits. This text is full of line breaks, while the other one has none.
  for (int i = 0; log.size() < 200000; ++i) log += "line " + std::to_string(100000 + i) + " of a pasted log\n";
  while (line.size() < 200000) line += "tuning fork ";
  KOVPresetView plain({0, 0, 320, 140});
  // Index 0 is the heading, then captions and values alternate. Index 4 is therefore the second
  // row's value, the temperament name, here with a short text to measure against.
  const plat::UIView& shortRow = *plain.innerView().subviews()[4];
  for (const std::string* name : {&log, &line}) {
    plat::Value table = plat::readPropertyList((bundle_ / "TemperamentTable.plist").string());
    plat::Value record;
    record.set("Name", *name);
    record.set("Temp", plat::Value::Array(12, plat::Value(0.0)));
    plat::Value groups = table["Temperament"];
    // The first group is swapped for one that holds just the long-named record, so the path {0, 0}
    // names it. The changed groups must be put back into the table before it is written.
    groups.mutableArray()[0] = plat::Value(plat::Value::Array{record});
    table.set("Temperament", std::move(groups));
    std::filesystem::create_directories(documentsTable().parent_path());
    ASSERT_TRUE(plat::writePropertyList(documentsTable().string(), table));
    // The order matters: the file is written, then loaded, then the path is chosen, and only then
    // is the card built from it.
    PListUtils::sharedUtils().loadTemperament();
    settings().setIpTemperament({0, 0});
    KOVPresetView card({0, 0, 320, 140});
    const auto& labels = card.innerView().subviews();
    ASSERT_EQ(labels.size(), 11u);
    auto& value = static_cast<plat::UILabel&>(*labels[4]);
    // Comparing inside EXPECT_TRUE keeps a failure from printing 200,000 characters twice.
    EXPECT_TRUE(value.text() == *name);
    EXPECT_DOUBLE_EQ(value.frame().minX(), 180);
    EXPECT_DOUBLE_EQ(value.frame().maxX(), 310);
    EXPECT_EQ(value.frame().height(), shortRow.frame().height());
    EXPECT_EQ(labels[6]->frame().minY(), plain.innerView().subviews()[6]->frame().minY());
    const std::string& shown = value.shownText();
    EXPECT_LT(shown.size(), 1024u);
    // The ellipsis takes three bytes in UTF-8, so the last three bytes of the shown text are
    // compared.
    EXPECT_EQ(shown.substr(shown.size() - 3), "\u2026");
  }
}

TEST_F(KOVPresetsViewControllerTest, CardLabelsSitEitherSideOfTheCentreLine) {
  KOVPresetView card({0, 0, 300, 140});
  const auto& labels = card.innerView().subviews();
  // One heading and five pairs of caption and value make 11. The loop below reads labels[i + 1] up
  // to index 10, so the count has to be certain first.
  ASSERT_EQ(labels.size(), 11u);
  const plat::CGRect head = labels[0]->frame();
  EXPECT_DOUBLE_EQ(head.midX(), 150);
  EXPECT_DOUBLE_EQ(head.minY(), 18);  // y 20, less 2
  for (size_t i = 1; i < labels.size(); i += 2) {
    EXPECT_DOUBLE_EQ(labels[i]->frame().maxX(), 150) << i;      // caption
    EXPECT_DOUBLE_EQ(labels[i + 1]->frame().minX(), 170) << i;  // value
    EXPECT_EQ(labels[i]->frame().minY(), labels[i + 1]->frame().minY()) << i;
  }
  EXPECT_EQ(static_cast<plat::UILabel&>(*labels[1]).textColor(), KOVPresetView::kCaptionGrey);
  EXPECT_EQ(static_cast<plat::UILabel&>(*labels[2]).textColor(), KOVPresetView::kAccent);
}

}  // namespace
