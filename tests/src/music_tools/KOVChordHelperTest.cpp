// The chord helper's note arithmetic, the shared chord defaults and the
// reverse chord finder.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "music_tools/KOVChordDefaultArgs.h"
#include "music_tools/KOVChordHelper.h"
#include "music_tools/KOVChordRevFinder.h"
#include "music_tools/KOVUkuleleChordHelper.h"
#include "support/ChordTableBundle.h"

using musictest::numbers;
using plat::Value;

namespace {

TEST(KOVChordHelperTest, GeneratesChordTonesWithTheirBassBelow) {
  const struct {
    const char* chord;
    int distance;
    std::vector<int> notes;
  } cases[] = {
      {"C/E", 12, {40, 48, 52, 55}},
      {"Am7", 0, {33, 57, 60, 64, 67}},  // 0 puts the bass two octaves down
      {"G", -5, {55, 59, 62}},           // no bass
      {"Cmaj9", 12, {36, 48, 52, 55, 59, 62}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chord);
    EXPECT_EQ(KOVChordHelper::generateChord(c.chord, c.distance), c.notes);
  }
  EXPECT_EQ(KOVChordHelper::generateChord("C/E"), KOVChordHelper::generateChord("C/E", 12));
}

TEST(KOVChordHelperTest, FitsPatternNotesToTheNearestToneOfANewChord) {
  const struct {
    int note;
    const char* chord;
    int fitted;
  } cases[] = {
      {64, "G", 59},      // E, the third over C, becomes the third over G
      {62, "Am", 60},     // the upward candidate is tried first
      {61, "Cadd2", 62},  // both neighbours fit; the upper one wins
      {60, "F#7", 66},
      {61, "C", 60},
      {11, "C", 12},  // carried into the next octave
      {0, "C", 0},
      // Moved outside the note numbers: kept at the edge, not wrapped.
      {0, "B", 0},
      {127, "F#", 127},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.note) + " " + c.chord);
    EXPECT_EQ(KOVChordHelper::findNear(c.note, c.chord), c.fitted);
  }
}

TEST(KOVChordHelperTest, TellsSimpleChordsAndRoots) {
  for (const char* simple : {"C", "Am", "F#", "Bb", "C#m", "m", "b", "bm", "Cb"}) {
    EXPECT_TRUE(KOVChordHelper::isSimpleChord(simple)) << simple;
  }
  for (const char* notSimple : {"C7", "Cmaj7", "C/E", "C#m7", ""}) {
    EXPECT_FALSE(KOVChordHelper::isSimpleChord(notSimple)) << notSimple;
  }
  const struct {
    const char* chord;
    int root;
  } roots[] = {{"Bb7/D", 10}, {"F#m", 6}, {"E", 4}, {"H7", -1}, {"", -1}};
  for (const auto& r : roots) EXPECT_EQ(KOVChordHelper::noteBaseToIndex(r.chord), r.root) << r.chord;
}

TEST(KOVChordHelperTest, LooksChordsUpInItsChart) {
  musictest::ChordTableBundle bundle;
  bundle.put(
      "ChordChart",
      Value(Value::Dictionary{
          {"chords", Value(Value::Dictionary{{"Dm", Value(Value::Dictionary{{"notes", numbers({50, 53, 57})}})}})}}));
  KOVChordHelper helper;
  musictest::LogCapture log;
  helper.loadPlist();
  EXPECT_EQ(helper.getChord("Dm"), (std::vector<int>{50, 53, 57}));
  EXPECT_EQ(helper.getChord("E"), (std::vector<int>{55, 48, 52, 60}));
  helper.loadPlistWithGroup("Missing");
  EXPECT_TRUE(helper.data().isNull());
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0], "Cannot find Chord: E . Play C chord");
  EXPECT_EQ(log.lines()[1].rfind("Failed to read artical data stuct. Error: ", 0), 0u);
}

