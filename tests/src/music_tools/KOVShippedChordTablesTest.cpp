// The chord tables the bundle ships: every fingering, tab and note list
// sounds only its chord's pitch classes, and the tables fit the
// configurations the front ends look them up with.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/Bundle.h"
#include "music_tools/KOVChordClass.h"
#include "music_tools/KOVChordKnowledge.h"
#include "music_tools/KOVChordSolutionArgs.h"
#include "music_tools/KOVChordsProvider.h"
#include "music_tools/KOVConfig_GuitarFingering.h"
#include "music_tools/KOVGuitarFingering.h"
#include "music_tools/KOVSolutionUtils.h"
#include "music_tools/KOVStringInstrumentFingering.h"
#include "music_tools/KOVTuningModeItem.h"
#include "music_tools/KOVUkuleleCommonChordFingering.h"
#include "music_tools/internal/KOVChordTables.h"
#include "tuner/KOVAudioEngineDictionary.h"

using plat::Value;

namespace {

// Runs each test against the shipped resources and clears the bundle path afterwards. The shared
// common-fingering instance is reset after each change of path, so that one made under the old
// path does not serve under the new one.
class ShippedChordTablesTest : public testing::Test {
 protected:
  void SetUp() override {
    plat::Bundle::setMainBundlePath(ZELVO_RESOURCES_DIR);
    KOVUkuleleCommonChordFingering::resetSharedInstance();
  }
  void TearDown() override {
    plat::Bundle::setMainBundlePath("");
    KOVUkuleleCommonChordFingering::resetSharedInstance();
  }

