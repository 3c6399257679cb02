/*
 * Checks the configurations that describe a stringed instrument: the values each kind starts from,
 * which differences make two of them unequal, and that a solution can be compared like a
 * configuration because it carries one. A separate test covers the arguments object of a chord
 * query and its ownership of the chord name.
 */
#include <gtest/gtest.h>

#include <string>

#include "music_tools/KOVChordSolutionArgs.h"
#include "music_tools/KOVConfig_GuitarFingering.h"
#include "music_tools/KOVConfig_StringInstrumentFingering.h"
#include "music_tools/KOVConfig_UkuleleFingering.h"
#include "music_tools/KOVSolution_StringInstrumentFingering.h"

namespace {

TEST(KOVConfig_StringInstrumentFingeringTest, InstrumentsStartFromTheirDefaults) {
  const KOVConfig_StringInstrumentFingering plain;
  EXPECT_EQ(plain.numOfString(), 0);
  EXPECT_EQ(plain.centralCPitchNumber(), 60);
  EXPECT_EQ(plain.fretRange(), (KOVRange{0, 1}));
  EXPECT_EQ(plain.maxFretInHand(), 0);

  const KOVConfig_GuitarFingering guitar;
  EXPECT_EQ(guitar.stringPitch(), (std::vector<int>{40, 45, 50, 55, 59, 64}));
  EXPECT_EQ(guitar.fretRange(), (KOVRange{0, 13}));
  EXPECT_EQ(guitar.maxFretInHand(), 4);
  EXPECT_EQ(guitar.maxAllowedOmittedString(), 2);
  EXPECT_EQ(guitar.capoPos(), 0);

  const KOVConfig_UkuleleFingering ukulele;
  EXPECT_EQ(ukulele.stringPitch(), (std::vector<int>{55, 48, 52, 57}));
  EXPECT_EQ(ukulele.numOfString(), 4);
  EXPECT_EQ(ukulele.maxAllowedOmittedString(), 1);
}

TEST(KOVConfig_StringInstrumentFingeringTest, EqualityIsRelativeToMiddleC) {
  const KOVConfig_GuitarFingering guitar;
  KOVConfig_GuitarFingering octaveLower;
  octaveLower.setCentralCPitchNumber(48);
  // Every string and the reference drop by twelve, so the distances to the reference stay the
  // same: 40 - 60 and 28 - 48 are both -20.
  octaveLower.setStringPitch({28, 33, 38, 43, 47, 52});
  EXPECT_TRUE(guitar.isEqual(octaveLower));

  KOVConfig_GuitarFingering capo;
  capo.setCapoPos(2);
  KOVConfig_GuitarFingering longNeck;
  // A range is a start and a length, so this one ends at fret 24, where the default of 13 ends at
  // fret 12.
  longNeck.setFretRange({0, 25});
  KOVConfig_GuitarFingering dropD;
  dropD.setStringPitch({38, 45, 50, 55, 59, 64});
  KOVConfig_GuitarFingering reach;
  reach.setMaxFretInHand(5);
  KOVConfig_GuitarFingering omissions;
  omissions.setMaxAllowedOmittedString(3);
  // Each variant differs from the default guitar in one field, so a comparison that skipped that
  // field would fail here. Both directions are tried to keep isEqual symmetric.
  for (const KOVConfig_StringInstrumentFingering* other :
       std::initializer_list<const KOVConfig_StringInstrumentFingering*>{&capo, &longNeck, &dropD, &reach,
                                                                         &omissions}) {
    EXPECT_FALSE(guitar.isEqual(*other));
    EXPECT_FALSE(other->isEqual(guitar));
  }
  EXPECT_FALSE(guitar.isEqual(KOVConfig_UkuleleFingering()));
  EXPECT_TRUE(KOVConfig_StringInstrumentFingering().isEqual(KOVConfig_StringInstrumentFingering()));
}

TEST(KOVConfig_StringInstrumentFingeringTest, ASolutionIsAConfiguration) {
  const KOVConfig_GuitarFingering guitar;
  KOVSolution_StringInstrumentFingering solution(guitar);
  solution.setFingering({-1, 3, 2, 0, 1, 0});
  EXPECT_TRUE(guitar.isEqual(solution));
  // The solution keeps its own copy of the configuration.
  KOVConfig_GuitarFingering changed = guitar;
  changed.setCapoPos(2);
  EXPECT_EQ(solution.capoPos(), 0);
  EXPECT_FALSE(changed.isEqual(solution));
}

TEST(KOVChordSolutionArgsTest, StartWithDefaultsAndKeepTheirOwnChordName) {
  std::string name = "Cmaj7";
  KOVChordSolutionArgs args(name);
  // If args held a reference or a view, it would now see the new text or a freed buffer; the check
  // passes only with a copy.
  name.assign("a longer text that replaces the buffer of the caller's string");
  EXPECT_EQ(args.chordName(), "Cmaj7");
  EXPECT_FALSE(args.useLeftHand());
  EXPECT_EQ(args.capo(), 0);
  EXPECT_EQ(args.solutionIndex(), 0);
  EXPECT_EQ(args.chordType(), 0);
  EXPECT_TRUE(args.arrNoteIdxOfTuningMode().empty());
}

}  // namespace
