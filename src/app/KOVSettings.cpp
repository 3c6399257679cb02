#include "app/KOVSettings.h"

#include <cstdio>

#include "app/KOVTunerReadings.h"
#include "app/PListUtils.h"
#include "foundation/NotificationCenter.h"
#include "foundation/SystemLog.h"
#include "foundation/UserDefaults.h"
#include "tuner/KOVTunerSettings.h"

namespace {

plat::UserDefaults& defaults() { return plat::UserDefaults::standardUserDefaults(); }

// A position names an entry of a table of groups when both lie within it.
bool within(const plat::Value& groups, plat::IndexPath ip) {
  if (ip.section < 0 || ip.row < 0) return false;
  const plat::Value& group = groups[static_cast<size_t>(ip.section)];
  return group.isArray() && static_cast<size_t>(ip.row) < group.size();
}

}  // namespace

KOVSettings& KOVSettings::defaultSettings() {
  static KOVSettings* const settings = [] {
    auto* s = new KOVSettings;  // lives until the process ends
    PListUtils::setChoices(s);
    return s;
  }();
  return *settings;
}

plat::IndexPath KOVSettings::getIndexPath(const char* key) {
  const plat::Value stored = defaults().dictionaryForKey(key);
  return {stored["sec"].integerValue(), stored["row"].integerValue()};
}

void KOVSettings::setIndexPath(plat::IndexPath ip, const char* key) {
  plat::Value v;
  v.set("sec", ip.section);
  v.set("row", ip.row);
  defaults().setObject(std::move(v), key);
}

plat::IndexPath KOVSettings::withinOrStore(const plat::Value& groups, plat::IndexPath fallback, const char* key) {
  // Decided on the file as read here: another program's choice stored
  // meanwhile is no reason to fall back over it.
  plat::UserDefaults::AsDefaults decided(defaults());
  const plat::IndexPath ip = getIndexPath(key);
  if (within(groups, ip)) return ip;
  setIndexPath(fallback, key);
  return fallback;
}

plat::IndexPath KOVSettings::ipTiles() {
  return withinOrStore(PListUtils::getTiles(), {0, 0}, kSettingsTilesKey);
}

void KOVSettings::setIpTiles(plat::IndexPath ip) { setIndexPath(ip, kSettingsTilesKey); }

int64_t KOVSettings::tilesIndex() {
  const plat::IndexPath ip = ipTiles();
  const auto n = static_cast<int64_t>(PListUtils::getTiles()[0].size());
  return ip.row + n * ip.section;
}

void KOVSettings::setTilesIndex(int64_t index) {
  const auto n = static_cast<int64_t>(PListUtils::getTiles()[0].size());
  const int64_t section = n != 0 ? index / n : 0;
  setIpTiles({section, index - section * n});
}

plat::IndexPath KOVSettings::ipTemperament() {
  // What this stores (the shift, the row found by value, the fall-back) is
  // decided on the file as read here: it goes in only where the file still
  // holds that, so another program's choice stored meanwhile stays.
  plat::UserDefaults::AsDefaults decided(defaults());
  plat::IndexPath ip = getIndexPath(kSettingsTemperamentKey);
  if (!defaults().boolForKey(kSettingsTemperamentShiftedKey)) {
    // Stored before the user's own group became group 0.
    ip.section += 1;
    defaults().setBool(true, kSettingsTemperamentShiftedKey);
    setIpTemperament(ip);
  }
  // Judged against the table as the file holds it: a record another program
  // saved and chose is no reason to fall back.
  PListUtils::sharedUtils().reloadTemperamentIfChanged();
  const plat::Value temperaments = PListUtils::getTemperaments();
  // The record chosen, found by value in its group when its row holds
  // another.
  if (const plat::Value chosen = defaults().dictionaryForKey(kSettingsTemperamentRecordKey);
      !chosen.isNull() && ip.section >= 0 &&
      !(within(temperaments, ip) && temperaments[size_t(ip.section)][size_t(ip.row)] == chosen)) {
    const plat::Value& group = temperaments[static_cast<size_t>(ip.section)];
    for (size_t row = 0; row < group.size(); ++row) {
      if (group[row] != chosen) continue;
      ip.row = static_cast<int64_t>(row);
      setIndexPath(ip, kSettingsTemperamentKey);
      break;
    }
  }
  // Outside the table: the first built-in temperament.
  if (within(temperaments, ip)) return ip;
  setTemperamentChoice({1, 0});
  return {1, 0};
}

