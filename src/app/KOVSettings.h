#pragma once
// The user's settings. Every stored property reads and writes the standard
// user defaults directly, so a value written anywhere is seen at once
// everywhere; the model keeps no copies. Main thread only.
//
// The model is the one owner of the tuning the user chose (A4, temperament,
// transposition, notation). The tuner settings, which build the frequency
// map from it, are told of every change; the sound engine and the reference
// tone follow the tuner settings.

#include <cstdint>
#include <string>
#include <vector>

#include "app/PListUtils.h"
#include "foundation/IndexPath.h"

// The user-defaults keys the settings model keeps its values under.
inline constexpr const char* kSettingsTilesKey = "cTiles";
inline constexpr const char* kSettingsTemperamentKey = "cTemperament";
// The chosen temperament's record ({"Name", "Temp"}), beside its position.
inline constexpr const char* kSettingsTemperamentRecordKey = "cTemperamentRecord";
// True once a stored temperament choice was moved to today's group numbering.
inline constexpr const char* kSettingsTemperamentShiftedKey = "HasUpdateForTemperament";
inline constexpr const char* kSettingsNotationKey = "cNotation";
inline constexpr const char* kSettingsShowFreqKey = "cShowFreq";
inline constexpr const char* kSettingsShowCentKey = "cShowCent";
inline constexpr const char* kSettingsWaveKey = "cWave";
inline constexpr const char* kSettingsTranspositionKey = "cTransposition";
inline constexpr const char* kSettingsA4Key = "cA4";
inline constexpr const char* kSettingsModeKey = "cCurrentMode";
inline constexpr const char* kSettingsNeedleDamperKey = "cNeedleDamper";
inline constexpr const char* kSettingsPlayOctKey = "cPlayOct";
inline constexpr const char* kSettingsPlayNoteKey = "cPlayNote";

// Posted (object nil) after the tone note's octave or note was stored.
// The ranges the settings pages offer.
inline constexpr float kSettingsMinA4 = 390, kSettingsMaxA4 = 490;
inline constexpr int64_t kSettingsMinTranspose = -6, kSettingsMaxTranspose = 6;
inline constexpr const char* kEvPlayOctChanged = "kEvPlayOctChanged";
inline constexpr const char* kEvPlayNoteChanged = "kEvPlayNoteChanged";

class KOVTunerReadings;
class KOVTunerSettings;
namespace plat {
class Value;
}

class KOVSettings final : public PListUtils::Choices {
 public:
  // The one settings model; created on first use, lives until the process
  // ends. Once created it is the choices the tables' lookups follow.
  static KOVSettings& defaultSettings();

  // Chosen tile set (group, tile) under "cTiles". A stored position outside
  // the tile table reads as (0, 0) and is stored so.
  plat::IndexPath ipTiles();
  void setIpTiles(plat::IndexPath ip);
  // The tile counted across groups with the size of group 0.
  int64_t tilesIndex();
  void setTilesIndex(int64_t index);

  // Chosen temperament (group, row) under "cTemperament". Group 0 is the
  // user's own; a choice stored before it existed is moved up one group
  // once. The chosen record is stored beside it ("cTemperamentRecord"):
  // where the group holds it at another row (another program's records
  // merged into the table, a row removed), the choice is that row, and the
  // position is stored so; where the group holds it nowhere, the position
  // is the choice. A position outside the table reads as (1, 0) and is
  // stored so. The setter hands the tuner settings the chosen record.
  plat::IndexPath ipTemperament() override;
  void setIpTemperament(plat::IndexPath ip);
  // A save replaced the record `was` by `now`: a choice of `was` names
  // `now` from here on.
  void temperamentReplaced(const plat::Value& was, const plat::Value& now);

  // Chosen notation under "cNotation"; a position outside the notation
  // table reads as (0, 0) and is stored so.
  plat::IndexPath ipNotation() override;
  void setIpNotation(plat::IndexPath ip);

