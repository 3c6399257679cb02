// The guitar and ukulele front ends over small chord tables in a temporary
// bundle: table fingerings first, the answer history, the relaxed searches,
// the ukulele's inversions, and the chord providers.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "music_tools/KOVConfig_GuitarFingering.h"
#include "music_tools/KOVConfig_UkuleleFingering.h"
#include "music_tools/KOVGuitarChordsProvider.h"
#include "music_tools/KOVGuitarCommonChordFingering.h"
#include "music_tools/KOVGuitarFingering.h"
#include "music_tools/KOVUkuleleChordHelper.h"
#include "music_tools/KOVUkuleleCommonChordFingering.h"
#include "music_tools/KOVUkuleleFingering.h"
#include "support/ChordTableBundle.h"
#include "support/FingeringLists.h"

using musictest::fingerings;
using musictest::numbers;
using plat::Value;

namespace {

using Fingering = std::vector<int>;
using Solutions = std::vector<KOVSolution_StringInstrumentFingering>;

// Builds one row of a guitar table. Both lists run in string order, so the same index in frets and
// fingers speaks of the same string.
Value fingeringEntry(const char* chord, const Fingering& frets, const std::vector<int>& fingers) {
  return Value(
      Value::Dictionary{{"chordString", chord}, {"fingering", numbers(frets)}, {"whichFinger", numbers(fingers)}});
}

// The configs repeat the default guitar: no capo, reference 60 and the standard strings. The capo
// test depends on that, since its query must not match this table.
Value guitarTable(Value::Array entries) {
  return Value(Value::Dictionary{
      {"configs",
       Value(Value::Dictionary{
           {"capoPos", 0}, {"centralCPitchNumber", 60}, {"stringPitch", numbers({40, 45, 50, 55, 59, 64})}})},
      {"fingerings", Value(std::move(entries))}});
}

// Chords are keyed by name here, so a name has one shape, whereas the guitar table is an array in
// which a name may come up several times.
Value ukuleleTable(const std::vector<int>& base, const char* chord, const Fingering& tab) {
  return Value(Value::Dictionary{
      {"base", numbers(base)},
      {"chords", Value(Value::Dictionary{{chord, Value(Value::Dictionary{{"tab", numbers(tab)}})}})}});
}

class FrontEndTest : public testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so a test sees only the tables it puts in
  // itself.
  musictest::ChordTableBundle bundle_;
};

TEST_F(FrontEndTest, GuitarTableFingeringsComeFirstInTableOrderWithoutTheirDuplicates) {
  const Fingering second = {-1, 3, 2, 0, 1, 3}, barre = {8, 10, 10, 9, 8, 8};
  bundle_.put("Finger_EADGBE", guitarTable({fingeringEntry("C", second, {0, 3, 2, 0, 1, 4}),
                                            fingeringEntry("G", {3, 2, 0, 0, 0, 3}, {2, 1, 0, 0, 0, 3}),
                                            fingeringEntry("C", barre, {1, 3, 4, 2, 1, 1})}));
  // The plain search knows no table, so it supplies the reference order. The expected list is the
  // two C rows in table order, then the search results without any that equal a row.
  const Solutions searched =
      KOVStringInstrumentFingering(KOVConfig_GuitarFingering()).getFingeringSolutionsForChordString("C");
  std::vector<Fingering> expected = {second, barre};
  for (const Fingering& f : fingerings(searched)) {
    if (f != second && f != barre) expected.push_back(f);
  }

  KOVGuitarFingering guitar{KOVConfig_GuitarFingering()};
  const Solutions found = guitar.getFingeringSolutionsForChordString("C");
  EXPECT_EQ(fingerings(found), expected);
  // Finger numbers come along with a table row; the search only finds frets, so index 2, the first
  // result after the two rows, has none.
  EXPECT_EQ(found[0].whichFinger(), (std::vector<int>{0, 3, 2, 0, 1, 4}));
  EXPECT_EQ(found[2].whichFinger(), (std::vector<int>{-1, -1, -1, -1, -1, -1}));  // a search result

  // The first entry of a name is its first choice.
  EXPECT_EQ(KOVGuitarCommonChordFingering::sharedInstance().EADGBEFirstFingeringHash()["C"]["fingering"],
            numbers(second));
  const auto first = guitar.getFirstPListSolutionsForChordString("C");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->fingering(), second);
  // The table has no row for Am, and this call does not fall back on a search.
  EXPECT_FALSE(guitar.getFirstPListSolutionsForChordString("Am").has_value());
}