void KOVSettings::setIpTemperament(plat::IndexPath ip) {
  setTemperamentChoice(ip);
  tellTemperament();
}

void KOVSettings::temperamentReplaced(const plat::Value& was, const plat::Value& now) {
  if (was.isNull() || defaults().dictionaryForKey(kSettingsTemperamentRecordKey) != was) return;
  defaults().setObject(now, kSettingsTemperamentRecordKey);
}

void KOVSettings::setTemperamentChoice(plat::IndexPath ip) {
  plat::UserDefaults::Batch together(defaults());
  setIndexPath(ip, kSettingsTemperamentKey);
  if (const plat::Value record = PListUtils::getTemperamentAtIndex(ip); record.isDictionary()) {
    defaults().setObject(record, kSettingsTemperamentRecordKey);
  } else {
    defaults().removeObjectForKey(kSettingsTemperamentRecordKey);
  }
}

void KOVSettings::tellTemperament() {
  if (tuning_ == nullptr) return;
  const plat::IndexPath ip = ipTemperament();
  const plat::Value record = PListUtils::getTemperamentAtIndex(ip);
  const std::string fault = faultOf(record, ip);
  if (fault.empty()) {
    refusalSaid_.clear();
  } else if (fault != refusalSaid_) {
    plat::systemLog(fault + "; tuning in equal temperament");
    refusalSaid_ = fault;
  }
  // The tuner settings take such a record as equal temperament.
  tuning_->setTemperament(record);
}

std::string KOVSettings::temperamentFault(plat::IndexPath ip) {
  return faultOf(PListUtils::getTemperamentAtIndex(ip), ip);
}

std::string KOVSettings::faultOf(const plat::Value& record, plat::IndexPath ip) {
  std::string fault;
  if (PListUtils::getTemperamentCents(record, &fault)) return {};
  // Names need not be unique, nor present: the group and row say which.
  std::string said = "temperament ";
  if (const std::string& name = record["Name"].stringValue(); !name.empty()) said += "\"" + name + "\" ";
  const plat::Value groups = PListUtils::getGroups();
  const std::string& group = groups[static_cast<size_t>(ip.section)].stringValue();
  said += "(" + (group.empty() ? "group " + std::to_string(ip.section) : group) + ", row " +
          std::to_string(ip.row + 1) + ") cannot be used: " + fault;
  return said;
}

void KOVSettings::setTunerSettings(KOVTunerSettings* tuning) {
  tuning_ = tuning;
  tellTuning();
}

void KOVSettings::tellTuning() {
  if (tuning_ == nullptr) return;
  // A stored A4 of 0 means none was chosen yet: the tuner keeps its 440.
  if (const float stored = a4(); stored > 0) tuning_->setA4(stored);
  tellTemperament();
  tuning_->setTransposition(static_cast<int32_t>(transpose()));
}

plat::IndexPath KOVSettings::ipNotation() {
  return withinOrStore(PListUtils::getNotationDescription(), {0, 0}, kSettingsNotationKey);
}

void KOVSettings::setIpNotation(plat::IndexPath ip) { setIndexPath(ip, kSettingsNotationKey); }

