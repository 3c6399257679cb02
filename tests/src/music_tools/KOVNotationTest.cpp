// Note names, scale spelling, note-value codes, key signatures and the
// transposition of chord strings and chart codes.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "music_tools/KOVChordHelper.h"
#include "music_tools/KOVKeySignatureUtils.h"
#include "music_tools/KOVNotationConverter.h"
#include "music_tools/KOVNotationUtils.h"
#include "music_tools/KOVTransposeUtils.h"
#include "support/ChordTableBundle.h"

using plat::Value;
using Text = std::optional<std::string>;

namespace {

TEST(KOVNotationUtilsTest, NamesNotesInEveryStyle) {
  EXPECT_EQ(KOVNotationUtils::formatDefaultNote(61), "C#");
  EXPECT_EQ(KOVNotationUtils::formatDefaultNote(11), "B");
  EXPECT_EQ(KOVNotationUtils::formatAllNote(3), "Eb(D#)");
  EXPECT_EQ(KOVNotationUtils::formatSharpNote(70), "A#");
  EXPECT_EQ(KOVNotationUtils::formatFlatNote(66), "Gb");
  EXPECT_EQ(KOVNotationUtils::formatNote(13, "Do/Reb/Re/Mib/Mi/Fa/Solb/Sol/Lab/La/Sib/Si"), "Reb");
  EXPECT_EQ(KOVNotationUtils::formatDefaultNote(8, 0, true), "Ab");
  EXPECT_EQ(KOVNotationUtils::formatDefaultNote(8, 0, false), "b6");

  musictest::LogCapture log;
  EXPECT_EQ(KOVNotationUtils::formatDefaultNote(-1), std::nullopt);
  EXPECT_EQ(KOVNotationUtils::formatNote(1, std::nullopt), std::nullopt);
  // A short notation text or a negative note would read past the names.
  EXPECT_EQ(KOVNotationUtils::formatNote(11, "C/D/E"), std::nullopt);
  // The remainder keeps its sign in C++: -13 % 12 is -1, still before the first name.
  EXPECT_EQ(KOVNotationUtils::formatNote(-13, "C/C#/D/D#/E/F/F#/G/G#/A/A#/B"), std::nullopt);
  EXPECT_EQ(log.lines().front(), "notation result returns error:note < 0");
  EXPECT_EQ(log.lines().at(1), "notation result returns error");
}

TEST(KOVNotationUtilsTest, SpellsScaleNotesAndIntervalsInAKey) {
  const struct {
    int note, key;
    const char* scale;
    // The key's row in the spelling tables. It equals the key in these cases except for 17 and -1,
    // which lie outside the tables.
    int row;
    Text spelt;
  } cases[] = {
      {3, 0, "1,2,b3,4,5,b6,b7", 0, "Eb"},
      {8, 0, "1,2,b3,4,5,b6,b7", 0, "Ab"},
      {1, 0, "1,2,b3,4,5,b6,b7", 0, "C#"},  // no component: the default name
      {6, 0, "1,2,3,#4,5,6,7", 0, "F#"},
      {4, 6, "1,b7", 6, "E"},    // the row's E# lowered
      {6, 0, "1,#11", 0, "F#"},  // #11 is a raised fourth
      {10, 3, "1,3,5", 3, "Bb"},
      // A key row or a degree outside the tables: the default-style name.
      {3, 0, "1,b3", 17, "Eb"},
      {3, 0, "1,b3", -1, "Eb"},
      {0, 0, "8", 0, "C"},
  };
  // The distance from the key selects the scale degree and the row spells it: note 4 in key 6 is
  // 10 semitones up, which is b7, so the row's seventh, E#, is lowered to E.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scale) + " note " + std::to_string(c.note) + " row " + std::to_string(c.row));
    EXPECT_EQ(KOVNotationUtils::formatScaleNote(c.note, c.key, c.scale, c.row), c.spelt);
  }
  EXPECT_EQ(KOVNotationUtils::formatScaleNote(2, 0, std::nullopt, 0), "D");

