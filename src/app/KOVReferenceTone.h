#pragma once
// Keeps the reference tone on the tone note the user chose: its frequency is
// the centre of that note (the settings model's currentOct and currentNote)
// in the tuner settings' frequency map. It follows the map through the
// tuner settings, so a new A4, temperament or transposition reaches the tone
// without anyone copying it, and the tone note through the settings model's
// notifications. Whether the tone plays is not its business. Main thread.

#include <cstdint>

#include "foundation/ObserverList.h"

class KOVSettings;
class KOVTunerSettings;
class KOVWaveGenerator;

class KOVReferenceTone {
 public:
  // Sets the tone's frequency at once and follows from then on; all three
  // must outlive this object.
  KOVReferenceTone(KOVTunerSettings& tuning, KOVSettings& settings, KOVWaveGenerator& tone);
  ~KOVReferenceTone();
  KOVReferenceTone(const KOVReferenceTone&) = delete;
  KOVReferenceTone& operator=(const KOVReferenceTone&) = delete;

  // Hands the tone the chosen note's frequency. A note outside the map, or
  // one a transposition moved out of range, is never played: the tone keeps
  // its frequency.
  void update();

  // The centre frequency of `note` (0-11 from C) in `octave` (0-8) in `map`;
  // 0 for a note outside the map.
  static float toneFrequency(const float* map, int32_t octave, int32_t note);

 private:
  KOVTunerSettings& tuning_;
  KOVSettings& settings_;
  KOVWaveGenerator& tone_;
  plat::ObserverList::Token mapToken_ = 0;
};
