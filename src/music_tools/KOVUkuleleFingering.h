#pragma once
// The ukulele front end of the fingering solver. Its first string (G) is not
// its lowest, so a query searches every inversion of the chord (each chord
// note in turn on the first string played) and sorts the lot by weighted
// fret centre; the tab of the tuning's table, when it has one for the
// chord, comes first, without its duplicates. When nothing is found, the
// reduced interval sets are tried, then frets up to 16; the configuration is
// restored afterwards. Answers are kept for the process.

#include <optional>

#include "music_tools/KOVFingeringLookUpHistory.h"
#include "music_tools/KOVStringInstrumentFingering.h"

class KOVUkuleleFingering : public KOVStringInstrumentFingering {
 public:
  using KOVStringInstrumentFingering::KOVStringInstrumentFingering;

  std::vector<KOVSolution_StringInstrumentFingering> getFingeringSolutionsForChordString(
      std::string_view chordString) override;
  // Every inversion's solutions one after the other, unsorted.
  std::vector<KOVSolution_StringInstrumentFingering> getFingeringSolutionsForKOVChord(
      const KOVChordClass& chord) const override;
  // The table's tab for the chord, or none.
  std::optional<KOVSolution_StringInstrumentFingering> getFirstPListSolutionsForChordString(
      std::string_view chordString);
  std::vector<KOVSolution_StringInstrumentFingering> _optimized_getFingeringSolutionsForChordString(
      std::string_view chordString);

  // The history of every ukulele front end.
  static KOVFingeringLookUpHistory& lookUpHistory();
};
