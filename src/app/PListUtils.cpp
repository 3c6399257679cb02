/*
 * Loads the program's property-list tables once, on first use of sharedUtils, and answers lookups
 * in them. Temperaments and presets have a stored or downloaded copy that is preferred to the
 * bundled one, and a damaged copy is set aside before falling back. Lookups that depend on the
 * user's selection read it through the installed Choices object, or use fixed defaults without
 * one. The rest turns table text, cents and tuner results into what the display needs.
 */
#include "app/PListUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "app/StringWrapper.h"
#include "app/settings/KOVTemperament.h"
#include "foundation/Bundle.h"
#include "foundation/Files.h"
#include "foundation/Home.h"
#include "foundation/PropertyList.h"
#include "foundation/SystemLog.h"
#include "foundation/UserDefaults.h"
#include "services/BaseUtils.h"
#include "tuner/KOVTunerSettings.h"
#include "tuner/TuningRST.h"
#include "ui/UIViewController.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSharp = "\u266f";  // ♯
constexpr const char* kFlat = "\u266d";   // ♭

plat::Value entryAt(const plat::Value& groups, plat::IndexPath ip) {
  // Checked before the casts, since a negative index would turn into a huge unsigned one.
  if (ip.section < 0 || ip.row < 0) return {};
  return groups[static_cast<size_t>(ip.section)][static_cast<size_t>(ip.row)];
}

// What every reader of the temperament table relies on: an array of groups,
// each an array, with group 1 (the first built-in group) not empty, since
// the settings model falls back to its first row.
bool isUsableTemperamentTable(const plat::Value& table) {
  const plat::Value& groups = table["Temperament"];
  if (!groups.isArray() || groups.size() < 2) return false;
  for (const plat::Value& group : groups.arrayValue()) {
    if (!group.isArray()) return false;
  }
  // chosenTemperament defaults to section 1, row 0, which is the entry this check guarantees.
  return groups[1].size() > 0;
}

// Moves a damaged table out of the way under a name of its own: the user's
// temperaments in it are not overwritten by the next write, and a
// downloaded table is neither read again at every start nor taken for a
// stored copy (its version goes with it, so the next update fetches anew).
void keepDamagedTable(const fs::path& path) {
  const fs::path aside = plat::freeDamagedName((path.parent_path() / path.stem()).string(), ".plist");
  std::error_code ec;
  fs::rename(path, aside, ec);
  if (ec) {
    plat::systemLogf("PListUtils: cannot move the damaged %s aside: %s", path.c_str(), ec.message().c_str());
  } else {
    plat::systemLogf("PListUtils: %s is damaged; kept as %s, using the bundle's table", path.c_str(), aside.c_str());
  }
}

// Not owned: the installed object must outlive its use here or be replaced through setChoices
// first.
PListUtils::Choices* gChoices = nullptr;

plat::IndexPath chosenTemperament() { return gChoices ? gChoices->ipTemperament() : plat::IndexPath{1, 0}; }
plat::IndexPath chosenNotation() { return gChoices ? gChoices->ipNotation() : plat::IndexPath{0, 0}; }

}  // namespace

void PListUtils::setChoices(Choices* choices) { gChoices = choices; }

PListUtils& PListUtils::sharedUtils() {
  // Loading happens inside the static's initialiser, so no caller gets the instance before its
  // tables are filled.
  static PListUtils* utils = [] {
    auto* u = new PListUtils;  // lives until the process ends
    u->loadPList();
    return u;
  }();
  return *utils;
}

std::string PListUtils::temperamentTablePath() { return plat::documentsDirectory() + "/TemperamentTable.plist"; }

std::string PListUtils::downloadedPresetsPath() { return plat::cachesDirectory() + "/config/Presets.plist"; }

void PListUtils::loadTemperament() {
  // Own temperaments that ended runs could not write go in first.
  KOVTemperament::mergeLeft(plat::UserDefaults::kLockWait);
  const fs::path path = temperamentTablePath();
  // Taken before the read: a write in between is read again next time.
  temperamentVersion_ = plat::fileVersion(path.string());
  plat::Value table = BaseUtils::loadDictPlistInPath(path);
  std::error_code ec;
  // The existence check separates a damaged file from a missing one: both read as unusable, but
  // only an existing file can be moved aside.
  if (fs::exists(path, ec) && !isUsableTemperamentTable(table)) {
    keepDamagedTable(path);
    // Emptied so that a table which was read but has the wrong shape also takes the bundle path
    // below.
    table = {};
  }
  if (table.isNull()) {
    const std::string bundled = plat::Bundle::mainBundle().pathForResource("TemperamentTable", "plist");
    table = plat::readPropertyList(bundled);
    // Fails harmlessly when the file exists; it is tried again next time.
    fs::copy_file(bundled, path, fs::copy_options::none, ec);
  }
  // Laid over whichever table was chosen, stored or bundled, so pending changes show in both
  // cases.
  KOVTemperament::layPendingOver(table);
  data_ = std::move(table);
}

