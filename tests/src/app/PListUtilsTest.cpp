/*
 * Checks the lookups of PListUtils over the program's property-list tables and the calculations
 * beside them: cent offsets, note and transposition names, needle position and error readings. An
 * index pair gives a section and a row within it. A usable table in Documents or the caches wins
 * over the bundle's, and a damaged one is moved aside. The shared instance answers from what it
 * last loaded, so the tests that change a file call the loader again before they look.
 */
#include <cmath>
#include <limits>

#include "app/KOVSettings.h"
#include "app/MusicalData.h"
#include "app/PListUtils.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "support/AppTest.h"
#include "tuner/TuningRST.h"

namespace {

// The name lookups take no notation as an argument but read this shared setting, so it has to be
// chosen before they are called.
void chooseNotation(int64_t sec, int64_t row) { KOVSettings::defaultSettings().setIpNotation({sec, row}); }

class PListUtilsTest : public AppTest {};

}  // namespace

TEST_F(PListUtilsTest, LoadsEveryBundleTable) {
  PListUtils& u = PListUtils::sharedUtils();
  EXPECT_EQ(PListUtils::getWaves(), (plat::Value::Array{"Sine", "Square", "Triangle", "Sawtooth"}));
  EXPECT_EQ(PListUtils::getTransposition().size(), 13u);
  EXPECT_EQ(PListUtils::getTransposition()[6][1].integerValue(), 0);  // row r stands for r - 6
  EXPECT_EQ(PListUtils::getSettings().size(), 7u);  // the display switches last
  EXPECT_EQ(PListUtils::getSettings()[4].size(), 2u);  // input and output rows
  EXPECT_EQ(PListUtils::getSettingsOfPresets().size(), 2u);
  // Only the sum over the two groups is fixed, not how the tiles are divided between them.
  EXPECT_EQ(PListUtils::getTiles()[0].size() + PListUtils::getTiles()[1].size(), 6u);
  EXPECT_EQ(PListUtils::getTilesDescription()[1].size(), 3u);
  EXPECT_EQ(PListUtils::getGroups()[0].stringValue(), "My Temperaments");
  EXPECT_TRUE(u.instructions()["102"].isArray());
  EXPECT_EQ(u.whatsNew()["101"].size(), 8u);
  EXPECT_GT(MusicalData::getPresets().size(), 0u);
  // Lookups outside a table answer null rather than fail.
  EXPECT_TRUE(PListUtils::getTemperamentAtIndex({9, 0}).isNull());
  // The indices are signed: a check against the upper bound alone would let a negative row, or the
  // negative section below, through.
  EXPECT_TRUE(PListUtils::getTilesAtIndex({0, -1}).isNull());
  EXPECT_TRUE(PListUtils::getNotationAtIndex({-3, 0}).isNull());
}

TEST_F(PListUtilsTest, EveryTemperamentHasTwelveOffsetsCentredOnA) {
  const plat::Value groups = PListUtils::getTemperaments();
  ASSERT_GE(groups.size(), 2u);
  EXPECT_EQ(groups[0].size(), 0u);  // the user's group ships empty
  for (const plat::Value& group : groups.arrayValue()) {
    for (const plat::Value& record : group.arrayValue()) {
      auto cents = PListUtils::getTemperamentCents(record);
      ASSERT_TRUE(cents) << record["Name"].stringValue();
      // Index 0 is C, so 9 is A. It is the reference of the offsets and must be exactly zero, not
      // merely close.
      EXPECT_EQ((*cents)[9], 0.0f) << record["Name"].stringValue();
    }
  }
  // Werckmeister III as published: C 0, C♯ 90.2, ... relative to C.
  plat::Value werckmeister = PListUtils::getTemperamentAtIndex({3, 0});
  ASSERT_EQ(werckmeister["Name"].stringValue(), "Werckmeister III");
  const double published[12] = {0,      90.225, 192.18, 294.135, 390.225, 498.045,
                                588.27, 696.09, 792.18, 888.27,  996.09,  1092.18};
  auto cents = *PListUtils::getTemperamentCents(werckmeister);
  for (int pc = 0; pc < 12; ++pc) {
    // The published values are cents above C, while the table holds deviations from equal
    // temperament with A at zero. Taking off C's offset on one side and 100 per semitone on the
    // other gives both the same base: C♯ is 90.225 - 100 = -9.775, and A is 888.27 - 900 = -11.73,
    // so C's own offset is about 11.73.
    EXPECT_NEAR(cents[pc] - cents[0], published[pc] - 100.0 * pc, 0.02) << "pitch class " << pc;
  }
}