  // The tonic answers R. Semitone 1 matches no component of 1,2,3, which stand for 0, 2 and 4
  // semitones, so the "1" expected next is not the first degree.
  EXPECT_EQ(KOVNotationUtils::formatIntervals(0, 0, "1,2,3"), "R");
  EXPECT_EQ(KOVNotationUtils::formatIntervals(1, 0, "1,2,3"), "1");
  EXPECT_EQ(KOVNotationUtils::formatIntervals(10, 0, "1,3,5,b7"), "b7");
  EXPECT_EQ(KOVNotationUtils::formatIntervals(6, 0, "1,#11"), "#11");

  // The last flag chooses between the flat and the sharp spelling of a key: note 1 in key 1 is Db
  // or C#. Key 8 spelt as G# has B# as its third, not C.
  EXPECT_EQ(KOVNotationUtils::formatNotesUseMajor(1, 1, "1,2,3,4,5,6,7", true, true), "Db");
  EXPECT_EQ(KOVNotationUtils::formatNotesUseMajor(1, 1, "1,2,3,4,5,6,7", true, false), "C#");
  EXPECT_EQ(KOVNotationUtils::formatNotesUseMajor(0, 8, "1,2,3,4,5,6,7", true, false), "B#");
  EXPECT_EQ(KOVNotationUtils::formatNotesUseMajor(3, 0, "1,b3,5", false, true), "b3");
  // A key with no row: the default-style name.
  EXPECT_EQ(KOVNotationUtils::formatNotesAndKeyName(3, 20, "1,b3", true, std::nullopt), "Eb");
}

TEST(KOVNotationConverterTest, GivesTheSymbolCodeOfEveryNoteValue) {
  const struct {
    int value;
    char type;
    const char* code;
  } cases[] = {{4, '1', "L"},  {1, '2', "J"}, {32, '2', "O"}, {8, '3', "9"},
               {16, '3', "/"}, {2, 'x', "2"}, {64, 'x', "3"}, {3, '1', "L"}};
  for (const auto& c : cases) {
    EXPECT_EQ(KOVNotationConverter::getNoteString(c.value, c.type), c.code) << c.value << ' ' << c.type;
  }
  EXPECT_EQ(KOVNotationConverter::getBindNoteString(8, 0), "\u03b1");
  EXPECT_EQ(KOVNotationConverter::getBindNoteString(16, 1), "\u03b5");
  EXPECT_EQ(KOVNotationConverter::getBindNoteString(32, 2), "\u03b9");
  // For the value 2 even an index of 7 gives a code, whereas 8 and 16 answer nothing for 3 and -1.
  EXPECT_EQ(KOVNotationConverter::getBindNoteString(2, 7), "2");
  EXPECT_EQ(KOVNotationConverter::getBindNoteString(4, 0), "3");
  EXPECT_EQ(KOVNotationConverter::getBindNoteString(8, 3), std::nullopt);
  EXPECT_EQ(KOVNotationConverter::getBindNoteString(16, -1), std::nullopt);
}

TEST(KOVKeySignatureUtilsTest, NamesMajorKeysWithTheirRelativeMinors) {
  // The relative minor lies three semitones below the major: 3 leads to 0, C, and 11 to 8, G#.
  // From 0 the step wraps round to 9, A.
  EXPECT_EQ(KOVKeySignatureUtils::formatKeySignature(3), "Eb Major / C Minor");
  EXPECT_EQ(KOVKeySignatureUtils::formatKeySignatureShort(11), "B / G#m");
  EXPECT_EQ(KOVKeySignatureUtils::formatKeySignatureShort(0), "C / Am");
  for (int outside : {-1, 12}) {
    EXPECT_EQ(KOVKeySignatureUtils::formatKeySignature(outside), std::nullopt);
    EXPECT_EQ(KOVKeySignatureUtils::formatKeySignatureShort(outside), std::nullopt);
  }
}

