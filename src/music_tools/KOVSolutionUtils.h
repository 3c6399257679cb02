#pragma once
// The fingering look-up behind the chord diagram: from chord-solution
// arguments it makes a fresh configuration and front end (guitar for chord
// type 0, else ukulele) with the arguments' open strings and capo, and hands
// out one solution or all of them, marked for left-handed display as the
// arguments say. The marks go on the solutions the front ends keep in their
// process-wide history too, so a later answer from the history carries the
// hand of the last hand-out. Main thread only, like the histories.

#include <memory>
#include <optional>
#include <vector>

#include "music_tools/KOVSolution_StringInstrumentFingering.h"

class KOVChordSolutionArgs;
class KOVStringInstrumentFingering;

class KOVSolutionUtils {
 public:
  // Loads the guitar's fingering table first, whatever the instrument.
  static std::unique_ptr<KOVStringInstrumentFingering> getFingering(const KOVChordSolutionArgs& args);
  // The solution at the arguments' index; none (logged) when the chord has
  // no solution or the index is outside the list.
  static std::optional<KOVSolution_StringInstrumentFingering> getSolution(const KOVChordSolutionArgs& args);
  // Every solution, best first; empty when there is none.
  static std::vector<KOVSolution_StringInstrumentFingering> getSolutionArray(const KOVChordSolutionArgs& args);
};
