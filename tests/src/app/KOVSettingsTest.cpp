#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "app/KOVSettings.h"
#include "app/KOVTunerReadings.h"
#include "app/PListUtils.h"
#include "app/settings/KOVTemperament.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PendingChanges.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "support/AppTest.h"
#include "sys/FileLock.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/HeldLock.h"
#include "tuner/KOVTempGenerator.h"
#include "tuner/KOVTunerSettings.h"

namespace {

plat::Value path(int64_t sec, int64_t row) {
  plat::Value v;
  v.set("sec", sec);
  v.set("row", row);
  return v;
}

// A temperament table whose groups hold 0, 1, 2, 5 and 5 records.
plat::Value temperamentTable() {
  plat::Value table;
  plat::Value::Array groups;
  for (int count : {0, 1, 2, 5, 5}) {
    plat::Value::Array group;
    for (int i = 0; i < count; ++i) {
      plat::Value record;
      record.set("Name", "T" + std::to_string(groups.size()) + "." + std::to_string(i));
      record.set("Temp", plat::Value::Array(12, plat::Value(0.0)));
      group.push_back(record);
    }
    groups.push_back(group);
    table.append(plat::Value("G" + std::to_string(groups.size() - 1)));
  }
  plat::Value result;
  result.set("Group", table);
  result.set("Temperament", groups);
  return result;
}

// The first values the main screen writes on a first start.
void writeFirstValues() {
  KOVSettings& s = KOVSettings::defaultSettings();
  defaults().setObject(path(0, 0), kSettingsTemperamentKey);
  defaults().setObject(path(0, 0), kSettingsTilesKey);
  defaults().setObject(path(0, 0), kSettingsNotationKey);
  s.setA4(440.0f);
  s.setTranspose(0);
  s.setWaveForm(0);
  s.setShowCent(true);
  s.setShowFreq(true);
  s.setManualMode(0);
  s.setNeedleDamper(1);
}

struct FakeTuner : KOVTunerReadings {
  float power = 0, variance = 0, threshold = 24;
  float averagePower() const override { return power; }
  float resultVariance() const override { return variance; }
  float resultVarianceThreshold() const override { return threshold; }
};

class KOVSettingsTest : public AppTest {};

}  // namespace

TEST_F(KOVSettingsTest, FirstStartMovesTheTemperamentChoiceIntoTheBuiltInGroupOnce) {
  writeFirstValues();
  KOVSettings& s = KOVSettings::defaultSettings();
  EXPECT_EQ(s.ipTemperament(), (plat::IndexPath{1, 0}));
  EXPECT_TRUE(defaults().boolForKey(kSettingsTemperamentShiftedKey));
  EXPECT_EQ(s.ipTemperament(), (plat::IndexPath{1, 0}));
  EXPECT_EQ(defaults().objectForKey(kSettingsTemperamentKey), path(1, 0));
  EXPECT_EQ(PListUtils::getTemperamentsName(), "Equal Temperament");
}

TEST_F(KOVSettingsTest, StoredTemperamentsAreShiftedOnceAndRepairedWhenOutsideTheTable) {
  std::filesystem::remove(documentsTable());  // the first load copied the repository's table
  setBundleTable("TemperamentTable", temperamentTable());
  reload();
  struct Case {
    plat::Value stored;
    bool shifted;  // kSettingsTemperamentShiftedKey already set
    plat::IndexPath want;
  } cases[] = {
      {path(2, 3), false, {3, 3}},                              // from a store before the user's group
      {path(2, 3), true, {1, 0}},                               // row 3 beyond group 2's two records
      {path(3, 4), true, {3, 4}},  {path(0, 0), true, {1, 0}},  // the user's group is empty
      {path(99, 0), true, {1, 0}},                              // no such group
      {path(-1, 0), true, {1, 0}}, {path(3, -1), true, {1, 0}}, {plat::Value(), true, {1, 0}},  // absent
  };
  for (const Case& c : cases) {
    defaults().setObject(c.stored, kSettingsTemperamentKey);
    defaults().setBool(c.shifted, kSettingsTemperamentShiftedKey);
    EXPECT_EQ(KOVSettings::defaultSettings().ipTemperament(), c.want)
        << "stored " << c.stored["sec"].integerValue() << "," << c.stored["row"].integerValue();
    EXPECT_EQ(defaults().objectForKey(kSettingsTemperamentKey), path(c.want.section, c.want.row));
    EXPECT_TRUE(defaults().boolForKey(kSettingsTemperamentShiftedKey));
  }
}

