#pragma once
// The ukulele's hand-made first-choice fingerings: the tables "ADFsB",
// "GCEA" and "DGBE", each with "base" (the four open-string pitches in string
// order) and "chords" (chord string -> entry with "notes" and "tab"). Each
// table applies to the default ukulele configuration tuned to its base.

#include <vector>

#include "music_tools/KOVConfig_UkuleleFingering.h"
#include "foundation/Value.h"

class KOVUkuleleCommonChordFingering {
 public:
  struct LUT {
    plat::Value table;
    KOVConfig_UkuleleFingering config;
  };

  // Made on the first call, which reads the tables (a missing one is
  // skipped) and logs how long it took.
  static KOVUkuleleCommonChordFingering& sharedInstance();
  // Drops the shared instance so that the next call reads the bundle again.
  static void resetSharedInstance();

  // The first table whose configuration equals `config`, or nullptr.
  const LUT* LUTForConfig(const KOVConfig_StringInstrumentFingering& config) const;

  const std::vector<LUT>& LUTArray() const { return LUTArray_; }
  void setLUTArray(std::vector<LUT> tables) { LUTArray_ = std::move(tables); }

 private:
  std::vector<LUT> LUTArray_;
};