TEST_F(PListUtilsTest, TemperamentsWithoutTwelveNumbersWithinAHundredCentsAreRejected) {
  // The name is valid, so a refusal can only be due to the offsets.
  auto record = [](plat::Value temp) {
    plat::Value r;
    r.set("Name", "Odd");
    r.set("Temp", std::move(temp));
    return r;
  };
  // Replaces one of twelve good offsets, so the message has to find the bad one and name its note:
  // index 3 is E♭.
  auto oneOffset = [&](size_t at, plat::Value v) {
    plat::Value::Array temp(12, plat::Value(1.0));
    temp[at] = std::move(v);
    return record(plat::Value(std::move(temp)));
  };
  struct Case {
    plat::Value record;
    const char* fault;
  };
  // The cases go from a wrong count or shape to a single bad offset. NaN needs its own case
  // because each comparison with it is false, so a test for "below -100 or above 100" would accept
  // it.
  const Case refused[] = {
      {record(plat::Value::Array(11, plat::Value(1.0))), "it holds 11 cent offsets, not 12"},
      {record(plat::Value::Array(13, plat::Value(1.0))), "it holds 13 cent offsets, not 12"},
      {record(plat::Value("1 2 3")), "it holds no list of cent offsets"},
      {plat::Value(), "it is not a temperament (a name and 12 cent offsets)"},
      {oneOffset(3, plat::Value("x")), "its offset for E\u266d is text, not a number of cents from -100 to 100"},
      {oneOffset(0, plat::Value(std::nan(""))), "its offset for C is nan, not a number of cents from -100 to 100"},
      {oneOffset(9, plat::Value(-HUGE_VAL)), "its offset for A is -inf, not a number of cents from -100 to 100"},
      {oneOffset(11, plat::Value(100.01)), "its offset for B is 100.01, not a number of cents from -100 to 100"},
  };
  for (const Case& c : refused) {
    // A fresh string for each case, so that a message left from the case before cannot pass for
    // this one.
    std::string fault;
    EXPECT_FALSE(PListUtils::getTemperamentCents(c.record, &fault)) << c.fault;
    EXPECT_EQ(fault, c.fault);
  }
  plat::Value::Array ints(12, plat::Value(2));  // integers are numbers too
  EXPECT_EQ((*PListUtils::getTemperamentCents(record(ints)))[11], 2.0f);
  // The editor's bounds themselves are offsets.
  EXPECT_EQ((*PListUtils::getTemperamentCents(oneOffset(0, plat::Value(-100.0))))[0], -100.0f);
  // The upper bound given as an integer, where the lower one above is a real number.
  EXPECT_EQ((*PListUtils::getTemperamentCents(oneOffset(0, plat::Value(100))))[0], 100.0f);
}

TEST_F(PListUtilsTest, NoteNamesOfTheCurrentNotation) {
  chooseNotation(0, 2);  // C, C♯, D, E♭, E, F, F♯, G, A♭, A, B♭, B
  ASSERT_EQ(PListUtils::getNoteDes(), "C/C♯/D/E♭/E/F/F♯/G/A♭/A/B♭/B");
  // This list and the next split each name into letter and sign, keeping twelve entries so that
  // positions still match: E♭ at 3 gives "E" here and "♭" there, and a name without a sign gives a
  // space.
  EXPECT_EQ(PListUtils::getNoteString(), "C/C/D/E/E/F/F/G/A/A/B/B");
  EXPECT_EQ(PListUtils::getSharpString(), " /♯/ /♭/ / /♯/ /♭/ /♭/ /");
  EXPECT_EQ(PListUtils::getCurrentNoteString(1), "C");
  EXPECT_EQ(PListUtils::getCurrentSharpString(1), "♯");
  EXPECT_EQ(PListUtils::getCurrentSharpString(3), "♭");
  EXPECT_EQ(PListUtils::getCurrentSharpString(0), " ");
  // Outside 0 to 11 the result is empty, not wrapped as the transposition names are.
  for (int32_t bad : {12, -1, std::numeric_limits<int32_t>::min()}) {
    EXPECT_FALSE(PListUtils::getCurrentNoteString(bad)) << bad;
    EXPECT_FALSE(PListUtils::getCurrentSharpString(bad)) << bad;
  }
  chooseNotation(2, 0);  // German: no accidental signs
  EXPECT_EQ(PListUtils::getCurrentNoteString(11), "H");
  EXPECT_EQ(PListUtils::getCurrentSharpString(1), " ");
}