bool PListUtils::reloadTemperamentIfChanged() {
  const plat::FileVersion now = plat::fileVersion(temperamentTablePath());
  if (now == temperamentVersion_) return false;
  // Recorded before the read and even if the read fails, so an unusable file is not parsed again
  // on each call, only after it changes. A write during the read gives another version and is
  // picked up next time.
  temperamentVersion_ = now;
  // Gone or unusable: the loaded table stays (a start deals with a damaged
  // file), and the next save writes it back.
  plat::Value table = storedTemperamentTable();
  if (table.isNull()) return false;
  KOVTemperament::layPendingOver(table);
  data_ = std::move(table);
  return true;
}

// Reads the file afresh and gives null for a missing or misshapen table. Unlike loadTemperament it
// leaves the file where it is.
plat::Value PListUtils::storedTemperamentTable() {
  plat::Value table = BaseUtils::loadDictPlistInPath(temperamentTablePath());
  return isUsableTemperamentTable(table) ? table : plat::Value();
}

void PListUtils::loadPList() {
  loadTemperament();
  transdata_ = BaseUtils::loadDictPlist("TranspositionTable");
  settingdata_ = BaseUtils::loadDictPlist("SettingTable");
  wavedata_ = BaseUtils::loadDictPlist("WaveTable");
  instructions_ = BaseUtils::loadDictPlist("instructions");
  tiledata_ = BaseUtils::loadDictPlist("TuningTileTable");
  whatsNew_ = BaseUtils::loadDictPlist("WhatsNew2");
  notationdata_ = BaseUtils::loadDictPlist("NotationTable");

  const fs::path presets = downloadedPresetsPath();
  const plat::Value downloaded = BaseUtils::loadDictPlistInPath(presets);
  std::error_code ec;
  // A missing download is normal and stays silent; only a file that exists but cannot be read is
  // moved aside.
  if (downloaded.isNull() && fs::exists(presets, ec)) keepDamagedTable(presets);
  // A download that reads but has no "Presets" entry also gives way to the bundled table.
  presetsData_ = downloaded["Presets"].isNull() ? BaseUtils::loadDictPlist("PresetsTable") : downloaded;
  setArrPresets(presetsData_["Presets"]);
}

plat::Value PListUtils::arrPresets() const {
  std::lock_guard lock(presetsMutex_);
  // Returned by value while the lock is held, so a list delivered meanwhile cannot replace it
  // halfway through the copy.
  return arrPresets_.isNull() ? presetsData_["Presets"] : arrPresets_;
}

void PListUtils::setArrPresets(plat::Value presets) {
  std::lock_guard lock(presetsMutex_);
  arrPresets_ = std::move(presets);
}

plat::Value PListUtils::getGroups() { return sharedUtils().data_["Group"]; }
plat::Value PListUtils::getTemperaments() { return sharedUtils().data_["Temperament"]; }
plat::Value PListUtils::getInitHtml() { return sharedUtils().data_["ad"]; }
plat::Value PListUtils::getTransposition() { return sharedUtils().transdata_["Transposition"]; }
// Input selection always exists here, so the input section stays.
plat::Value PListUtils::getSettings() { return sharedUtils().settingdata_["Settings"]; }
plat::Value PListUtils::getSettingsOfPresets() { return sharedUtils().settingdata_["Presets"]; }
plat::Value PListUtils::getWaves() { return sharedUtils().wavedata_["Wave"]; }
std::string PListUtils::getWaveName(int64_t wave) {
  // A negative number would become a huge index in the cast, so it gets an empty name instead.
  return wave >= 0 ? getWaves()[static_cast<size_t>(wave)].stringValue() : std::string();
}
plat::Value PListUtils::getTiles() { return sharedUtils().tiledata_["Tiles"]; }
plat::Value PListUtils::getTilesGroup() { return sharedUtils().tiledata_["Group"]; }
plat::Value PListUtils::getTilesDescription() { return sharedUtils().tiledata_["Descriptions"]; }
plat::Value PListUtils::getNotationGroup() { return sharedUtils().notationdata_["Group"]; }
plat::Value PListUtils::getNotation() { return sharedUtils().notationdata_["Notation"]; }
plat::Value PListUtils::getNotationDescription() { return sharedUtils().notationdata_["Descriptions"]; }

plat::Value PListUtils::getTemperamentAtIndex(plat::IndexPath ip) { return entryAt(getTemperaments(), ip); }
plat::Value PListUtils::getTilesAtIndex(plat::IndexPath ip) { return entryAt(getTiles(), ip); }
plat::Value PListUtils::getNotationAtIndex(plat::IndexPath ip) { return entryAt(getNotation(), ip); }
plat::Value PListUtils::getNotationDescriptionAtIndex(plat::IndexPath ip) {
  return entryAt(getNotationDescription(), ip);
}

std::optional<std::array<float, 12>> PListUtils::getTemperamentCents(const plat::Value& record, std::string* fault) {
  return KOVTunerSettings::offsetsOf(record, fault);
}

std::string PListUtils::getTemperamentsName() {
  return getTemperamentAtIndex(chosenTemperament())["Name"].stringValue();
}

