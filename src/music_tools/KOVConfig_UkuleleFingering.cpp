/*
 * Fills the base class's fields, keeping the pitches in string order, unsorted.
 */
#include "music_tools/KOVConfig_UkuleleFingering.h"

KOVConfig_UkuleleFingering::KOVConfig_UkuleleFingering() {
  setStringPitch({55, 48, 52, 57});
  setFretRange({0, 13});
  setMaxFretInHand(4);
  setMaxAllowedOmittedString(1);
}
