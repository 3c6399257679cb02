#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "music_tools/KOVChordClass.h"
#include "music_tools/KOVChordKnowledge.h"
#include "music_tools/KOVConfig_GuitarFingering.h"
#include "music_tools/KOVConfig_UkuleleFingering.h"
#include "music_tools/KOVStringInstrumentFingering.h"
#include "support/FingeringLists.h"

using musictest::fingerings;

namespace {

using Fingering = std::vector<int>;
using Solutions = std::vector<KOVSolution_StringInstrumentFingering>;

bool contains(const std::vector<Fingering>& list, const Fingering& f) {
  return std::find(list.begin(), list.end(), f) != list.end();
}

TEST(KOVStringInstrumentFingeringTest, FindsTheUsualGuitarShapesFirst) {
  const struct {
    const char* chord;
    std::vector<Fingering> first;
    std::vector<Fingering> among;
    std::vector<Fingering> never;
  } cases[] = {
      {"C",
       {{-1, 3, 2, 0, 1, 0}, {-1, 3, 2, 0, 1, 3}},
       {{8, 10, 10, 9, 8, 8}},
       // Three muted strings, and five pressed strings without a barre.
       {{-1, 3, 2, 0, -1, -1}, {8, 7, 5, 0, 5, 8}}},
      {"G", {{3, 2, 0, 0, 0, 3}, {3, 2, 0, 0, 3, 3}}, {}, {}},
      {"F", {{1, 3, 3, 2, 1, 1}}, {}, {}},
      // Every note of the chord sounds: no seventh chord without its fifth.
      {"C7", {}, {{8, 10, 8, 9, 8, 8}}, {{-1, 3, 2, 3, 1, 0}}},
  };
  KOVStringInstrumentFingering solver{KOVConfig_GuitarFingering()};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chord);
    const std::vector<Fingering> found = fingerings(solver.getFingeringSolutionsForChordString(c.chord));
    ASSERT_GE(found.size(), c.first.size());
    EXPECT_EQ(std::vector<Fingering>(found.begin(), found.begin() + c.first.size()), c.first);
    for (const Fingering& f : c.among) EXPECT_TRUE(contains(found, f)) << ::testing::PrintToString(f);
    for (const Fingering& f : c.never) EXPECT_FALSE(contains(found, f)) << ::testing::PrintToString(f);
  }
  const Solutions f = solver.getFingeringSolutionsForChordString("F");
  EXPECT_TRUE(f.front().barChord());
  EXPECT_EQ(f.front().barRange(), (KOVRange{0, 6}));
}

TEST(KOVStringInstrumentFingeringTest, ACapoMakesItsFretTheOpenString) {
  KOVConfig_GuitarFingering capo;
  capo.setCapoPos(2);
  KOVStringInstrumentFingering solver{KOVConfig_GuitarFingering()};
  solver.setConfig(capo);
  const Solutions d = solver.getFingeringSolutionsForChordString("D");
  ASSERT_FALSE(d.empty());
  // The open C shape two frets up.
  EXPECT_EQ(d.front().fingering(), (Fingering{-1, 5, 4, 2, 3, 2}));
  EXPECT_EQ(d.front().pitch(), (Fingering{-1, 50, 54, 57, 62, 66}));
  for (const auto& s : d) {
    for (int v : s.fingering()) EXPECT_TRUE(v == -1 || v >= 2) << ::testing::PrintToString(s.fingering());
  }
}