TEST_F(PListUtilsTest, TranspositionNamesWrapBothWays) {
  chooseNotation(0, 0);  // C, C♯, D, D♯, ... B
  // Row r names pitch class (r - 6) modulo 12, brought into 0 to 11. Row 5 gives -1, so 11, B; row
  // 1000 gives 994, so 10, A♯. For the smallest int32, r - 6 does not fit in 32 bits, so a plain
  // int32 subtraction would overflow.
  struct Case {
    int32_t row;
    const char* name;
  } cases[] = {
      {6, "C"},
      {5, "B"},
      {0, "F♯"},
      {12, "F♯"},
      {7, "C♯"},
      {18, "C"},
      {1000, "A♯"},
      {-7, "B"},
      {std::numeric_limits<int32_t>::max(), "C♯"},
      {std::numeric_limits<int32_t>::min(), "A♯"},
  };
  for (const Case& c : cases) EXPECT_EQ(PListUtils::getTransString(c.row), c.name) << "row " << c.row;

  // A notation without names has no name to give.
  plat::Value notation;
  notation.set("Notation", plat::Value::Array{plat::Value::Array{"Empty"}});
  notation.set("Descriptions", plat::Value::Array{plat::Value::Array{""}});
  setBundleTable("NotationTable", notation);
  reload();
  EXPECT_FALSE(PListUtils::getTransString(6));
}

TEST_F(PListUtilsTest, NeedlePositionForCents) {
  // The position is 152 + 240 * cent / |max|, with cent first limited to the range from -|max| to
  // |max|. 10 of 50 gives 152 + 48 = 200, and 80 is cut to 50 and gives 392. The fraction is
  // dropped, not rounded: -0.1 gives 151.52, so 151. NaN rests at the middle, 152.
  struct Case {
    float cent, max;
    int32_t pos;
  } cases[] = {
      {0, 50, 152},   {10, 50, 200},    {-10, 50, 104}, {30, 50, 296},  {80, 50, 392},
      {-80, 50, -88}, {-0.1f, 50, 151}, {5, 50, 176},   {80, -50, 392}, {std::nanf(""), 50, 152},
  };
  for (const Case& c : cases) EXPECT_EQ(PListUtils::getPosByCent(c.cent, c.max), c.pos) << c.cent << " / " << c.max;
}

TEST_F(PListUtilsTest, ErrorResults) {
  // Around the limits: a first value of 0 or 12 passes but -1 and 13 do not, a third value of 3
  // passes but 4 and -4 do not, and a last value of 0 is an error whatever the rest.
  struct Case {
    TuningRST r;
    bool error;
  } cases[] = {
      {{-1, 4, 0, 0, 440}, true}, {{13, 4, 0, 0, 440}, true},  {{9, 4, 4, 0, 440}, true},    {{9, 4, -4, 0, 440}, true},
      {{9, 4, 0, 0, 0}, true},    {{12, 4, 3, 0, 440}, false}, {{0, 0, 0, 0, 16.4f}, false}, {{0, 0, 0, 0, 0}, true},
  };
  KOVSettings& s = KOVSettings::defaultSettings();
  for (const Case& c : cases) {
    // While this is on, no reading counts as an error. Each reading is judged both ways, so the
    // switch must be set again in each round.
    s.setUpdateAwayls(true);
    EXPECT_FALSE(PListUtils::isErrorResult(c.r));
    s.setUpdateAwayls(false);
    EXPECT_EQ(PListUtils::isErrorResult(c.r), c.error) << "note " << c.r.note << " diff " << c.r.diff;
  }
}

TEST_F(PListUtilsTest, FirstRunCopiesTheBundleTemperamentTableToDocuments) {
  // Compared byte for byte: the table is copied as a file, not written out anew.
  EXPECT_EQ(readFile(documentsTable()), readFile(bundle_ / "TemperamentTable.plist"));
  // From then on the Documents table is the table.
  plat::Value mine = PListUtils::sharedUtils().data();
  plat::Value record;
  record.set("Name", "Mine");
  record.set("Temp", plat::Value::Array(12, plat::Value(1.5)));
  // Group 0 is the user's and ships empty, so the new record lands at {0, 0}.
  mine.mutableDictionary()["Temperament"].mutableArray()[0].append(record);
  ASSERT_TRUE(plat::writePropertyList(documentsTable().string(), mine));
  PListUtils::sharedUtils().loadTemperament();
  EXPECT_EQ(PListUtils::getTemperamentAtIndex({0, 0})["Name"].stringValue(), "Mine");
}

