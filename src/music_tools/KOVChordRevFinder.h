#pragma once
// Names the chords a set of played notes can be. The lowest note is the
// bass. Every search runs two passes over the 12 roots (outer) and 73 types
// (inner): the first compares the notes' pitch classes as they are, the
// second with the bass's pitch class taken out (a chord over a foreign
// bass). Results come pass by pass, root by root, type by type.
//
// Note lists hold note numbers of 0 or more; an empty list finds nothing.

#include <cstdint>
#include <vector>

#include "music_tools/KOVChordClass.h"

class KOVChordRevFinder {
 public:
  // Stateless; the shared instance exists for callers that want an object.
  static KOVChordRevFinder& sharedFinder();

  // Bit p set when some note has pitch class p.
  static uint32_t getMonoOctMapForNotes(const std::vector<int>& notes);
  // Removes every note of the pitch's pitch class, in place.
  static std::vector<int>& removePitch(int pitch, std::vector<int>& notes);
  // -1 when A holds a pitch class B lacks, else how many of B's A lacks.
  static int chordAIncludedInChordB(uint32_t a, uint32_t b);

  // Chords whose pitch classes are exactly the notes'.
  static std::vector<KOVChordClass> fullMatchReverseChordSearchForNotes(const std::vector<int>& notes);
  // Chords that leave out exactly n of the notes' pitch classes.
  static std::vector<KOVChordClass> nonMatchReverseChordSearchForNotesIgnoringInputNotes(const std::vector<int>& notes,
                                                                                         int n);
  // Chords that hold every pitch class of the notes and exactly n more.
  static std::vector<KOVChordClass> nonMatchReverseChordSearchForNotesAddingInputNotes(const std::vector<int>& notes,
                                                                                       int n);
  // What a caller asks: nothing for fewer than two notes; the exact matches,
  // followed for two notes by the chords one tone larger, and for more notes
  // by those only when nothing matched exactly.
  static std::vector<KOVChordClass> getNewRevSearchResultForNotes(const std::vector<int>& notes);
};