std::string PListUtils::getNoteDes() { return getNotationDescriptionAtIndex(chosenNotation()).stringValue(); }

std::string PListUtils::getNoteString() {
  // Leaves the bare letters with the separators in place, so each name keeps its position:
  // "C/C♯/D" becomes "C/C/D".
  return StringWrapper::replaceAll(StringWrapper::replaceAll(getNoteDes(), kSharp, ""), kFlat, "");
}

// The counterpart of getNoteString: one mark per name, in the same order, so the same note number
// picks the letter from one and the mark from the other. "C/C♯/D" becomes " /♯/ /".
std::string PListUtils::getSharpString() {
  std::string marks;
  for (const std::string& name : StringWrapper::split(getNoteDes(), "/")) {
    // A name without a mark gives a space to hold its position. If a name contains both marks, the
    // sharp wins.
    marks += StringWrapper::contains(name, kSharp) ? kSharp : StringWrapper::contains(name, kFlat) ? kFlat : " ";
    marks += "/";
  }
  return marks;
}

namespace {

std::optional<std::string> nameAt(const std::string& names, int32_t note) {
  // The unsigned cast turns negative notes into large numbers, so one comparison rejects both -1
  // and 12.
  if (static_cast<uint32_t>(note) >= 12) return std::nullopt;
  std::vector<std::string> parts = StringWrapper::split(names, "/");
  // The table's text may hold fewer than twelve names.
  if (static_cast<size_t>(note) >= parts.size()) return std::nullopt;
  return std::move(parts[static_cast<size_t>(note)]);
}

}  // namespace

std::optional<std::string> PListUtils::getCurrentNoteString(int32_t note) { return nameAt(getNoteString(), note); }
std::optional<std::string> PListUtils::getCurrentSharpString(int32_t note) { return nameAt(getSharpString(), note); }

std::optional<std::string> PListUtils::getTransString(int32_t row) {
  const std::string des = getNoteDes();
  if (des.empty()) return std::nullopt;
  std::vector<std::string> names = StringWrapper::split(des, "/");
  const auto n = static_cast<int64_t>(names.size());
  // Row 6 is the first name. With twelve names, row 0 gives -6, wrapped to 6, and row 17 gives 11.
  // The remainder of a negative number is negative in C++, hence the added n and second remainder;
  // the 64-bit type keeps row - 6 from overflowing.
  const int64_t i = ((static_cast<int64_t>(row) - 6) % n + n) % n;
  return std::move(names[static_cast<size_t>(i)]);
}

int64_t PListUtils::userLockedOri() {
  return plat::UserDefaults::standardUserDefaults().integerForKey(kUserLockedOrientationKey);
}

unsigned PListUtils::lockedOrientationMask() {
  // The lock values have to mean the same here and in lockAdmits: 2 is portrait, 1 is landscape
  // and anything else leaves rotation free.
  switch (userLockedOri()) {
    case 2: return plat::kOrientationMaskPortrait;
    case 1: return plat::kOrientationMaskLandscape;
    default: return plat::kOrientationMaskAllButUpsideDown | plat::orientationMask(plat::InterfaceOrientation::PortraitUpsideDown);
  }
}

bool PListUtils::lockAdmits(plat::InterfaceOrientation o) {
  switch (userLockedOri()) {
    case 2: return !plat::isLandscape(o);
    case 1: return plat::isLandscape(o);
    default: return true;
  }
}

// Maps a deviation in cents to a marker position, with 152 as the middle and 4.8 units per cent on
// both sides. The three branches meet at their borders: 10 cents gives 200 and -10 gives 104.
int32_t PListUtils::getPosByCent(float cent, float maxCent) {
  const double c = cent;
  const double m = std::fabs(static_cast<double>(maxCent));
  double pos;
  if (c > 10) {
    // Readings beyond the limit stop at it: with maxCent 50, 30 cents gives 96 + 200 = 296, while
    // 70 is held at 50 and gives 392.
    pos = (std::min(m, c) - 10) / 40 * 4 * 48 + 200;
  } else if (c < -10) {
    // The mirror image: -30 cents gives -96 + 104 = 8, and -50 gives -88, so positions can be
    // negative.
    pos = (std::max(-m, c) + 10) / 40 * 4 * 48 + 104;
  } else {
    pos = c / 10 * 2 * 24 + 152;
  }
  // A reading that is no number at all leaves the marker in the middle.
  if (std::isnan(pos)) return 152;
  constexpr double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  // Converting a double outside the int32_t range is undefined, so the value is clamped first.
  // Clamping does not remove a NaN, which is why that check comes earlier.
  return static_cast<int32_t>(std::clamp(pos, lo, hi));
}

bool PListUtils::isErrorResult(const TuningRST& result) {
  // With this choice on, no result counts as an error, whatever its values.
  if (gChoices != nullptr && gChoices->updateAwayls()) return false;
  // Accepted are notes 0 to 12 and differences from -3 to 3, limits included, with a frequency
  // other than zero.
  if (result.note > 12 || result.diff > 3 || result.diff < -3 || result.freq == 0.0f) return true;
  return result.note < 0;
}