TEST_F(FrontEndTest, AGuitarTableWithoutFingeringsIsReportedAndGivesSearchResultsOnly) {
  // The table can be read but has no fingerings key. That must cost only the table's part of the
  // answer: an error line, an empty first-choice hash, and the search results as usual.
  bundle_.put("Finger_EADGBE", Value(Value::Dictionary{{"configs", guitarTable({})["configs"]}}));
  musictest::LogCapture log;
  KOVGuitarFingering guitar{KOVConfig_GuitarFingering()};
  const Solutions found = guitar.getFingeringSolutionsForChordString("C");
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front().fingering(), (Fingering{-1, 3, 2, 0, 1, 0}));
  EXPECT_EQ(KOVGuitarCommonChordFingering::sharedInstance().EADGBEFirstFingeringHash(), Value(Value::Dictionary{}));
  // Looks for the one line instead of comparing the whole log, so other messages do not matter.
  EXPECT_NE(std::find(log.lines().begin(), log.lines().end(), "Error: initializeEADGBEFirstFingeringHash"),
            log.lines().end());
}

TEST_F(FrontEndTest, TheHistoryAnswersOnlyUnderTheConfigurationItWasSolvedUnder) {
  bundle_.put("Finger_EADGBE", guitarTable({fingeringEntry("C", {8, 10, 10, 9, 8, 8}, {1, 3, 4, 2, 1, 1})}));
  KOVFingeringLookUpHistory& history = KOVGuitarFingering::lookUpHistory();
  KOVGuitarFingering guitar{KOVConfig_GuitarFingering()};

  // A stored list made under this configuration answers without a search.
  KOVSolution_StringInstrumentFingering planted(guitar.config());
  // Six open strings sound E A D G B E, which is no C chord and could not come from a search.
  // Getting it back proves that the history answered.
  planted.setFingering({0, 0, 0, 0, 0, 0});
  history.addItemToLookUpHistory({planted}, "C", KOVFingeringLookUpHistory::kFull);
  EXPECT_EQ(fingerings(guitar.getFingeringSolutionsForChordString("C")), (std::vector<Fingering>{{0, 0, 0, 0, 0, 0}}));

  // Under a capo the query searches anew, gets no table solution (the table
  // is for no capo) and replaces the stored list.
  KOVConfig_GuitarFingering capo2;
  capo2.setCapoPos(2);
  KOVGuitarFingering capoed{capo2};
  const Solutions withCapo = capoed.getFingeringSolutionsForChordString("C");
  ASSERT_FALSE(withCapo.empty());
  EXPECT_NE(withCapo.front().fingering(), (Fingering{8, 10, 10, 9, 8, 8}));
  const Solutions* stored = history.searchLookUpHistoryForChordString("C", KOVFingeringLookUpHistory::kFull);
  ASSERT_NE(stored, nullptr);
  // The name C holds one list per kind, so the capo's result has taken the place of the planted
  // one.
  EXPECT_EQ(stored->front().capoPos(), 2);
  EXPECT_EQ(fingerings(capoed.getFingeringSolutionsForChordString("C")), fingerings(withCapo));

  // Only lists 1 and 2 exist.
  history.addItemToLookUpHistory({planted}, "D", 3);
  EXPECT_EQ(history.searchLookUpHistoryForChordString("D", 3), nullptr);
  EXPECT_EQ(history.searchLookUpHistoryForChordString("C", 3), nullptr);
}

