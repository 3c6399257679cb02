#pragma once
// The holder of the bundle's data tables: temperament groups, transpositions,
// settings rows, wave forms, instruction steps, tile sets, what's-new pages,
// notations and presets. It also answers the note names of the current
// notation, the validity test of a tuner result, and where the needle marker
// sits for a deviation in cents.
//
// Lookups never fail on a position outside a table: they answer null (or an
// empty string). Main thread only, except the preset list, which the
// file-update notification may replace from another thread.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Files.h"
#include "foundation/IndexPath.h"
#include "foundation/Value.h"

struct TuningRST;
namespace plat {
enum class InterfaceOrientation;
}

// The user default holding the orientation the user locked the screen to.
inline constexpr const char* kUserLockedOrientationKey = "slOrientation";

class PListUtils {
 public:
  // The user's choices that the lookups of the current entry follow: the
  // settings model, which installs itself when it is created. The tables
  // know nothing more of it.
  class Choices {
   public:
    virtual plat::IndexPath ipTemperament() = 0;
    virtual plat::IndexPath ipNotation() = 0;
    // While true, no result counts as an error.
    virtual bool updateAwayls() const = 0;

   protected:
    ~Choices() = default;
  };
  // Not owned; null to detach. Without choices the lookups follow the first
  // temperament, the first notation, and count results as errors.
  static void setChoices(Choices* choices);

  // The one holder, filled by loadPList() when it is created.
  static PListUtils& sharedUtils();

  // Loads every table, the temperament table first.
  void loadPList();
  // The user's temperament table, Documents/TemperamentTable.plist
  // (Documents is created when missing).
  static std::string temperamentTablePath();
  // The preset list the content service downloads,
  // Library/Caches/config/Presets.plist.
  static std::string downloadedPresetsPath();

  // Reads Documents/TemperamentTable.plist; on a first start (no such file)
  // copies the bundle's table there. A damaged or malformed Documents table
  // is moved aside to TemperamentTable.damaged.plist (kept, never
  // overwritten) and the bundle's table takes its place. Own temperaments
  // changed but not yet written (another program kept the table's lock)
  // are laid over it, here and on a reload.
  void loadTemperament();
  // Loads the table again when its file changed since it was loaded
  // (another program saved or removed a record) and reads as a usable
  // table; true when it did.
  bool reloadTemperamentIfChanged();
  // The table as the file holds it now; null when it does not read or is
  // not a usable table.
  static plat::Value storedTemperamentTable();

  plat::Value data() const { return data_; }
  plat::Value transdata() const { return transdata_; }
  plat::Value settingdata() const { return settingdata_; }
  plat::Value wavedata() const { return wavedata_; }
  plat::Value instructions() const { return instructions_; }
  plat::Value tiledata() const { return tiledata_; }
  plat::Value whatsNew() const { return whatsNew_; }
  plat::Value notationdata() const { return notationdata_; }
  plat::Value presetsData() const { return presetsData_; }
  // The preset list in use, as dictionaries (MusicalData makes presets of
  // them); when unset, "Presets" of presetsData.
  plat::Value arrPresets() const;
  void setArrPresets(plat::Value presets);

  // Table entries by key.
  static plat::Value getGroups();
  static plat::Value getTemperaments();
  static plat::Value getInitHtml();
  static plat::Value getTransposition();
  static plat::Value getSettings();
  static plat::Value getSettingsOfPresets();
  static plat::Value getWaves();
  // The name of wave form `wave` in getWaves; "" outside the table.
  static std::string getWaveName(int64_t wave);
  static plat::Value getTiles();
  static plat::Value getTilesGroup();
  static plat::Value getTilesDescription();
  static plat::Value getNotationGroup();
  static plat::Value getNotation();
  static plat::Value getNotationDescription();

  // The entry at [section][row]; null outside the table.
  static plat::Value getTemperamentAtIndex(plat::IndexPath ip);
  static plat::Value getTilesAtIndex(plat::IndexPath ip);
  static plat::Value getNotationAtIndex(plat::IndexPath ip);
  static plat::Value getNotationDescriptionAtIndex(plat::IndexPath ip);

  // The 12 cent offsets (C to B) of a temperament record; nullopt, with
  // what is wrong in `fault`, when its "Temp" is not exactly 12 numbers of
  // cents the editor could have stored (KOVTunerSettings::offsetsOf).
  static std::optional<std::array<float, 12>> getTemperamentCents(const plat::Value& record,
                                                                  std::string* fault = nullptr);

  // Name of the chosen temperament.
  static std::string getTemperamentsName();
  // The chosen notation's 12 names, "/"-separated, with their accidentals.
  static std::string getNoteDes();
  // getNoteDes without "♯" and "♭".
  static std::string getNoteString();
  // One mark per name, each followed by "/": "♯", "♭" or " ".
  static std::string getSharpString();
  // The entry of getNoteString / getSharpString for a note 0-11; nullopt
  // for any other index.
  static std::optional<std::string> getCurrentNoteString(int32_t note);
  static std::optional<std::string> getCurrentSharpString(int32_t note);
  // The note name shown for transposition row `row` (transposition + 6):
  // the name row - 6 semitones from C, wrapping both ways; nullopt when the
  // notation has no names.
  static std::optional<std::string> getTransString(int32_t row);

  // The user default kUserLockedOrientationKey (0 when absent).
  static int64_t userLockedOri();
  // What that lock allows, for every controller that follows it: 2 portrait,
  // 1 both landscapes, anything else all four orientations. Asked about one
  // orientation, lock 2 admits both portrait ones.
  static unsigned lockedOrientationMask();
  static bool lockAdmits(plat::InterfaceOrientation o);

  // Needle-marker position for `cent` with a scale of +-maxCent: 152 at 0,
  // 4.8 units per cent.
  static int32_t getPosByCent(float cent, float maxCent);
  // True when a result is not worth showing (never while the choices'
  // updateAwayls is set).
  static bool isErrorResult(const TuningRST& result);

 private:
  PListUtils() = default;

  plat::Value data_, transdata_, settingdata_, wavedata_, instructions_, tiledata_, whatsNew_, notationdata_,
      presetsData_;
  // The temperament table's file as data_ was read from it.
  plat::FileVersion temperamentVersion_;
  // Replaced by the file-update notification, which may arrive on another
  // thread.
  mutable std::mutex presetsMutex_;
  plat::Value arrPresets_;
};