TEST_F(KOVSettingsTest, TilesAndNotationOutsideTheirTablesReadAsTheFirstEntry) {
  KOVSettings& s = KOVSettings::defaultSettings();
  struct Case {
    const char* key;
    plat::Value stored;
    plat::IndexPath want;
  } cases[] = {
      {kSettingsTilesKey, path(1, 99), {0, 0}},    {kSettingsTilesKey, path(7, 0), {0, 0}},
      {kSettingsTilesKey, path(-1, 2), {0, 0}},    {kSettingsTilesKey, path(1, 2), {1, 2}},
      {kSettingsNotationKey, path(1, 1), {1, 1}},  {kSettingsNotationKey, path(1, 5), {0, 0}},
      {kSettingsNotationKey, path(42, 0), {0, 0}},
  };
  for (const Case& c : cases) {
    defaults().setObject(c.stored, c.key);
    const plat::IndexPath got = std::string(c.key) == kSettingsTilesKey ? s.ipTiles() : s.ipNotation();
    EXPECT_EQ(got, c.want) << c.key << " " << c.stored["sec"].integerValue() << "," << c.stored["row"].integerValue();
    EXPECT_EQ(defaults().objectForKey(c.key), path(c.want.section, c.want.row));
  }
}

TEST_F(KOVSettingsTest, TileIndexCountsAcrossGroupsWithTheSizeOfTheFirst) {
  plat::Value tiles;
  tiles.set("Tiles",
            plat::Value::Array{plat::Value::Array{"a", "b", "c", "d"}, plat::Value::Array{"e", "f", "g", "h"}});
  setBundleTable("TuningTileTable", tiles);
  reload();
  KOVSettings& s = KOVSettings::defaultSettings();
  s.setTilesIndex(6);
  EXPECT_EQ(defaults().objectForKey(kSettingsTilesKey), path(1, 2));
  EXPECT_EQ(s.tilesIndex(), 6);

  // With the bundle's three tiles per group, tile 4 is the spectrum.
  std::filesystem::copy_file(std::filesystem::path(ZELVO_RESOURCES_DIR) / "TuningTileTable.plist",
                             bundle_ / "TuningTileTable.plist", std::filesystem::copy_options::overwrite_existing);
  reload();
  s.setTilesIndex(4);
  EXPECT_EQ(s.ipTiles(), (plat::IndexPath{1, 1}));
  EXPECT_EQ(PListUtils::getTilesAtIndex(s.ipTiles()).stringValue(), "FFT Spectrum");
}

TEST_F(KOVSettingsTest, AbsentAndOddlyStoredValues) {
  KOVSettings& s = KOVSettings::defaultSettings();
  EXPECT_EQ(s.currentNote(), 9);
  EXPECT_EQ(s.currentOct(), 4);
  EXPECT_EQ(s.a4(), 0.0f);
  EXPECT_FALSE(s.showFreq());
  EXPECT_EQ(s.ipTiles(), (plat::IndexPath{0, 0}));

  defaults().setFloat(1.9f, kSettingsNeedleDamperKey);  // an older control stored a float
  EXPECT_EQ(s.needleDamper(), 1);
  defaults().setObject(plat::Value("x"), kSettingsPlayNoteKey);
  EXPECT_EQ(s.currentNote(), 0);

  writeFirstValues();
  EXPECT_EQ(s.a4(), 440.0f);
  EXPECT_TRUE(s.showCent());
  EXPECT_EQ(s.needleDamper(), 1);
  s.setCurrentOct(0);
  EXPECT_EQ(s.currentOct(), 0);
}