TEST(KOVStringInstrumentFingeringTest, AnswersNothingWhereNoFingeringCanExist) {
  KOVStringInstrumentFingering ukulele{KOVConfig_UkuleleFingering()};
  EXPECT_TRUE(ukulele.getFingeringSolutionsForChordString("C9").empty());  // five notes, four strings

  KOVChordClass noNotes("C");
  noNotes.setMap(uint64_t{1} << 30);  // no tone the chord can place
  ASSERT_TRUE(noNotes.displayedNotes().empty());
  EXPECT_TRUE(ukulele.getFingeringSolutionsForKOVChord(noNotes).empty());

  KOVConfig_GuitarFingering noStrings;
  noStrings.setStringPitch({});
  EXPECT_TRUE(KOVStringInstrumentFingering(noStrings).getFingeringSolutionsForChordString("C").empty());

  // A capo beyond the frets the maps hold, or below the nut, has no open
  // string to offer.
  for (int capo : {13, 40, -1}) {
    KOVConfig_GuitarFingering config;
    config.setCapoPos(capo);
    EXPECT_TRUE(KOVStringInstrumentFingering(config).getFingeringSolutionsForChordString("C").empty()) << capo;
  }
}

TEST(KOVStringInstrumentFingeringTest, UnplayableResultsComeBackWhenNothingElseIsFound) {
  // One string whose usable frets start at 1: the open string is the only
  // place for a C, and open strings below the range are not playable.
  KOVConfig_StringInstrumentFingering oneString;
  oneString.setStringPitch({48});
  oneString.setFretRange({1, 11});
  oneString.setMaxFretInHand(4);
  KOVChordClass single("C");
  single.setMap(1);
  const Solutions found = KOVStringInstrumentFingering(oneString).getFingeringSolutionsForKOVChord(single);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.front().fingering(), (Fingering{0}));
  EXPECT_FALSE(found.front().playable());
}

TEST(KOVStringInstrumentFingeringTest, ShiftingKeepsMutedStringsAndMutesWhatFallsOffTheNeck) {
  EXPECT_EQ(KOVStringInstrumentFingering::shiftFingering({-1, 3, 2, 0, 1, 0}, 2), (Fingering{-1, 5, 4, 2, 3, 2}));
  EXPECT_EQ(KOVStringInstrumentFingering::shiftFingering({-1, 3, 2, 0, 1, 0}, -2), (Fingering{-1, 1, 0, -1, -1, -1}));
  EXPECT_EQ(KOVStringInstrumentFingering::shiftFingering({-1, 3, 2}, 0), (Fingering{-1, 3, 2}));
}

// Every chord of every root on both instruments: each fingering sounds
// exactly the chord's pitch classes, playable answers are all playable, and
// the order follows the weighted fret centre.
TEST(KOVStringInstrumentFingeringTest, EveryChordOnBothInstrumentsSoundsItsPitchClassesInOrder) {
  const KOVConfig_GuitarFingering guitar;
  const KOVConfig_UkuleleFingering ukulele;
  for (const KOVConfig_StringInstrumentFingering* config :
       std::initializer_list<const KOVConfig_StringInstrumentFingering*>{&guitar, &ukulele}) {
    KOVStringInstrumentFingering solver(*config);
    for (int root = 0; root < 12; ++root) {
      for (int type = 0; type < KOVChordKnowledge::kNumberOfTypes; ++type) {
        const KOVChordClass chord(root, root, type);
        SCOPED_TRACE(chord.description());
        std::set<int> chordPitchClasses;
        for (int note : chord.displayedNotes()) chordPitchClasses.insert(note % 12);
        const Solutions found = solver.getFingeringSolutionsForKOVChord(chord);
        const bool anyPlayable = std::any_of(found.begin(), found.end(), [](const auto& s) { return s.playable(); });
        // Major and minor triads are playable on every root, so a solver
        // that finds nothing cannot pass.
        if (type == 0 || type == 14) {
          EXPECT_TRUE(anyPlayable);
        }
        for (size_t i = 0; i < found.size(); ++i) {
          const auto& s = found[i];
          std::set<int> sounding;
          for (int pitch : s.pitch()) {
            if (pitch >= 0) sounding.insert(pitch % 12);
          }
          ASSERT_EQ(sounding, chordPitchClasses) << ::testing::PrintToString(s.fingering());
          ASSERT_EQ(s.playable(), anyPlayable) << ::testing::PrintToString(s.fingering());
          if (i > 0) {
            ASSERT_LE(found[i - 1].weightedFretCenter(), s.weightedFretCenter());
          }
        }
      }
    }
  }
}

}  // namespace
