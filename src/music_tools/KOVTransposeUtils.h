#pragma once
// Transposition of chord strings: the root moves, the type and a slash bass
// stay as written. Roots are spelt C C# D Eb E F F# G Ab A Bb B, or as the
// tonic of the transposed major key. Chord charts write chords as one
// character each, looked up by "char" and "group" in the chord helper's chart.

#include <optional>
#include <string>
#include <string_view>

class KOVTransposeUtils {
 public:
  // The root moved by any number of semitones. A string whose root is no
  // spelling (or that is empty) comes back unchanged.
  static std::string getNewStringFromString(std::string_view chordString, int semitones);
  // The same, the new root spelt in the major key `key` moved likewise.
  static std::string getMajorScaleNewStringFromString(std::string_view chordString, int semitones, int key);
  // The chord of the chart with that "group" and "char"; none when no entry
  // has them (the first in name order when several have).
  static std::optional<std::string> getChordFromGroup(std::string_view group, std::string_view character);
  // Every character of a chart line transposed in place; characters that name
  // no chord, "Blank", or a chord whose transposition the chart lacks stay.
  static std::string& generateNewString(std::string& codes, int semitones, std::string_view group);
};
