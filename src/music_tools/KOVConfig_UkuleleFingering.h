#pragma once
// The default configuration of a four-string ukulele, G3 C3 E3 A3 in its
// string order (its first string is not its lowest): no capo, frets 0 to 12,
// a reach of four frets, at most one string muted.

#include "music_tools/KOVConfig_StringInstrumentFingering.h"

class KOVConfig_UkuleleFingering : public KOVConfig_StringInstrumentFingering {
 public:
  KOVConfig_UkuleleFingering();
};