  bool showFreq();
  void setShowFreq(bool v);
  bool showCent();
  void setShowCent(bool v);
  // 0 sine, 1 square, 2 triangle, 3 sawtooth.
  int64_t waveForm();
  void setWaveForm(int64_t v);
  // Semitones; the setter tells the tuner settings.
  int64_t transpose();
  void setTranspose(int64_t v);
  // Concert pitch in Hz (0 until the first start writes 440). The setter
  // tells the tuner settings of every A4 above 0.
  float a4();
  void setA4(float v);
  // Puts a stored A4 or transposition outside the range the settings pages
  // offer (an edited or damaged file) back to its default; one sentence per
  // value repaired, for the caller to report.
  std::vector<std::string> repairStoredValues();
  // 1 manual (tone) mode, 0 quick mode.
  int64_t manualMode();
  void setManualMode(int64_t v);
  // Damping step 0, 1 or 2; any stored number reads truncated toward zero.
  int64_t needleDamper();
  void setNeedleDamper(int64_t v);
  // The note the tone mode plays: octave (4 when absent) and note 0-11 from
  // C (9, A, when absent). The setters post kEvPlayOctChanged and
  // kEvPlayNoteChanged after storing.
  int32_t currentOct();
  void setCurrentOct(int32_t v);
  int32_t currentNote();
  void setCurrentNote(int32_t v);

  // In memory only: true from creation until the main screen's first full
  // display update, so that the first tick shows whatever the tuner holds.
  bool updateAwayls() const override { return updateAwayls_; }
  void setUpdateAwayls(bool v) { updateAwayls_ = v; }

  // The tuner's input level in dB plus 24.
  float tunerPower() const;
  // The tuner's input level in dB; 0 while no tuner is attached.
  float tunerAveragePower() const;
  // True while the current result is not stable enough to show (never while
  // updateAwayls is set).
  bool smallerThanThread() const;

  // The tuner controller's readings; not owned, null to detach.
  void setTunerReadings(const KOVTunerReadings* readings) { tuner_ = readings; }
  const KOVTunerReadings* tunerReadings() const { return tuner_; }
  // The tuner's published result; all zeros while no tuner is attached.
  TuningRST tunerResult() const;
  // The tuner settings this model keeps in step; not owned, null to detach.
  // Attaching hands them the stored A4, temperament and transposition at once.
  void setTunerSettings(KOVTunerSettings* tuning);
  // Hands the tuner settings the stored A4, temperament and transposition
  // again, so that their map is built from what is stored now.
  void tellTuning();
  // The chosen temperament's record, once more: for after the user's own
  // temperament group was rewritten under an unchanged choice. A record
  // whose offsets cannot be used stays chosen and in its place, but tunes
  // in equal temperament, said in one logged line each time it becomes
  // the tuning.
  void tellTemperament();
  // Why the temperament at `ip` cannot be used, as one sentence naming it
  // and its place ("temperament \"x\" (My Temperaments, row 2) cannot be
  // used: its offset for C is nan, ..."); empty when it can.
  static std::string temperamentFault(plat::IndexPath ip);

  // The index path stored under a key as {"sec", "row"}; absent reads 0.
  plat::IndexPath getIndexPath(const char* key);
  void setIndexPath(plat::IndexPath ip, const char* key);

 private:
  // temperamentFault for a record already read from the table.
  static std::string faultOf(const plat::Value& record, plat::IndexPath ip);
  KOVSettings() = default;

  // The position stored under `key` when it names an entry of `groups`;
  // otherwise `fallback`, stored in its place as a default (where the file
  // still holds what was read).
  plat::IndexPath withinOrStore(const plat::Value& groups, plat::IndexPath fallback, const char* key);
  // Stores the temperament choice `ip` and the record the table holds
  // there, in one write.
  void setTemperamentChoice(plat::IndexPath ip);

  bool updateAwayls_ = true;
  // The last refusal said, so that handing the same record again (the
  // settings screen's Done) does not say it twice.
  std::string refusalSaid_;
  const KOVTunerReadings* tuner_ = nullptr;
  KOVTunerSettings* tuning_ = nullptr;
};