TEST_F(KOVSettingsTest, ToneNoteSettersPostAfterTheValueIsStored) {
  KOVSettings& s = KOVSettings::defaultSettings();
  int seenNote = -1, seenOct = -1, posts = 0;
  auto& center = plat::NotificationCenter::defaultCenter();
  auto noteToken = center.addObserverForName(kEvPlayNoteChanged, nullptr, [&](const plat::Notification& n) {
    EXPECT_EQ(n.object, nullptr);
    seenNote = s.currentNote();
    ++posts;
  });
  auto octToken = center.addObserverForName(kEvPlayOctChanged, nullptr, [&](const plat::Notification&) {
    seenOct = s.currentOct();
    ++posts;
  });
  s.setCurrentNote(2);
  s.setCurrentOct(6);
  center.removeObserver(noteToken);
  center.removeObserver(octToken);
  EXPECT_EQ(seenNote, 2);
  EXPECT_EQ(seenOct, 6);
  EXPECT_EQ(posts, 2);
}

TEST_F(KOVSettingsTest, TunerPowerAndSteadinessComeFromTheTuner) {
  KOVSettings& s = KOVSettings::defaultSettings();
  EXPECT_EQ(s.tunerPower(), 24.0f);  // no tuner: silence
  FakeTuner tuner;
  tuner.power = -30.0f;
  tuner.variance = 10.0f;
  s.setTunerReadings(&tuner);
  EXPECT_EQ(s.tunerPower(), -6.0f);
  EXPECT_FALSE(s.smallerThanThread());  // the first update always shows
  s.setUpdateAwayls(false);
  EXPECT_TRUE(s.smallerThanThread());
  tuner.variance = 24.0f;
  EXPECT_FALSE(s.smallerThanThread());
  s.setTunerReadings(nullptr);
}

TEST_F(KOVSettingsTest, TunerSettingsHearTheStoredTuningAndEveryChange) {
  KOVSettings& s = KOVSettings::defaultSettings();
  KOVTempGenerator generator;
  KOVTunerSettings tuning(generator);

  // Nothing chosen yet (a stored A4 of 0): the tuner keeps 440 Hz.
  s.setTunerSettings(&tuning);
  EXPECT_EQ(tuning.a4(), 440.0f);
  EXPECT_EQ(tuning.temperament(), PListUtils::getTemperamentAtIndex({1, 0}));

  s.setA4(443.5f);
  s.setTranspose(3);
  s.setIpTemperament({2, 1});
  EXPECT_EQ(tuning.a4(), 443.5f);
  EXPECT_EQ(tuning.transposition(), 3);
  EXPECT_EQ(tuning.temperament(), PListUtils::getTemperamentAtIndex({2, 1}));
  s.setA4(0.0f);
  EXPECT_EQ(tuning.a4(), 443.5f);

  // Detached, the tuner settings keep what they were told last.
  s.setTunerSettings(nullptr);
  s.setA4(450.0f);
  EXPECT_EQ(tuning.a4(), 443.5f);

  // Attaching hands over what is stored.
  KOVTunerSettings fresh(generator);
  s.setTunerSettings(&fresh);
  EXPECT_EQ(fresh.a4(), 450.0f);
  EXPECT_EQ(fresh.transposition(), 3);
  EXPECT_EQ(fresh.temperament(), PListUtils::getTemperamentAtIndex({2, 1}));
  s.setTunerSettings(nullptr);
}

