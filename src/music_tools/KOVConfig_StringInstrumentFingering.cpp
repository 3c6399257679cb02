/*
 * Compares configurations by value, checking the string counts first so that the pitch loop can
 * index both lists.
 */
#include "music_tools/KOVConfig_StringInstrumentFingering.h"

bool KOVConfig_StringInstrumentFingering::isEqual(const KOVConfig_StringInstrumentFingering& other) const {
  if (numOfString() != other.numOfString() || capoPos_ != other.capoPos_ || fretRange_ != other.fretRange_ ||
      maxFretInHand_ != other.maxFretInHand_ || maxAllowedOmittedString_ != other.maxAllowedOmittedString_ ||
      stringPitch_.size() != other.stringPitch_.size()) {
    return false;
  }
  for (size_t i = 0; i < stringPitch_.size(); ++i) {
    // Pitch 40 with middle C at 60 equals pitch 52 with middle C at 72: both are -20.
    if (stringPitch_[i] - centralCPitchNumber_ != other.stringPitch_[i] - other.centralCPitchNumber_) return false;
  }
  return true;
}
