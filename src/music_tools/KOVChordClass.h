#pragma once
// One chord: root, type, bass and the note numbers that sound it (60 = middle
// C), lowest first, in the inversion whose lowest note is the bass.
//
// A chord string is a root spelling (one accidental at most), an optional
// type name and an optional "/bass"; "Bbmaj7#11/D", "F#m7", "C/E". A root or
// bass that is no spelling gives pitch class -1 and the note arithmetic runs
// with it; an unknown type name gives the major triad. Nothing is reported.
//
// Notes start at 60 + root in root position; an inversion moves the chord so
// that its lowest note lies in the standard octave, 60 to 71.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class KOVChordClass {
 public:
  // The pieces of a chord string before any lookup, as views into it.
  struct ChordStringParts {
    std::string_view root;
    std::string_view typeName;
    std::string_view bass;
    bool hasBass = false;
  };
  static ChordStringParts splitChordString(std::string_view chordString);

  explicit KOVChordClass(std::string_view chordString);
  // A type outside 0..72 is taken as 0, the major triad.
  KOVChordClass(int root, int bass, int type);

  bool bassInChord() const { return bassInChord_; }
  void setBassInChord(bool inChord) { bassInChord_ = inChord; }
  int root() const { return root_; }
  void setRoot(int root) { root_ = root; }
  int bass() const { return bass_; }
  void setBass(int bass) { bass_ = bass; }
  int type() const { return type_; }
  void setType(int type) { type_ = type; }
  // Which chord note stands lowest, as rotations of the root-position list.
  int inverseNumber() const { return inverseNumber_; }
  void setInverseNumber(int number) { inverseNumber_ = number; }

  uint64_t map() const { return map_; }
  // Regenerates the notes from the map (a reduced set of the type, say); a
  // map of 0 keeps the notes as they are.
  void setMap(uint64_t map);

  const std::vector<int>& displayedNotes() const { return displayedNotes_; }
  void setDisplayedNotes(std::vector<int> notes) { displayedNotes_ = std::move(notes); }
  // Kept for callers that fill it; no operation of the chord does.
  const std::vector<int>& intervalNotes() const { return intervalNotes_; }
  void setIntervalNotes(std::vector<int> notes) { intervalNotes_ = std::move(notes); }

  // Rotates the notes by steps (negative: downwards); a foreign bass stays
  // lowest. With moveToStandardOctave the lowest note then lands in 60..71.
  void inverseByIncrement(int steps, bool moveToStandardOctave);
  void moveByNumberOfOctaves(int octaves);

  // The interval map of the type of that name (the major triad's if unknown).
  static uint64_t nameToChordMap(std::string_view name);

  std::string description() const;
  // The bass spelling followed by the type name: C/E is named "E".
  std::string chordName() const;
  bool fullyEqualToKOVChord(const KOVChordClass& other) const;

 private:
  void generateNotes();
  void rotate(std::vector<int>& notes, int steps);

  bool bassInChord_ = false;
  int root_ = -1;
  int bass_ = -1;
  int type_ = -1;
  int inverseNumber_ = -1;
  uint64_t map_ = 0;
  std::vector<int> displayedNotes_;
  std::vector<int> intervalNotes_;
};