TEST_F(FrontEndTest, GuitarRelaxationWidensTheReachAndTheFretsAndRestoresTheConfiguration) {
  // Three strings a semitone apart: C major needs frets 0, 3 and 5, a reach
  // of six frets; with frets 0 to 2 only, it also needs frets up to 24.
  KOVConfig_GuitarFingering narrow;
  // Open 48 is C, 49 + 3 = 52 is E and 50 + 5 = 55 is G, which gives the frets 0, 3 and 5 expected
  // below.
  narrow.setStringPitch({48, 49, 50});
  for (const KOVRange frets : {KOVRange{0, 13}, KOVRange{0, 3}}) {
    SCOPED_TRACE(frets.length);
    narrow.setFretRange(frets);
    KOVGuitarFingering guitar{narrow};
    // The plain search finds nothing within the default reach of 4, so whatever the front end
    // returns must come from its relaxed search.
    EXPECT_TRUE(KOVStringInstrumentFingering(narrow).getFingeringSolutionsForChordString("C").empty());
    const Solutions found = guitar.getFingeringSolutionsForChordString("C");
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front().fingering(), (Fingering{0, 3, 5}));
    // A solution carries the configuration it was solved under, so the relaxed limits can be read
    // from it even after the front end has gone back to its own.
    EXPECT_EQ(found.front().maxFretInHand(), 6);
    EXPECT_EQ(found.front().maxAllowedOmittedString(), 3);
    // The frets are widened only when needed: 13 already include fret 5, so that range stays,
    // while a length of 3 ends at fret 2 and grows to 25.
    EXPECT_EQ(found.front().fretRange().length, frets.length == 3 ? 25u : 13u);
    EXPECT_TRUE(guitar.config().isEqual(narrow));
    EXPECT_EQ(guitar.config().fretRange(), frets);
    EXPECT_EQ(guitar.config().maxFretInHand(), 4);
    // Solved under a changed configuration: stored, but never a hit.
    EXPECT_NE(KOVGuitarFingering::lookUpHistory().searchLookUpHistoryForChordString("C", 2), nullptr);
    EXPECT_EQ(KOVGuitarFingering::lookUpHistory().hit("C", 2, guitar.config()), nullptr);
  }
}

TEST_F(FrontEndTest, UkuleleTriesEveryInversionSortsAndPutsTheTabFirst) {
  // The first string, 55, is higher than the second, 48, so string order is not pitch order on
  // this instrument.
  const std::vector<int> tenor = {55, 48, 52, 57};
  // Without a table the open C (G on the first string) comes first.
  {
    KOVUkuleleFingering ukulele{KOVConfig_UkuleleFingering()};
    const Solutions found = ukulele.getFingeringSolutionsForChordString("C");
    ASSERT_FALSE(found.empty());
    // Sounds 55, 48, 52 and 57 + 3 = 60, that is G C E C.
    EXPECT_EQ(found.front().fingering(), (Fingering{0, 0, 0, 3}));
  }
  // Both outlive the block above: the history holds its list for C, and the shared table object
  // was used before GCEA was in the bundle. Unless both are dropped, the next query could answer
  // without the table.
  KOVUkuleleFingering::lookUpHistory().clear();
  KOVUkuleleCommonChordFingering::resetSharedInstance();
  bundle_.put("GCEA", ukuleleTable(tenor, "C", {5, 4, 3, 3}));  // "ADFsB" and "DGBE" stay missing

  KOVUkuleleFingering ukulele{KOVConfig_UkuleleFingering()};
  const Solutions found = ukulele.getFingeringSolutionsForChordString("C");
  ASSERT_GE(found.size(), 3u);
  EXPECT_EQ(found[0].fingering(), (Fingering{5, 4, 3, 3}));
  EXPECT_EQ(found[1].fingering(), (Fingering{0, 0, 0, 3}));
  // Starts at 2 because the tab at index 0 stands outside the sorted order; the first pair
  // compared is 1 and 2. The tab must not turn up again among the search results.
  for (size_t i = 2; i < found.size(); ++i) {
    EXPECT_LE(found[i - 1].weightedFretCenter(), found[i].weightedFretCenter());
    EXPECT_NE(found[i].fingering(), (Fingering{5, 4, 3, 3}));
  }
  EXPECT_EQ(KOVUkuleleCommonChordFingering::sharedInstance().LUTArray().size(), 1u);
  ASSERT_TRUE(ukulele.getFirstPListSolutionsForChordString("C").has_value());
  EXPECT_EQ(ukulele.getFirstPListSolutionsForChordString("C")->fingering(), (Fingering{5, 4, 3, 3}));

  // Under a capo no table applies.
  KOVConfig_UkuleleFingering capo;
  capo.setCapoPos(2);
  EXPECT_EQ(KOVUkuleleCommonChordFingering::sharedInstance().LUTForConfig(capo), nullptr);
  EXPECT_FALSE(KOVUkuleleFingering(capo).getFirstPListSolutionsForChordString("C").has_value());
}

