#pragma once
// The guitar's hand-made first-choice fingerings, table "Finger_EADGBE":
// "configs" (capo, middle C, open-string pitches) and "fingerings", a list of
// entries with "chordString", "fingering" and "whichFinger". A chord may have
// several entries; the first is its first choice.

#include "foundation/Value.h"

class KOVGuitarCommonChordFingering {
 public:
  // Made on the first call, which reads the table and logs how long it took.
  static KOVGuitarCommonChordFingering& sharedInstance();
  // Drops the shared instance so that the next call reads the bundle again
  // (tests that point the bundle elsewhere).
  static void resetSharedInstance();

  const plat::Value& EADGBE() const { return EADGBE_; }
  void setEADGBE(plat::Value table) { EADGBE_ = std::move(table); }
  // Chord string -> its first entry of "fingerings".
  const plat::Value& EADGBEFirstFingeringHash() const { return firstFingeringHash_; }
  void setEADGBEFirstFingeringHash(plat::Value hash) { firstFingeringHash_ = std::move(hash); }
  // Without "fingerings" the hash is empty (logged).
  void initializeEADGBEFirstFingeringHash();

 private:
  plat::Value EADGBE_;
  plat::Value firstFingeringHash_;
};
