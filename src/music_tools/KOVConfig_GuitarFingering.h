#pragma once
// The default configuration of a six-string guitar in standard tuning, E2 A2
// D3 G3 B3 E4 from the lowest string: no capo, frets 0 to 12, a reach of four
// frets, at most two strings muted.

#include "music_tools/KOVConfig_StringInstrumentFingering.h"

class KOVConfig_GuitarFingering : public KOVConfig_StringInstrumentFingering {
 public:
  KOVConfig_GuitarFingering();
};