// The root alone moves, so the bass after a slash stays. Shifts of either sign wrap within the
// octave: E is 4, and 4 - 25 = -21 is 3 modulo 12, hence Eb. A shift of 0 still respells Gb as F#,
// and text without a known root comes back unchanged.
TEST(KOVTransposeUtilsTest, MovesTheRootAndKeepsTheRest) {
  const struct {
    const char* chord;
    int semitones;
    const char* moved;
  } cases[] = {
      {"Bb7/D", 2, "C7/D"}, {"Am", -10, "Bm"}, {"C", 12, "C"},  {"F#", 1, "G"},
      {"Gb", 0, "F#"},      {"E", -25, "Eb"},  {"H7", 3, "H7"}, {"", 5, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KOVTransposeUtils::getNewStringFromString(c.chord, c.semitones), c.moved)
        << c.chord << ' ' << c.semitones;
  }
  const struct {
    const char* chord;
    // The key is the one the chord stands in before the move. Adding the semitones gives the new
    // key: 11 + 2 = 13 wraps to 1, Db.
    int semitones, key;
    const char* moved;
  } inKey[] = {
      {"C7", 2, 0, "D7"},
      {"C", 1, 0, "Db"},
      {"C", 6, 0, "Gb"},
      {"Am", 1, 0, "Bbm"},
      {"G/B", 4, 0, "B/B"},
      // The new key decides the spelling: out of F# by 6 into C, out of B by 2 into Db.
      {"F#m", 6, 6, "Cm"},
      {"B", 2, 11, "Db"},
      {"F#", 1, 5, "G"},
  };
  for (const auto& c : inKey) {
    EXPECT_EQ(KOVTransposeUtils::getMajorScaleNewStringFromString(c.chord, c.semitones, c.key), c.moved)
        << c.chord << ' ' << c.semitones << " in " << c.key;
  }
}

TEST(KOVTransposeUtilsTest, TransposesChartCodesWithinTheirGroup) {
  musictest::ChordTableBundle bundle;
  // Builds one chart entry. A code names a chord only together with its group: "A" is C among the
  // triads and C7 among the sevenths.
  auto entry = [](const char* code, const char* group) {
    return Value(Value::Dictionary{{"char", code}, {"group", group}});
  };
  bundle.put("GCEA", Value(Value::Dictionary{{"chords", Value(Value::Dictionary{
                                                            {"C", entry("A", "Triads")},
                                                            {"D", entry("C", "Triads")},
                                                            {"Dm", entry("\u03b1", "Triads")},
                                                            {"Em", entry("B", "Triads")},
                                                            {"C7", entry("A", "Sevenths")},
                                                            {"D7", entry("Z", "Sevenths")},
                                                            {"Blank", entry("-", "Triads")},
                                                        })}}));
  // The table has to be in the bundle before this call, and the look-ups below depend on the
  // shared helper having loaded it.
  KOVChordHelper::sharedChordHelper().loadPlistWithGroup("GCEA");

  EXPECT_EQ(KOVTransposeUtils::getChordFromGroup("Triads", "A"), "C");
  EXPECT_EQ(KOVTransposeUtils::getChordFromGroup("Sevenths", "A"), "C7");
  EXPECT_EQ(KOVTransposeUtils::getChordFromGroup("Sevenths", "C"), std::nullopt);

  // C -> D; Dm (a two-byte code) -> Em; Blank, unknown codes and chords whose
  // transposition the chart lacks (Em -> F#m) stay.
  std::string line = "A-\u03b1xB";
  // The string is rewritten in place and returned by reference, which the address comparison
  // checks. Its length in bytes can change: the two-byte code of Dm gives way to the single "B" of
  // Em.
  EXPECT_EQ(&KOVTransposeUtils::generateNewString(line, 2, "Triads"), &line);
  EXPECT_EQ(line, "C-BxB");
  std::string sevenths = "AA";
  // An octave drops out of the shift: 14 acts as 2, so both C7 codes become the code of D7.
  EXPECT_EQ(KOVTransposeUtils::generateNewString(sevenths, 14, "Sevenths"), "ZZ");
  std::string empty;
  EXPECT_EQ(KOVTransposeUtils::generateNewString(empty, 2, "Triads"), "");
}

}  // namespace
