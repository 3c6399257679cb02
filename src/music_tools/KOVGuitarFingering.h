#pragma once
// The guitar front end of the fingering solver. A query answers, in order:
// the table fingerings of "Finger_EADGBE" for the chord (when the
// configuration is the table's), then the search's solutions without their
// duplicates. When the search finds nothing it is relaxed step by step:
// every string may stay silent, then reduced interval sets, a reach of six
// frets, frets up to 24; the configuration is restored afterwards. Answers
// are kept for the process (see KOVFingeringLookUpHistory).

#include <optional>

#include "music_tools/KOVConfig_GuitarFingering.h"
#include "music_tools/KOVFingeringLookUpHistory.h"
#include "music_tools/KOVStringInstrumentFingering.h"
#include "foundation/Value.h"

class KOVGuitarFingering : public KOVStringInstrumentFingering {
 public:
  using KOVStringInstrumentFingering::KOVStringInstrumentFingering;

  std::vector<KOVSolution_StringInstrumentFingering> getFingeringSolutionsForChordString(
      std::string_view chordString) override;
  // The chord's first table fingering, or none.
  std::optional<KOVSolution_StringInstrumentFingering> getFirstPListSolutionsForChordString(
      std::string_view chordString);
  // The relaxed searches; the configuration reads as before afterwards.
  std::vector<KOVSolution_StringInstrumentFingering> _optimized_getFingeringSolutionsForChordString(
      std::string_view chordString);
  // The table's capo and open strings with this front end's frets, reach and
  // omissions: equal to the current configuration exactly when the table applies.
  KOVConfig_GuitarFingering configFromPlist(const plat::Value& table) const;

  // The history of every guitar front end.
  static KOVFingeringLookUpHistory& lookUpHistory();
};
