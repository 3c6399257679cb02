#pragma once
// Finds the ways to play a chord on a fretted string instrument. The neck is
// laid out once per configuration as a fret map (pitch per string and fret,
// -1 where a fret cannot be used); a query places the chord's bass on every
// string and fret where it occurs and searches string by string, within one
// hand's reach of it, for every combination that sounds all the chord's
// notes. Combinations that differ only in muted strings are merged as they
// are found. The playable ones come back ordered by weighted fret centre,
// lowest first (all of them, unplayable, when none is playable); equal
// centres keep the order they were found in.

#include <string_view>
#include <vector>

#include "music_tools/KOVConfig_StringInstrumentFingering.h"
#include "music_tools/KOVSolution_StringInstrumentFingering.h"

class KOVChordClass;

class KOVStringInstrumentFingering {
 public:
  explicit KOVStringInstrumentFingering(const KOVConfig_StringInstrumentFingering& config);
  virtual ~KOVStringInstrumentFingering() = default;

  const KOVConfig_StringInstrumentFingering& config() const { return config_; }
  // Keeps a copy and rebuilds the fret maps.
  void setConfig(const KOVConfig_StringInstrumentFingering& config);

  // The front ends put table fingerings first and relax the search, which
  // changes the configuration for a while; hence not const.
  virtual std::vector<KOVSolution_StringInstrumentFingering> getFingeringSolutionsForChordString(
      std::string_view chordString);
  // Empty for a chord without notes, with more notes than strings, whose bass
  // lies on no usable fret, or while the capo lies outside the fret maps.
  virtual std::vector<KOVSolution_StringInstrumentFingering> getFingeringSolutionsForKOVChord(
      const KOVChordClass& chord) const;

  // Every value moved by offset; muted strings and values that would drop
  // below 0 become -1.
  static std::vector<int> shiftFingering(const std::vector<int>& fingering, int offset);

 protected:
  // The first reduced interval set of the chord's type (in table order) for
  // which getFingeringSolutionsForKOVChord finds something answers; empty
  // when none does. The chord's own map is put back.
  std::vector<KOVSolution_StringInstrumentFingering> searchReducedSets(KOVChordClass& chord) const;
  // One relaxation step of the front ends: switches to `config` (which stays)
  // and searches the chord, then its reduced sets if that finds nothing.
  std::vector<KOVSolution_StringInstrumentFingering> searchUnder(const KOVConfig_StringInstrumentFingering& config,
                                                                 KOVChordClass& chord);
  // Puts a table solution at position `at` and drops every later solution
  // equal to it.
  static void insertTableSolution(std::vector<KOVSolution_StringInstrumentFingering>& solutions,
                                  KOVSolution_StringInstrumentFingering solution, size_t at);

 private:
  struct Search;

  KOVConfig_StringInstrumentFingering config_;
  int frets_ = 0;  // F: the maps hold frets 0 to F - 1 per string
  std::vector<int> fretMap_;
  std::vector<int> fretMapPitchClass_;
};
