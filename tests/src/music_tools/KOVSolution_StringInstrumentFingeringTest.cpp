#include <gtest/gtest.h>

#include <vector>

#include "music_tools/KOVConfig_GuitarFingering.h"
#include "music_tools/KOVSolution_StringInstrumentFingering.h"

namespace {

KOVSolution_StringInstrumentFingering guitarSolution(std::vector<int> fingering) {
  KOVSolution_StringInstrumentFingering solution{KOVConfig_GuitarFingering()};
  solution.setFingering(std::move(fingering));
  return solution;
}

TEST(KOVSolution_StringInstrumentFingeringTest, AnalysesFretsBarreAndPlayability) {
  const struct {
    std::vector<int> fingering;
    int firstFret, lastFret;
    bool barChord;
    KOVRange barRange;
    bool playable;
  } cases[] = {
      {{-1, 3, 2, 0, 1, 0}, 1, 3, false, {0, 0}, true},  // open C: open strings, no barre
      {{1, 3, 3, 2, 1, 1}, 1, 3, true, {0, 6}, true},    // F barre over all six strings
      {{-1, 1, 3, 3, 3, 1}, 1, 3, true, {1, 5}, true},   // B flat, barre from the second string
      {{0, 2, 2, 1, 0, 0}, 1, 2, false, {0, 0}, true},   // open E
      // One string at the lowest fret is no barre, and five pressed strings
      // are one finger too many although the stretch is fine.
      {{2, 3, 4, 5, 3, -1}, 2, 5, false, {0, 0}, false},
      {{1, 3, 3, 1, 1, 5}, 1, 5, true, {0, 5}, false},          // stretch of four frets
      {{1, 2, 3, 4, -1, -1}, 1, 4, false, {0, 0}, true},        // stretch of three
      {{-1, -1, -1, 2, 3, 2}, 2, 3, true, {3, 3}, false},       // three strings muted
      {{-1, -1, 0, 2, 3, 2}, 2, 3, false, {0, 0}, true},        // two muted
      {{-1, -1, 12, 12, 12, 12}, 12, 12, true, {2, 4}, true},   // fret 12 is the last on the neck
      {{-1, -1, 12, 13, 12, 12}, 12, 13, true, {2, 4}, false},  // fret 13 is off it
      {{0, 0, 0, 0, 0, 0}, 0, 0, false, {0, 0}, true},          // only open strings
      {{-1, -1, -1, -1, -1, -1}, -1, -1, false, {0, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.fingering));
    const auto s = guitarSolution(c.fingering);
    EXPECT_EQ(s.firstFret(), c.firstFret);
    EXPECT_EQ(s.lastFret(), c.lastFret);
    EXPECT_EQ(s.barChord(), c.barChord);
    EXPECT_EQ(s.barRange(), c.barRange);
    EXPECT_EQ(s.playable(), c.playable);
  }
}

TEST(KOVSolution_StringInstrumentFingeringTest, PitchesFollowTheOpenStrings) {
  EXPECT_EQ(guitarSolution({-1, 3, 2, 0, 1, 0}).pitch(), (std::vector<int>{-1, 48, 52, 55, 60, 64}));
  // Behind a capo at 2 the open string's value is already the capo fret.
  KOVConfig_GuitarFingering capo;
  capo.setCapoPos(2);
  KOVSolution_StringInstrumentFingering solution(capo);
  solution.setFingering({-1, 5, 4, 2, 3, 2});
  EXPECT_EQ(solution.pitch(), (std::vector<int>{-1, 50, 54, 57, 62, 66}));
  EXPECT_EQ(solution.firstFret(), 3);
}

TEST(KOVSolution_StringInstrumentFingeringTest, WeightedCentreOrdersByFretsThenByStringsAtTheLowestFret) {
  const auto openC = guitarSolution({-1, 3, 2, 0, 1, 0});
  EXPECT_EQ(openC.weightedFretCenter(), static_cast<float>(9.0 / 6 - 3.0 / 42));
  const auto openE = guitarSolution({0, 2, 2, 1, 0, 0});
  EXPECT_LT(openE.weightedFretCenter(), openC.weightedFretCenter());
  EXPECT_TRUE(openE.compare(openC) < 0);
  EXPECT_TRUE(openC.compare(openE) > 0);
  EXPECT_TRUE(openC.compare(openC) == 0);
  EXPECT_FLOAT_EQ(guitarSolution({1, 3, 3, 2, 1, 1}).weightedFretCenter(), 11.0f / 6);
  // Equal sums: the fingering with more strings counted at the lowest fret
  // comes first.
  EXPECT_LT(guitarSolution({-1, 3, 2, 0, 1, 0}).weightedFretCenter(),
            guitarSolution({1, 3, 2, 1, 1, 1}).weightedFretCenter());
}

TEST(KOVSolution_StringInstrumentFingeringTest, ReversedHandOutKeepsTheAnalysisInStringOrder) {
  auto s = guitarSolution({0, 2, 2, 1, 0, 0});
  const float centre = s.weightedFretCenter();
  s.setNeedReverse(true);
  EXPECT_EQ(s.fingering(), (std::vector<int>{0, 0, 1, 2, 2, 0}));
  EXPECT_EQ(s.pitch(), (std::vector<int>{64, 59, 56, 52, 47, 40}));
  EXPECT_EQ(s.whichFinger(), std::vector<int>(6, -1));
  EXPECT_EQ(s.firstFret(), 1);
  EXPECT_EQ(s.weightedFretCenter(), centre);
  s.setNeedReverse(false);
  EXPECT_EQ(s.fingering(), (std::vector<int>{0, 2, 2, 1, 0, 0}));
}

TEST(KOVSolution_StringInstrumentFingeringTest, EqualityNeedsEqualConfigurationsAndFingerings) {
  const auto a = guitarSolution({-1, 3, 2, 0, 1, 0});
  EXPECT_TRUE(a.isEqual(guitarSolution({-1, 3, 2, 0, 1, 0})));
  EXPECT_FALSE(a.isEqual(guitarSolution({-1, 3, 2, 0, 1, 3})));
  KOVConfig_GuitarFingering capo;
  capo.setCapoPos(2);
  KOVSolution_StringInstrumentFingering withCapo(capo);
  withCapo.setFingering({-1, 3, 2, 0, 1, 0});
  EXPECT_FALSE(a.isEqual(withCapo));
  EXPECT_FALSE(a.isEqual(KOVConfig_GuitarFingering()));
}

TEST(KOVSolution_StringInstrumentFingeringTest, AFingeringOfTheWrongLengthIsUnplayable) {
  for (const std::vector<int>& wrong : {std::vector<int>{0, 2, 2}, std::vector<int>(7, 0), std::vector<int>{}}) {
    const auto s = guitarSolution(wrong);
    EXPECT_FALSE(s.playable());
    EXPECT_EQ(s.pitch(), std::vector<int>(wrong.size(), -1));
  }
}

}  // namespace