TEST(KOVChordDefaultArgsTest, ReloadsThePlayersProviderAndKnowsTheStandardTunings) {
  musictest::ChordTableBundle bundle;
  bundle.put("ADFsB",
             Value(Value::Dictionary{
                 {"chords",
                  Value(Value::Dictionary{{"D", Value(Value::Dictionary{{"notes", numbers({81, 74, 78, 83})}})}})}}));
  KOVChordDefaultArgs& args = KOVChordDefaultArgs::sharedArgs();
  args.setPlayerType(1);
  {
    std::string mode(kKOVSopranoUkuleleTuningMode);
    args.setTuningMode(mode);
    mode.assign("changed afterwards");  // the defaults keep their own copy
  }
  EXPECT_EQ(args.tuningMode(), kKOVSopranoUkuleleTuningMode);
  EXPECT_FALSE(args.isSimpleTuningMode());
  EXPECT_EQ(KOVUkuleleChordHelper::sharedUkeChordHelper().getNotesFormAChord("D"), (std::vector<int>{57, 50, 54, 59}));

  args.setTuningMode(std::string(kKOVStandardGuitarTuningMode));
  args.setPlayerType(0);
  EXPECT_TRUE(args.isSimpleTuningMode());
  args.setPlayerType(1);
  args.setTuningMode(std::string(kKOVTenorUkuleleTuningMode));
  EXPECT_TRUE(args.isSimpleTuningMode());
}

std::vector<std::string> described(const std::vector<KOVChordClass>& chords) {
  std::vector<std::string> names;
  for (const auto& c : chords) {
    names.push_back(std::string(KOVChordKnowledge::indexToNote(c.root())) +
                    KOVChordKnowledge::indexToName(c.type()).data() + "/" +
                    KOVChordKnowledge::indexToNote(c.bass()).data());
  }
  return names;
}

TEST(KOVChordRevFinderTest, NamesPlayedNotesInPassRootAndTypeOrder) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(described(KOVChordRevFinder::getNewRevSearchResultForNotes({60, 67})),
            (Names{"C5/C", "C/C", "Cm/C", "Csus4/C", "Csus2/C", "Fsus2/C", "Gsus4/C", "G5/C"}));
  EXPECT_EQ(described(KOVChordRevFinder::fullMatchReverseChordSearchForNotes({60, 64, 67})), (Names{"C/C"}));
  EXPECT_EQ(described(KOVChordRevFinder::fullMatchReverseChordSearchForNotes({64, 67, 72})), (Names{"C/E", "C5/E"}));
  EXPECT_EQ(described(KOVChordRevFinder::fullMatchReverseChordSearchForNotes({62, 64, 67, 72})),
            (Names{"Cadd9/D", "Cadd2/D", "Em7#5/D", "C/D"}));
  // Three notes or more: the larger chords only when nothing matched exactly.
  EXPECT_EQ(KOVChordRevFinder::getNewRevSearchResultForNotes({60, 64, 67}).size(), 1u);
  const std::vector<KOVChordClass> noFifth = KOVChordRevFinder::getNewRevSearchResultForNotes({60, 64, 70});
  ASSERT_FALSE(noFifth.empty());
  EXPECT_EQ(described({noFifth.front()}), (Names{"C7/C"}));
  EXPECT_TRUE(KOVChordRevFinder::getNewRevSearchResultForNotes({60}).empty());
  EXPECT_TRUE(KOVChordRevFinder::fullMatchReverseChordSearchForNotes({}).empty());
  // Leaving out one of C E G B: C major holds the bass; E minor does not and
  // leaves out nothing of E G B, so only E5 comes from the second pass.
  EXPECT_EQ(described(KOVChordRevFinder::nonMatchReverseChordSearchForNotesIgnoringInputNotes({60, 64, 67, 71}, 1)),
            (Names{"C/C", "E5/C"}));
}

TEST(KOVChordRevFinderTest, ComparesPitchClassSets) {
  EXPECT_EQ(KOVChordRevFinder::chordAIncludedInChordB(0b10010001, 0b100010010001), 1);  // C E G in C E G B
  EXPECT_EQ(KOVChordRevFinder::chordAIncludedInChordB(0b1001, 0b10010001), -1);         // C Eb in C E G
  std::vector<int> notes = {60, 64, 48, 67};
  EXPECT_EQ(KOVChordRevFinder::removePitch(72, notes), (std::vector<int>{64, 67}));
  EXPECT_EQ(KOVChordRevFinder::getMonoOctMapForNotes({60, 64, 79}), 0b10010001u);
  EXPECT_EQ(KOVChordRevFinder::getMonoOctMapForNotes({}), 0u);
}

}  // namespace