bool KOVSettings::showFreq() { return defaults().boolForKey(kSettingsShowFreqKey); }
void KOVSettings::setShowFreq(bool v) { defaults().setBool(v, kSettingsShowFreqKey); }
bool KOVSettings::showCent() { return defaults().boolForKey(kSettingsShowCentKey); }
void KOVSettings::setShowCent(bool v) { defaults().setBool(v, kSettingsShowCentKey); }
int64_t KOVSettings::waveForm() { return defaults().integerForKey(kSettingsWaveKey); }
void KOVSettings::setWaveForm(int64_t v) { defaults().setInteger(v, kSettingsWaveKey); }
int64_t KOVSettings::transpose() { return defaults().integerForKey(kSettingsTranspositionKey); }
void KOVSettings::setTranspose(int64_t v) {
  defaults().setInteger(v, kSettingsTranspositionKey);
  if (tuning_ != nullptr) tuning_->setTransposition(static_cast<int32_t>(v));
}
float KOVSettings::a4() { return defaults().floatForKey(kSettingsA4Key); }
void KOVSettings::setA4(float v) {
  defaults().setFloat(v, kSettingsA4Key);
  if (tuning_ != nullptr && v > 0) tuning_->setA4(v);
}
std::vector<std::string> KOVSettings::repairStoredValues() {
  // A value put back goes in only where the file still holds the damaged
  // one: another program's choice stored meanwhile stays.
  plat::UserDefaults::AsDefaults decided(defaults());
  std::vector<std::string> repaired;
  // A4 0 means none was chosen yet, which is not damage; nan, which no
  // comparison takes, and a value that is no number at all are.
  const plat::Value storedA4 = defaults().objectForKey(kSettingsA4Key);
  if (!storedA4.isNull() && !storedA4.isNumber()) {
    repaired.push_back("the stored concert pitch is not a number; reset to 440 Hz");
    setA4(440.0f);
  } else if (const float stored = a4(); stored != 0 && !(stored >= kSettingsMinA4 && stored <= kSettingsMaxA4)) {
    char text[128];
    std::snprintf(text, sizeof text, "the stored concert pitch %g Hz lies outside %g to %g Hz; reset to 440 Hz",
                  double(stored), double(kSettingsMinA4), double(kSettingsMaxA4));
    repaired.push_back(text);
    setA4(440.0f);
  }
  if (const int64_t stored = transpose(); stored < kSettingsMinTranspose || stored > kSettingsMaxTranspose) {
    repaired.push_back("the stored transposition " + std::to_string(stored) + " lies outside " +
                       std::to_string(kSettingsMinTranspose) + " to " + std::to_string(kSettingsMaxTranspose) +
                       " semitones; reset to 0");
    setTranspose(0);
  }
  return repaired;
}

int64_t KOVSettings::manualMode() { return defaults().integerForKey(kSettingsModeKey); }
void KOVSettings::setManualMode(int64_t v) { defaults().setInteger(v, kSettingsModeKey); }
int64_t KOVSettings::needleDamper() { return defaults().integerForKey(kSettingsNeedleDamperKey); }
void KOVSettings::setNeedleDamper(int64_t v) { defaults().setInteger(v, kSettingsNeedleDamperKey); }

int32_t KOVSettings::currentOct() {
  const plat::Value v = defaults().objectForKey(kSettingsPlayOctKey);
  return v.isNull() ? 4 : static_cast<int32_t>(v.integerValue());
}

void KOVSettings::setCurrentOct(int32_t v) {
  defaults().setInteger(v, kSettingsPlayOctKey);
  plat::NotificationCenter::defaultCenter().post(kEvPlayOctChanged);
}

int32_t KOVSettings::currentNote() {
  const plat::Value v = defaults().objectForKey(kSettingsPlayNoteKey);
  return v.isNull() ? 9 : static_cast<int32_t>(v.integerValue());
}

void KOVSettings::setCurrentNote(int32_t v) {
  defaults().setInteger(v, kSettingsPlayNoteKey);
  plat::NotificationCenter::defaultCenter().post(kEvPlayNoteChanged);
}

TuningRST KOVSettings::tunerResult() const { return tuner_ != nullptr ? tuner_->result() : TuningRST{}; }

float KOVSettings::tunerPower() const { return tunerAveragePower() + 24.0f; }

float KOVSettings::tunerAveragePower() const { return tuner_ != nullptr ? tuner_->averagePower() : 0.0f; }

bool KOVSettings::smallerThanThread() const {
  if (updateAwayls_ || tuner_ == nullptr) return false;
  return tuner_->resultVariance() < tuner_->resultVarianceThreshold();
}
