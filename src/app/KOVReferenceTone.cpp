/*
 * Picks one entry of the tuner settings' frequency map and passes it to the wave generator; map
 * changes and both note notifications all end in update(), which rereads map, octave and note, so
 * it doesn't matter which comes first.
 */
#include "app/KOVReferenceTone.h"

#include "app/KOVSettings.h"
#include "app/displays/KOVWaveGenerator.h"
#include "foundation/NotificationCenter.h"
#include "tuner/KOVTempGenerator.h"
#include "tuner/KOVTunerSettings.h"

KOVReferenceTone::KOVReferenceTone(KOVTunerSettings& tuning, KOVSettings& settings, KOVWaveGenerator& tone)
    : tuning_(tuning), settings_(settings), tone_(tone) {
  mapToken_ = tuning_.observeFreqMap([this] { update(); });
  plat::NotificationCenter& center = plat::NotificationCenter::defaultCenter();
  center.addObserver(
      this, [this](const plat::Notification&) { update(); }, kEvPlayOctChanged);
  center.addObserver(
      this, [this](const plat::Notification&) { update(); }, kEvPlayNoteChanged);
  update();
}

KOVReferenceTone::~KOVReferenceTone() {
  // The callbacks capture this, so they must be gone before the object is.
  plat::NotificationCenter::defaultCenter().removeObserver(this);
  tuning_.removeFreqMapObserver(mapToken_);
}

float KOVReferenceTone::toneFrequency(const float* map, int32_t octave, int32_t note) {
  if (map == nullptr || note < 0 || note > 11 || octave < 0) return 0.0f;
  // Octave 4, note 9 gives 4 * 12 + 9 = 57.
  const int32_t index = octave * 12 + note;
  if (index >= KOVTempGenerator::kNoteCount) return 0.0f;
  return map[index * KOVTempGenerator::kSlotsPerNote + KOVTempGenerator::kCentreSlot];
}

void KOVReferenceTone::update() {
  const float hz = toneFrequency(tuning_.freqMap(), settings_.currentOct(), settings_.currentNote());
  // The first test drops the 0 that toneFrequency returns for a missing map or note.
  if (hz > 0.0f && hz < KOVTempGenerator::kOutOfRangeMarker) tone_.setPlayFreq(hz);
}