TEST_F(FrontEndTest, UkuleleRelaxationFindsFiveNoteChordsThroughReducedSets) {
  KOVUkuleleFingering ukulele{KOVConfig_UkuleleFingering()};
  const Solutions found = ukulele.getFingeringSolutionsForChordString("C9");  // five notes, four strings
  ASSERT_FALSE(found.empty());
  // Bit n stands for pitch class n. Pitch 58, for example, gives 58 % 12 = 10, the bit of Bb.
  const uint32_t c9 = 1u << 0 | 1u << 2 | 1u << 4 | 1u << 7 | 1u << 10;  // C D E G Bb
  // Four strings cannot sound five notes, so the test asks only that no note from outside the
  // chord appears, not that the chord is complete.
  for (const auto& s : found) {
    for (int pitch : s.pitch()) {
      // A negative pitch marks a string that is not played; its remainder would be negative too,
      // and shifting by that is undefined.
      if (pitch >= 0) {
        EXPECT_TRUE((1u << (pitch % 12)) & c9) << pitch;
      }
    }
  }
  EXPECT_TRUE(ukulele.config().isEqual(KOVConfig_UkuleleFingering()));
}

TEST_F(FrontEndTest, ProvidersAnswerTheTableNotesOrTheirFallbacks) {
  // These notes lie 24 above the ones getNotesFormAChord returns (79 - 24 = 55, 84 - 24 = 60),
  // while getUkeChord returns them as stored. The guitar's notes below are returned unshifted.
  bundle_.put("GCEA",
              Value(Value::Dictionary{
                  {"base", numbers({55, 48, 52, 57})},
                  {"chords",
                   Value(Value::Dictionary{{"C", Value(Value::Dictionary{{"notes", numbers({79, 72, 76, 84})}})}})}}));
  bundle_.put(
      "EADGBE",
      Value(Value::Dictionary{
          {"chords",
           Value(Value::Dictionary{{"E", Value(Value::Dictionary{{"notes", numbers({40, 47, 52, 56, 59, 64})}})}})}}));
  KOVUkuleleChordHelper& ukulele = KOVUkuleleChordHelper::sharedUkeChordHelper();
  KOVGuitarChordsProvider& guitar = KOVGuitarChordsProvider::sharedGuitarChordHelper();
  ukulele.loadTuningMode(kKOVTenorUkuleleTuningMode);
  guitar.loadTuningMode(kKOVStandardGuitarTuningMode);

  // Capturing starts after the tables are loaded, so the log holds lookup messages alone.
  musictest::LogCapture log;
  EXPECT_EQ(ukulele.getNotesFormAChord("C"), (std::vector<int>{55, 48, 52, 60}));
  EXPECT_EQ(ukulele.getUkeChord("C"), (std::vector<int>{79, 72, 76, 84}));
  // The two fallbacks differ: the ukulele plays its C chord for an unknown name, the guitar six
  // neighbouring semitones from 55 to 60.
  EXPECT_EQ(ukulele.getNotesFormAChord("Zz"), (std::vector<int>{55, 48, 52, 60}));
  EXPECT_EQ(guitar.getNotesFormAChord("E"), (std::vector<int>{40, 47, 52, 56, 59, 64}));
  EXPECT_EQ(guitar.getNotesFormAChord("Zz"), (std::vector<int>{55, 56, 57, 58, 59, 60}));
  // One line for each failed lookup, in call order; the successful lookups add none.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Cannot find Chord: Zz . Play C chord",
                                                   "Cannot find Chord: Zz . Play error chord"}));

  // A tuning the provider does not know keeps its table.
  guitar.loadTuningMode(kKOVSopranoUkuleleTuningMode);
  EXPECT_EQ(guitar.getNotesFormAChord("E"), (std::vector<int>{40, 47, 52, 56, 59, 64}));
  ukulele.loadTuningMode(kKOVStandardGuitarTuningMode);
  EXPECT_EQ(ukulele.getUkeChord("C"), (std::vector<int>{79, 72, 76, 84}));
}

}  // namespace
