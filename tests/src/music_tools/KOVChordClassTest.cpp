/*
 * Checks how a chord is built from text or from root, bass and type numbers, and how its notes
 * change afterwards. Notes are MIDI numbers with C at 60, and the expected lists run from the
 * lowest note up. The later tests change one chord step by step, so each expectation there builds
 * on the calls before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "music_tools/KOVChordClass.h"
#include "music_tools/KOVChordKnowledge.h"

namespace {

TEST(KOVChordClassTest, ChordStringsGiveTheirNotesInversionAndName) {
  // Root and bass count semitones from C. "C/G" shows the inversion: 60 64 67 turns twice until G
  // is lowest, giving 67 72 76 and number 2. With a bass outside the chord the number speaks of
  // the tones above it: "C/D" has 64 67 72 over 62, the first inversion. The name joins the bass,
  // spelled with sharps, to the type, so "Cmaj7/B" reads "Bmaj7".
  const struct {
    const char* text;
    int root, bass, type;
    std::vector<int> notes;
    int inverseNumber;
    bool bassInChord;
    const char* name;
  } cases[] = {
      {"C", 0, 0, 0, {60, 64, 67}, 0, true, "C"},
      {"C/E", 0, 4, 0, {64, 67, 72}, 1, true, "E"},
      {"C/G", 0, 7, 0, {67, 72, 76}, 2, true, "G"},
      {"F#/C#", 6, 1, 0, {61, 66, 70}, 2, true, "C#"},
      {"Cmaj7/B", 0, 11, 3, {71, 72, 76, 79}, 3, true, "Bmaj7"},
      {"C/D", 0, 2, 0, {62, 64, 67, 72}, 1, false, "D"},
      {"Am", 9, 9, 14, {69, 72, 76}, 0, true, "Am"},
      {"Gb7", 6, 6, 27, {66, 70, 73, 76}, 0, true, "F#7"},
      {"Bbmaj7#11/D", 10, 2, 11, {62, 65, 69, 76, 82}, 1, true, "Dmaj7#11"},
      // No root at all: -1 runs through the arithmetic.
      {"", -1, -1, 0, {59, 63, 66}, 0, true, "[error_note]"},
      // One accidental only: "#" is left as an unknown type name.
      {"C##", 1, 1, 0, {61, 65, 68}, 0, true, "C#"},
      {"C/F##", 0, 7, 0, {67, 72, 76}, 2, true, "G"},
      // Two slashes: no bass, and the unknown type "/G/B" is the major triad.
      {"C/G/B", 0, 0, 0, {60, 64, 67}, 0, true, "C"},
      // An empty bass is -1, which lands on the seventh.
      {"Cmaj7/", 0, -1, 3, {71, 72, 76, 79}, 3, true, "[error_note]maj7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const KOVChordClass chord(c.text);
    EXPECT_EQ(chord.root(), c.root);
    EXPECT_EQ(chord.bass(), c.bass);
    EXPECT_EQ(chord.type(), c.type);
    EXPECT_EQ(chord.displayedNotes(), c.notes);
    EXPECT_EQ(chord.inverseNumber(), c.inverseNumber);
    EXPECT_EQ(chord.bassInChord(), c.bassInChord);
    EXPECT_EQ(chord.chordName(), c.name);
    EXPECT_EQ(chord.map(), KOVChordKnowledge::indexToChordMap(c.type));
  }
}

TEST(KOVChordClassTest, ATypeOutsideTheTableIsTheMajorTriad) {
  // One type below the table and two beyond it; type() must report 0, not the number passed in.
  for (int type : {-1, 73, 1000}) {
    const KOVChordClass chord(0, 0, type);
    EXPECT_EQ(chord.type(), 0);
    EXPECT_EQ(chord.displayedNotes(), (std::vector<int>{60, 64, 67}));
  }
}

TEST(KOVChordClassTest, ChordsFromIndicesEqualChordsFromStrings) {
  EXPECT_TRUE(KOVChordClass("C/E").fullyEqualToKOVChord(KOVChordClass(0, 4, 0)));
  EXPECT_TRUE(KOVChordClass("Bbmaj7#11/D").fullyEqualToKOVChord(KOVChordClass(10, 2, 11)));
  EXPECT_FALSE(KOVChordClass("C/E").fullyEqualToKOVChord(KOVChordClass(0, 0, 0)));
  // Same notes, other type.
  EXPECT_FALSE(KOVChordClass("C7sus4").fullyEqualToKOVChord(KOVChordClass("C7sus")));
  // The same chord an octave apart is unequal, so the comparison also minds where the notes lie.
  KOVChordClass moved("C");
  moved.moveByNumberOfOctaves(1);
  EXPECT_FALSE(moved.fullyEqualToKOVChord(KOVChordClass("C")));
}

TEST(KOVChordClassTest, InversionRotatesWithinTheChordAndBackAgain) {
  KOVChordClass chord("C");
  chord.inverseByIncrement(1, false);
  EXPECT_EQ(chord.displayedNotes(), (std::vector<int>{64, 67, 72}));
  EXPECT_EQ(chord.inverseNumber(), 1);
  // Two steps down: 72 drops to 60, then 67 drops to 55. The number goes from 1 to -1 and wraps to
  // 2 among three tones.
  chord.inverseByIncrement(-2, false);
  EXPECT_EQ(chord.displayedNotes(), (std::vector<int>{55, 60, 64}));
  EXPECT_EQ(chord.inverseNumber(), 2);
  chord.inverseByIncrement(0, true);  // lowest note 55 is below the standard octave
  EXPECT_EQ(chord.displayedNotes(), (std::vector<int>{67, 72, 76}));
  EXPECT_EQ(chord.inverseNumber(), 2);

  KOVChordClass rootless("");
  // The lowest note is 59, one below the octave that starts at 60, so all three notes rise by 12.
  rootless.inverseByIncrement(0, true);
  EXPECT_EQ(rootless.displayedNotes(), (std::vector<int>{71, 75, 78}));
}

TEST(KOVChordClassTest, AForeignBassStaysLowestThroughInversions) {
  KOVChordClass chord("C/D");
  chord.inverseByIncrement(1, true);
  EXPECT_EQ(chord.displayedNotes(), (std::vector<int>{62, 67, 72, 76}));
  EXPECT_EQ(chord.inverseNumber(), 2);
  EXPECT_FALSE(chord.bassInChord());
  // Back down: the chord tones fall below the bass, which follows them an
  // octave lower, and the whole chord moves up into the standard octave.
  chord.inverseByIncrement(-2, true);
  // Step by step: 76 drops to 64, then 72 drops to 60, below the bass at 62. The bass goes to 50,
  // and 50 60 64 67 rises by 12.
  EXPECT_EQ(chord.displayedNotes(), (std::vector<int>{62, 72, 76, 79}));
  EXPECT_EQ(chord.inverseNumber(), 0);
}

TEST(KOVChordClassTest, AReducedMapRegeneratesTheNotes) {
  KOVChordClass chord("C9/E");
  const std::vector<int> before = chord.displayedNotes();
  chord.setMap(KOVChordKnowledge::indexToAlternitiveMap(28)[3]);  // {4 10 14}: no root
  // The root stays 0 although its note, 60, is no longer among those played.
  EXPECT_EQ(chord.root(), 0);
  EXPECT_EQ(chord.bass(), 4);
  EXPECT_EQ(chord.displayedNotes(), (std::vector<int>{64, 70, 74}));
  // An empty map changes no notes.
  chord.setMap(0);
  EXPECT_EQ(chord.displayedNotes(), (std::vector<int>{64, 70, 74}));
  EXPECT_NE(before, chord.displayedNotes());
}

TEST(KOVChordClassTest, DescriptionListsNotesAndFields) {
  // The map has one bit for each semitone above the root: bits 0, 4 and 7 give 1 + 16 + 128 =
  // 0x91. The foreign bass D, 2 semitones up, is not in it. The space at the end is part of the
  // text.
  EXPECT_EQ(KOVChordClass("C/D").description(),
            "KOVChordClass: 62 64 67 72 root= 0 bass= 2 type= 0 inverseNumber=1 bassInChord:NO map=0x000091 ");
}

TEST(KOVChordClassTest, NameToChordMapFallsBackToTheMajorTriad) {
  // The name is the type alone, without a root; "m" is the type 14 that "Am" has.
  EXPECT_EQ(KOVChordClass::nameToChordMap("m"), KOVChordKnowledge::indexToChordMap(14));
  EXPECT_EQ(KOVChordClass::nameToChordMap("nonsense"), KOVChordKnowledge::indexToChordMap(0));
}

}  // namespace
