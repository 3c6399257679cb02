/*
 * Checks how a preset record becomes a MusicalData, how selecting one writes the shared settings,
 * and which list of presets is in force. The helpers build a record, wrap records under "Presets"
 * and give the path in the caches where a downloaded list lies. A list written there takes effect
 * only after reload() or a posted file update, so each test writes first and then triggers one of
 * the two.
 */
#include "app/KOVSettings.h"
#include "app/KOVZELDownloadFileManager.h"
#include "app/MusicalData.h"
#include "app/PListUtils.h"
#include "foundation/Home.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "services/KOVFileUpdate.h"
#include "support/AppTest.h"

namespace {

// Leaves out tempSec and tempRow, so the temperament's position can come only from a lookup of its
// name.
plat::Value presetDict(const char* title, const char* temperament, double a4) {
  plat::Value d;
  d.set("title", title);
  d.set("temperaments", temperament);
  d.set("a4", a4);
  d.set("trans", 0);
  d.set("wave", 1);
  d.set("needle", 2);
  return d;
}

plat::Value presetFile(plat::Value::Array presets) {
  plat::Value file;
  file.set("Presets", std::move(presets));
  return file;
}

// Also creates the config directory, so that a test can write to the returned path at once.
std::string downloadedPresets() {
  std::filesystem::create_directories(plat::cachesDirectory() + "/config");
  return plat::cachesDirectory() + "/config/Presets.plist";
}

// Only the file name varies between calls, so a different outcome is due to it alone.
void postFileUpdate(const char* fileName) {
  plat::Value info;
  info.set("ManagerName", "config");
  info.set(KOVApplicationFileNameKey, fileName);
  plat::NotificationCenter::defaultCenter().post(KOVApplicationFileDidUpdateNotification, nullptr, info);
}

class MusicalDataTest : public AppTest {};

}  // namespace

TEST_F(MusicalDataTest, APresetFindsItsTemperamentByName) {
  MusicalData vallotti(presetDict("Baroque", "Vallotti", 415));
  EXPECT_EQ(vallotti.title(), "Baroque");
  EXPECT_EQ(vallotti.tempSec(), 3);
  EXPECT_EQ(vallotti.tempRow(), 2);
  EXPECT_EQ(vallotti.a4(), 415.0f);
  EXPECT_EQ(vallotti.wave(), 1);

  // An unknown name keeps what the record had: 0 and 0, or what it gives.
  MusicalData unknown(presetDict("X", "No Such Temperament", 440));
  EXPECT_EQ(unknown.tempSec(), 0);
  EXPECT_EQ(unknown.tempRow(), 0);
  plat::Value d = presetDict("Y", "No Such Temperament", 440);
  // 2 and 1 differ from the default 0 and 0, which shows that they come from the record.
  d.set("tempSec", 2);
  d.set("tempRow", 1);
  MusicalData given(d);
  EXPECT_EQ(given.tempSec(), 2);
  EXPECT_EQ(given.tempRow(), 1);

  // A key that names no property is skipped, the rest still applies.
  d.set("colour", "red");
  EXPECT_EQ(MusicalData(d).title(), "Y");
}

TEST_F(MusicalDataTest, SelectingAPresetWritesTheSettingsItIsComparedWith) {
  KOVSettings& s = KOVSettings::defaultSettings();
  plat::UserDefaults::standardUserDefaults().setBool(true, kSettingsTemperamentShiftedKey);
  // Together these settings match the preset "Standard"; {1, 0} is Equal Temperament.
  s.setIpTemperament({1, 0});
  s.setA4(440.0f);
  s.setNeedleDamper(1);
  EXPECT_EQ(MusicalData::getSelectedPreset()->title(), "Standard");

  std::vector<MusicalData> presets = MusicalData::getPresets();
  const MusicalData& baroque = presets[2];
  ASSERT_EQ(baroque.title(), "Baroque");
  EXPECT_FALSE(baroque.isSelected());
  // Set before the selection, so that the check below can tell whether selecting left it alone.
  s.setTilesIndex(3);
  baroque.setSelected();
  EXPECT_TRUE(baroque.isSelected());
  EXPECT_EQ(s.a4(), 415.0f);
  EXPECT_EQ(PListUtils::getTemperamentsName(), "Vallotti");
  EXPECT_EQ(s.tilesIndex(), 3);  // the tile is not the preset's business
  EXPECT_EQ(MusicalData::getSelectedPreset()->title(), "Baroque");

  // Only 0.5 away from the preset's 415, yet no preset counts as selected and the result is empty.
  s.setA4(415.5f);  // exact comparison
  EXPECT_FALSE(MusicalData::getSelectedPreset());
}

TEST_F(MusicalDataTest, DownloadedPresetsReplaceTheBundlesWhenTheyHoldPresets) {
  // Counted while no downloaded file exists, so this is the size of the bundle's own list.
  const size_t bundled = MusicalData::getPresets().size();
  ASSERT_TRUE(plat::writePropertyList(downloadedPresets(), presetFile({presetDict("Remote", "Vallotti", 430)})));
  reload();
  ASSERT_EQ(MusicalData::getPresets().size(), 1u);
  EXPECT_EQ(MusicalData::getPresets()[0].title(), "Remote");

  // A readable file without "Presets" overwrites the one above; the bundle's list must return and
  // "Remote" must go.
  plat::Value noPresets;
  noPresets.set("Other", 1);
  ASSERT_TRUE(plat::writePropertyList(downloadedPresets(), noPresets));
  reload();
  EXPECT_EQ(MusicalData::getPresets().size(), bundled);
}

TEST_F(MusicalDataTest, AFileUpdateReloadsOnlyThePresetFile) {
  // Called for its effect: a notification reaches only observers that exist when it is posted.
  KOVZELDownloadFileManager::defaultManager();
  const size_t bundled = MusicalData::getPresets().size();
  ASSERT_TRUE(plat::writePropertyList(downloadedPresets(), presetFile({presetDict("New", "Vallotti", 430)})));

  // The new list is already on disk, so a reload for the wrong file name would show as a size of
  // 1.
  postFileUpdate("ShareTxt.plist");
  EXPECT_EQ(MusicalData::getPresets().size(), bundled);

  postFileUpdate("Presets.plist");
  ASSERT_EQ(MusicalData::getPresets().size(), 1u);
  EXPECT_EQ(MusicalData::getPresets()[0].title(), "New");

  writeFile(downloadedPresets(), "not a plist");  // an unreadable file changes nothing
  postFileUpdate("Presets.plist");
  EXPECT_EQ(MusicalData::getPresets()[0].title(), "New");

  plat::Value noPresets;
  noPresets.set("Other", 1);  // no "Presets": back to the loaded list
  ASSERT_TRUE(plat::writePropertyList(downloadedPresets(), noPresets));
  postFileUpdate("Presets.plist");
  EXPECT_EQ(MusicalData::getPresets().size(), bundled);
}
