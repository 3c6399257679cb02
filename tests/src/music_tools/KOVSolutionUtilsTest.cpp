// The fingering look-up from chord-solution arguments: one solution or all,
// the warnings, left-handed marks and the history's shared solutions.

#include <gtest/gtest.h>

#include "music_tools/KOVChordSolutionArgs.h"
#include "music_tools/KOVConfig_GuitarFingering.h"
#include "music_tools/KOVGuitarFingering.h"
#include "music_tools/KOVSolutionUtils.h"
#include "music_tools/KOVStringInstrumentFingering.h"
#include "support/ChordTableBundle.h"

namespace {

using Numbers = std::vector<int>;
const Numbers kStandard = {40, 45, 50, 55, 59, 64};
const Numbers kTenor = {67, 60, 64, 69};

KOVChordSolutionArgs argsFor(const char* chord, Numbers strings, int64_t type, int index = 0, bool left = false,
                             int capo = 0) {
  KOVChordSolutionArgs args(chord);
  args.setArrNoteIdxOfTuningMode(std::move(strings));
  args.setChordType(type);
  args.setSolutionIndex(index);
  args.setUseLeftHand(left);
  args.setCapo(capo);
  return args;
}

class KOVSolutionUtilsTest : public ::testing::Test {
 protected:
  musictest::ShippedChordTables tables_;
};

TEST_F(KOVSolutionUtilsTest, OneSolutionByIndexOnTheArgumentsInstrument) {
  struct Case {
    KOVChordSolutionArgs args;
    Numbers fingering;
  };
  const Case cases[] = {
      {argsFor("C", kStandard, 0), {-1, 3, 2, 0, 1, 0}},
      {argsFor("C", kStandard, 0, 1), {-1, 3, 2, 0, 1, 3}},
      {argsFor("C", kTenor, 1), {0, 0, 0, 3}},
      {argsFor("C", kStandard, 0, 0, true), {0, 1, 0, 2, 3, -1}},  // handed out string by string reversed
      // The arguments' own strings: dropped to D, the low string sounds open.
      {argsFor("D", {38, 45, 50, 55, 59, 64}, 0), {0, 0, 0, 2, 3, 2}},
      // The capo fret is the open string: G's shape two frets up.
      {argsFor("A", kStandard, 0, 0, false, 2), {5, 4, 2, 2, 2, 5}},
  };
  for (const Case& c : cases) {
    const auto solution = KOVSolutionUtils::getSolution(c.args);
    ASSERT_TRUE(solution) << c.args.chordName();
    EXPECT_EQ(solution->fingering(), c.fingering) << c.args.chordName() << " index " << c.args.solutionIndex();
    EXPECT_EQ(solution->needReverse(), c.args.useLeftHand());
  }
  EXPECT_EQ(KOVSolutionUtils::getFingering(argsFor("C", kTenor, 2))->config().stringPitch(), kTenor);
}

TEST_F(KOVSolutionUtilsTest, NoSolutionOrAnIndexOutsideTheListIsWarnedAndNone) {
  const size_t count = KOVSolutionUtils::getSolutionArray(argsFor("C", kStandard, 0)).size();
  ASSERT_GT(count, 2u);
  struct Case {
    KOVChordSolutionArgs args;
    const char* warning;
  };
  const Case cases[] = {
      {argsFor("C", kStandard, 0, -1), "WARNING! SOLUTION INDEX NOT FOUND!"},
      {argsFor("C", kStandard, 0, static_cast<int>(count)), "WARNING! SOLUTION INDEX NOT FOUND!"},
      {argsFor("C", {40}, 0), "WARNING! NO SOLUTION FOUND!"},  // three notes, one string
  };
  for (const Case& c : cases) {
    musictest::LogCapture log;
    EXPECT_FALSE(KOVSolutionUtils::getSolution(c.args)) << c.warning;
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.warning});
  }
  EXPECT_TRUE(KOVSolutionUtils::getSolutionArray(argsFor("C", {40}, 0)).empty());
}

// Every hand-out marks the solutions the history keeps, so the last
// look-up's hand is what a later answer from the history carries.
TEST_F(KOVSolutionUtilsTest, HandOutsMarkTheSharedSolutionsWithTheLastHand) {
  const auto all = KOVSolutionUtils::getSolutionArray(argsFor("C", kStandard, 0, 0, true));
  ASSERT_FALSE(all.empty());
  for (const auto& solution : all) EXPECT_TRUE(solution.needReverse());

  KOVGuitarFingering guitar{KOVConfig_GuitarFingering()};
  for (bool left : {true, false, true}) {
    const auto handed = KOVSolutionUtils::getSolution(argsFor("C", kStandard, 0, 0, left));
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->needReverse(), left);
    const auto fromHistory = guitar.getFingeringSolutionsForChordString("C");
    ASSERT_EQ(fromHistory.size(), all.size());
    EXPECT_EQ(fromHistory[0].needReverse(), left);
    EXPECT_EQ(fromHistory[0].fingering(), handed->fingering());
  }
  // The array marks every one of them.
  (void)KOVSolutionUtils::getSolutionArray(argsFor("C", kStandard, 0, 0, false));
  for (const auto& solution : guitar.getFingeringSolutionsForChordString("C")) EXPECT_FALSE(solution.needReverse());
}

}  // namespace
