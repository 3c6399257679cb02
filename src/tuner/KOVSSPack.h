#pragma once
// Resolves a frequency to the nearest note: against a frequency map built by
// KOVTempGenerator, or, without one, against a built-in equal-temperament
// table at A4 = 440 Hz covering the piano keys A0 to C8. Pure functions.

#include "tuner/TuningRST.h"

class KOVSSPack {
 public:
  // Against map (KOVTempGenerator's layout); a null map uses the built-in
  // table. A frequency in no band (too low, zero, negative, NaN) gives
  // note -1 with the octave searched; its diff and cent mean nothing.
  static TuningRST getTuningResult(float freq, const float* map);
  // Against the built-in table.
  static TuningRST getTuningResult(float freq);

  // The built-in table: one row per key from A0 (row 0) to C8, each the key's
  // frequency at -50, -20, -10, 0, +10 and +20 cents.
  static constexpr int kTableRows = 88;
  static constexpr int kTableColumns = 6;
  static const float (&builtInTable())[kTableRows][kTableColumns];
};