  // ASSERT macros need a void function, so a missing table is only recorded as a failure here.
  // Callers stop at their own check that the entries are not empty.
  static Value table(const char* name) {
    Value t = KOVAudioEngineDictionary::dictionaryWithPlistName(name);
    EXPECT_TRUE(t.isDictionary()) << name;
    return t;
  }
};

// Gives the chord's tones folded into one octave, so C yields 0, 4 and 7. The name is checked
// first, so that an unknown root or type is reported as such.
std::set<int> pitchClassesOf(const std::string& chordName) {
  const KOVChordClass::ChordStringParts parts = KOVChordClass::splitChordString(chordName);
  EXPECT_TRUE(KOVChordKnowledge::noteToIndex(parts.root) >= 0 && KOVChordKnowledge::isTypeName(parts.typeName))
      << chordName;
  std::set<int> classes;
  const KOVChordClass chord(chordName);
  for (int note : chord.displayedNotes()) classes.insert(note % 12);
  return classes;
}

// The pitch classes of the notes that sound (notes below 1 are silent).
std::set<int> heard(const std::vector<int>& notes) {
  std::set<int> classes;
  for (int note : notes) {
    // Without this test a silent 0 would count as pitch class 0, a C.
    if (note >= 1) classes.insert(note % 12);
  }
  return classes;
}

// Adds fret and offset to each open string: 40 at fret 3 with offset 12 gives 55. A muted string,
// with a negative fret, becomes 0, which heard() skips. The shorter list ends the loop, so unequal
// lengths go unreported here.
std::vector<int> sounding(const std::vector<int>& strings, const std::vector<int>& frets, int offset) {
  std::vector<int> notes;
  for (size_t s = 0; s < strings.size() && s < frets.size(); ++s)
    notes.push_back(frets[s] >= 0 ? strings[s] + frets[s] + offset : 0);
  return notes;
}

// Asks for a subset, not equality: a fingering may leave out a chord tone but not add a foreign
// one. Nothing played counts as a failure, or a fully muted fingering would pass.
bool within(const std::set<int>& played, const std::set<int>& chord) {
  for (int p : played) {
    if (!chord.count(p)) return false;
  }
  return !played.empty();
}

TEST_F(ShippedChordTablesTest, GuitarFingeringsAndNotesSoundTheirChord) {
  const Value fingers = table("Finger_EADGBE");
  KOVGuitarFingering guitar{KOVConfig_GuitarFingering()};
  EXPECT_TRUE(guitar.config().isEqual(guitar.configFromPlist(fingers)));
  const std::vector<int> strings = KOVIntList(fingers["configs"]["stringPitch"]);
  ASSERT_FALSE(fingers["fingerings"].arrayValue().empty());
  for (const Value& entry : fingers["fingerings"].arrayValue()) {
    const std::string name = entry["chordString"].stringValue();
    SCOPED_TRACE(name);
    const std::vector<int> frets = KOVIntList(entry["fingering"]);
    EXPECT_TRUE(within(heard(sounding(strings, frets, 0)), pitchClassesOf(name)));
    const std::vector<int> which = KOVIntList(entry["whichFinger"]);
    ASSERT_EQ(which.size(), frets.size());
    // A finger is named exactly where a string is pressed; open and muted strings must have none.
    for (size_t s = 0; s < frets.size(); ++s) EXPECT_EQ(which[s] > 0, frets[s] > 0) << s;
  }
  const Value notes = table("EADGBE");
  ASSERT_FALSE(notes["chords"].dictionaryValue().empty());
  for (const auto& [name, entry] : notes["chords"].dictionaryValue()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(KOVIntList(entry["notes"]).size(), strings.size());
    EXPECT_TRUE(within(heard(KOVIntList(entry["notes"])), pitchClassesOf(name)));
  }
}

// Each table's strings are its tuning's, at their own pitch, so that it
// applies where a fingering is looked up on that tuning (as the diagram and
// the chord player do); its notes lie 12 above the strings.
TEST_F(ShippedChordTablesTest, UkuleleTabsAndNotesSoundTheirChordInEveryTuning) {
  const std::pair<const char*, std::string_view> tunings[] = {{"GCEA", kKOVTenorUkuleleTuningMode},
                                                              {"ADFsB", kKOVSopranoUkuleleTuningMode},
                                                              {"DGBE", kKOVBaritoneUkuleleTuningMode}};
  std::set<std::pair<std::string, std::string>> codes;
  for (const auto& [file, mode] : tunings) {
    const Value t = table(file);
    // This variant ignores the left-hand setting, so the strings keep the order the tables use.
    const std::vector<int> strings = KOVTuningModeItem::getNoteIdxByTuningModeOriginal(mode);
    EXPECT_EQ(KOVIntList(t["base"]), strings) << file;
    ASSERT_FALSE(t["chords"].dictionaryValue().empty());
    for (const auto& [name, entry] : t["chords"].dictionaryValue()) {
      SCOPED_TRACE(std::string(file) + " " + name);
      const std::vector<int> tab = KOVIntList(entry["tab"]);
      // Comparing whole lists also checks their length and the 0 of muted strings. On the tenor,
      // fret 3 on string 69 must be listed as 84.
      EXPECT_EQ(KOVIntList(entry["notes"]), sounding(strings, tab, 12));
      EXPECT_TRUE(within(heard(sounding(strings, tab, 0)), pitchClassesOf(name)));
      if (std::string(file) == "GCEA") {
        // The insertion fails for a pair already seen, so two chords of one group cannot share a
        // code. Finding a chord by group and code relies on that.
        EXPECT_TRUE(codes.emplace(entry["group"].stringValue(), entry["char"].stringValue()).second);
      }
    }
    // Follows the look-up from arguments to fingering to configuration to table. The chord name
    // only serves to build the arguments; the strings decide which table must be found.
    KOVChordSolutionArgs args("C");
    args.setArrNoteIdxOfTuningMode(strings);
    args.setChordType(1);
    const KOVUkuleleCommonChordFingering::LUT* lut =
        KOVUkuleleCommonChordFingering::sharedInstance().LUTForConfig(KOVSolutionUtils::getFingering(args)->config());
    ASSERT_NE(lut, nullptr) << file;
    EXPECT_EQ(KOVIntList(lut->table["base"]), strings);
  }
}

TEST_F(ShippedChordTablesTest, TheChordChartHoldsEachChordsTones) {
  const Value chart = table("ChordChart");
  ASSERT_FALSE(chart["chords"].dictionaryValue().empty());
  for (const auto& [name, entry] : chart["chords"].dictionaryValue()) {
    // Equality, unlike the subset test for fingerings: the chart must list every tone of the
    // chord.
    EXPECT_EQ(heard(KOVIntList(entry["notes"])), pitchClassesOf(name)) << name;
  }
}

}  // namespace
