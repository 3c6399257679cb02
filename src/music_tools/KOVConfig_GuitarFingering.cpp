/*
 * Fills the base class's fields; a range length of 13 makes fret 12 the last.
 */
#include "music_tools/KOVConfig_GuitarFingering.h"

KOVConfig_GuitarFingering::KOVConfig_GuitarFingering() {
  setStringPitch({40, 45, 50, 55, 59, 64});
  setFretRange({0, 13});
  setMaxFretInHand(4);
  setMaxAllowedOmittedString(2);
}