// Another program saved a temperament of its own and chose it: a run whose
// table predates that save reads the table again before judging the
// choice, and keeps it.
TEST_F(KOVSettingsTest, AChoiceOfATemperamentAnotherProgramSavedIsKept) {
  KOVSettings& s = KOVSettings::defaultSettings();
  defaults().setBool(true, kSettingsTemperamentShiftedKey);
  ASSERT_EQ(PListUtils::getTemperaments()[0].size(), 0u);
  // The other program's save and choice: the file and the settings change,
  // this run's loaded table does not.
  plat::Value table = plat::readPropertyList(documentsTable().string());
  plat::Value groups = table["Temperament"];
  plat::Value record;
  record.set("Name", "Theirs");
  record.set("Temp", plat::Value::Array(12, plat::Value(1.0)));
  groups.mutableArray()[0] = plat::Value::Array{record};
  table.set("Temperament", groups);
  ASSERT_TRUE(plat::writePropertyList(documentsTable().string(), table));
  plat::UserDefaults(defaults().path()).setObject(path(0, 0), kSettingsTemperamentKey);

  EXPECT_EQ(s.ipTemperament(), (plat::IndexPath{0, 0}));
  EXPECT_EQ(defaults().objectForKey(kSettingsTemperamentKey), path(0, 0));
  EXPECT_EQ(PListUtils::getTemperamentsName(), "Theirs");
}

// Two programs each save and choose an own temperament while a third keeps
// the table's lock: each sees its record at row 0, and the one that chose
// first writes its record first, so the table ends [first, last]. At the
// next start the choice reads the temperament the last chooser chose, and
// its position is stored so; a choice whose record is gone keeps its
// position.
TEST_F(KOVSettingsTest, AStoredChoiceNamesTheTemperamentChosenAfterTheTablesMerge) {
  defaults().setBool(true, kSettingsTemperamentShiftedKey);
  const std::string table = documentsTable().string();
  testsupport::HeldLock holder(table + ".lock", {.taking = "the third program holding the table's lock"});
  ASSERT_TRUE(holder.held());
  auto chooser = [](const char* name) {
    return [name](testsupport::ForkedChild& self) {
      KOVTemperament own;
      own.setTitle(name);
      own.setCent(2, 3.0f);
      if (!own.save(-1)) return 1;
      PListUtils::sharedUtils().loadTemperament();
      KOVSettings::defaultSettings().setIpTemperament({0, 0});
      if (PListUtils::getTemperamentsName() != name) return 2;
      self.say('c');
      if (!self.awaitGo()) return 1;
      return plat::writePendingChanges(std::chrono::steady_clock::now() + std::chrono::seconds(10)) ? 0 : 3;
    };
  };
  testsupport::ForkedChild first(chooser("Zed")), last(chooser("Alpha"));
  first.go();
  ASSERT_EQ(first.awaitWord("the first program choosing"), 'c');
  last.go();
  ASSERT_EQ(last.awaitWord("the last program choosing"), 'c');
  ASSERT_TRUE(holder.letGo());
  first.go();
  ASSERT_EQ(first.awaitExit(), 0);
  last.go();
  ASSERT_EQ(last.awaitExit(), 0);

  reload();
  const plat::Value own = PListUtils::getTemperaments()[0];
  ASSERT_EQ(own.size(), 2u);
  ASSERT_EQ(own[0]["Name"].stringValue(), "Zed");
  KOVSettings& s = KOVSettings::defaultSettings();
  EXPECT_EQ(s.ipTemperament(), (plat::IndexPath{0, 1}));
  EXPECT_EQ(PListUtils::getTemperamentsName(), "Alpha");
  EXPECT_EQ(plat::UserDefaults(defaults().path()).objectForKey(kSettingsTemperamentKey), path(0, 1));

  // The chosen record gone (another program edited it): the position holds.
  plat::Value file = plat::readPropertyList(table);
  plat::Value groups = file["Temperament"];
  groups.mutableArray()[0].mutableArray()[1].set("Name", "Beta");
  file.set("Temperament", groups);
  ASSERT_TRUE(plat::writePropertyList(table, file));
  EXPECT_EQ(s.ipTemperament(), (plat::IndexPath{0, 1}));
  EXPECT_EQ(PListUtils::getTemperamentsName(), "Beta");
}