TEST_F(PListUtilsTest, ADamagedDocumentsTableIsKeptAsideAndTheBundlesIsUsed) {
  // The first cannot be parsed. The others parse but have the wrong shape, so looking for a parse
  // error alone would not catch them.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"not a property list", "<plist><dict><key>Temperament</key><array><arr"},
      {"no built-in group", "<plist><dict><key>Temperament</key><array><array/></array></dict></plist>"},
      {"a group that is no list",
       "<plist><dict><key>Temperament</key><array><array/><string>x</string>"
       "</array></dict></plist>"},
      {"an array at the top", "<plist><array/></plist>"},
  };
  for (const Case& c : cases) {
    writeFile(documentsTable(), c.bytes);
    PListUtils::sharedUtils().loadTemperament();
    EXPECT_EQ(PListUtils::getTemperamentAtIndex({1, 0})["Name"].stringValue(), "Equal Temperament") << c.what;
    EXPECT_EQ(readFile(home_ / "Documents" / "TemperamentTable.damaged.plist"), c.bytes) << c.what;
    EXPECT_EQ(readFile(documentsTable()), readFile(bundle_ / "TemperamentTable.plist")) << c.what;
    // Frees the name for the next case, whose table would otherwise be kept under a numbered one.
    std::filesystem::remove(home_ / "Documents" / "TemperamentTable.damaged.plist");
  }
  // A second damaged table does not replace the first one kept.
  writeFile(documentsTable(), "first");
  PListUtils::sharedUtils().loadTemperament();
  // Overwrites the good copy that the load above has just put back in Documents.
  writeFile(documentsTable(), "second");
  PListUtils::sharedUtils().loadTemperament();
  EXPECT_EQ(readFile(home_ / "Documents" / "TemperamentTable.damaged.plist"), "first");
  EXPECT_EQ(readFile(home_ / "Documents" / "TemperamentTable.damaged-2.plist"), "second");
}

TEST_F(PListUtilsTest, ADamagedDownloadedPresetsTableIsKeptAsideAndTheBundlesIsUsed) {
  const std::filesystem::path downloaded = PListUtils::downloadedPresetsPath();
  std::filesystem::create_directories(downloaded.parent_path());
  const std::filesystem::path aside = downloaded.parent_path() / "Presets.damaged.plist";
  // Read straight from the bundle's file, so the expected list does not depend on the loader under
  // test.
  const plat::Value bundled = plat::readPropertyList((bundle_ / "PresetsTable.plist").string())["Presets"];
  ASSERT_GT(bundled.size(), 0u);
  // A dictionary keyed by the UTF-16 string "\u0000", which the parser
  // would abort on.
  const std::string nulKey = readFile(std::string(ZELVO_FIXTURES_DIR) + "/property_list/utf16-nul-key.bplist");
  for (const std::string& bytes : {nulKey, std::string("<plist><array/></plist>")}) {
    writeFile(downloaded, bytes);
    PListUtils::sharedUtils().loadPList();
    EXPECT_EQ(PListUtils::sharedUtils().arrPresets(), bundled);
    // Unlike the temperament table in Documents, the downloaded file is not replaced by a copy of
    // the bundle's; its place stays empty.
    EXPECT_FALSE(std::filesystem::exists(downloaded));
    EXPECT_EQ(readFile(aside), bytes);
    // Lets the next round use the same name, and the last check of this test relies on no file
    // being left here.
    std::filesystem::remove(aside);
  }
  // A good one is used and stays.
  const plat::Value mine(plat::Value::Array{plat::Value::Dictionary{{"Name", "Mine"}}});
  ASSERT_TRUE(plat::writePropertyList(downloaded.string(), plat::Value::Dictionary{{"Presets", mine}}));
  PListUtils::sharedUtils().loadPList();
  EXPECT_EQ(PListUtils::sharedUtils().arrPresets(), mine);
  EXPECT_FALSE(std::filesystem::exists(aside));
}

TEST_F(PListUtilsTest, OrientationLock) {
  EXPECT_EQ(PListUtils::userLockedOri(), 0);
  // The new value shows in the next call without a reload.
  plat::UserDefaults::standardUserDefaults().setInteger(2, kUserLockedOrientationKey);
  EXPECT_EQ(PListUtils::userLockedOri(), 2);
}
