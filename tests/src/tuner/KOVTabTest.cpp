/*
 * Exercises how charts held as property values are read, checked and made current. Two builders
 * supply charts, one for chords and timing, one for drum placements, and tests override single
 * keys to reach a boundary. A tab constructed directly skips the length checks; loadTab and
 * openTab apply them, replacing the process-wide current tab on success and leaving it alone on
 * refusal. That tab and the registered chord calls are global state, so the fixture resets both
 * after each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/PropertyList.h"
#include "testsupport/TempDir.h"
#include "tuner/KOVChordCalls.h"
#include "tuner/KOVTab.h"
#include "tuner/KOVTabChart.h"

namespace {

// Moves the root letter only: enough to see where transposition applies.
class RootShiftingChordCalls final : public KOVChordCalls {
 public:
  uint8_t findNear(int note, std::string_view) override { return static_cast<uint8_t>(note); }
  std::vector<int> generateChord(std::string_view, int) override { return {}; }
  bool isSimpleChord(std::string_view) override { return true; }
  int noteBaseToIndex(std::string_view) override { return 0; }
  bool isSimpleTuningMode() override { return true; }
  std::vector<int> getNotesFormAChord(std::string_view) override { return {}; }
  std::string transpose(std::string_view chord, int semitones) override {
    // A letter's position is its semitone above C, and '?' stands where a sharp would be.
    static const std::string letters = "C?D?EF?G?A?B";
    if (chord.empty()) return "";
    const size_t at = letters.find(chord[0]);
    if (at == std::string::npos) return std::string(chord);
    // Adding 12 first keeps the sum positive for downward shifts: C down 3 is 0 + 12 - 3 = 9, an
    // A. Landing on '?' moves on to the next letter, so E up 2 reaches position 6 and becomes G.
    size_t to = (at + 12 + static_cast<size_t>(semitones % 12)) % 12;
    while (letters[to] == '?') to = (to + 1) % 12;
    // The apostrophe makes a transposition by 0 visible; without it a test could not tell a name
    // that went through this call from one returned as written.
    return letters[to] + std::string(chord.substr(1)) + (semitones == 0 ? "'" : "");
  }
};

// Entries in `extra` replace the defaults key by key. The chord keys are beats written as text and
// deliberately listed out of order, with "12.5" ahead of "10".
plat::Value chart(plat::Value::Dictionary extra = {}) {
  plat::Value::Dictionary chords{{"0", "C"}, {"4", "G"}, {"8", "Am"}, {"12.5", "G"}, {"10", "F"}};
  plat::Value::Dictionary d{{"chords", plat::Value(chords)}, {"ts", "3/4"}, {"blen", 48},
                            {"tempo", 96.5}, {"displayname", "Song"}, {"key", "C"}};
  for (auto& [k, v] : extra) d[k] = v;
  return plat::Value(d);
}

class KOVTabTest : public ::testing::Test {
 protected:
  void SetUp() override { KOVChordCalls::setShared(&calls_); }
  void TearDown() override {
    // calls_ is destroyed with the fixture soon after this, so the shared pointer has to be
    // cleared first.
    KOVChordCalls::setShared(nullptr);
    KOVTab::setCurrentTab(nullptr);
  }
  RootShiftingChordCalls calls_;
};

TEST_F(KOVTabTest, TheChordAtABeatIsTheLastChangeAtOrBeforeIt) {
  const KOVTab tab(chart());
  // Beats sort by value: as text, "10" and "12.5" would come before "4".
  EXPECT_EQ(tab.chordPoints(), (std::vector<std::string>{"0", "4", "8", "10", "12.5"}));
  // A change counts from its own beat on: 12.4 still gives F, 12.5 gives G. Beat -1, ahead of the
  // first change, takes the first chord rather than the "x" of a tab without chords.
  const std::pair<float, const char*> cases[] = {{0, "C"},    {3.5f, "C"}, {4, "G"},     {7.9f, "G"},  {10, "F"},
                                                 {12.4f, "F"}, {12.5f, "G"}, {100, "G"}, {-1, "C"}};
  for (const auto& [beat, chord] : cases) EXPECT_EQ(tab.getChordByBeatWithoutTranspose(beat), chord) << beat;
  EXPECT_EQ(KOVTab().getChordByBeat(3), "x");
}

TEST_F(KOVTabTest, TimeSignatureLengthTempoAndTitle) {
  struct Case {
    plat::Value ts;
    int32_t beat, note, bars;
  };
  // Bars are the 48 beats divided by the upper number, 48 / 6 = 8 for "6/8". Text without exactly
  // one slash gives 0 for both numbers, while "x/4" still yields its 4; an upper number of 0 must
  // give 0 bars, not a division by zero.
  const Case cases[] = {{"3/4", 3, 4, 16}, {"6/8", 6, 8, 8}, {"34", 0, 0, 0}, {"3/4/4", 0, 0, 0},
                        {"x/4", 0, 4, 0},  {plat::Value(), 0, 0, 0}};
  for (const Case& c : cases) {
    const KOVTab tab(chart({{"ts", c.ts}}));
    EXPECT_EQ(tab.tsBeat(), c.beat) << c.ts.stringValue();
    EXPECT_EQ(tab.tsNote(), c.note) << c.ts.stringValue();
    EXPECT_EQ(tab.bars(), c.bars) << c.ts.stringValue();
  }
  const KOVTab tab(chart());
  EXPECT_EQ(tab.bpm(), 96.5f);
  EXPECT_EQ(tab.title(), "Song");
  const KOVTab empty;
  EXPECT_TRUE(empty.chordPoints().empty());
  EXPECT_EQ(empty.bpm(), 0.0f);
  EXPECT_EQ(empty.title(), "");
}

TEST_F(KOVTabTest, TranspositionAppliesWhereItShould) {
  KOVTab tab(chart());
  // Related chords and the key go through the transposition even by 0.
  EXPECT_EQ(tab.getRelatedChords(), (std::vector<std::string>{"C'", "G'", "Am'", "F'"}));
  EXPECT_EQ(tab.getKey(), "C'");
  // No apostrophe here: at a shift of 0 the chord at a beat does not pass through transpose().
  EXPECT_EQ(tab.getChordByBeat(0), "C");
  tab.setTranspose(2);
  EXPECT_EQ(tab.getChordByBeat(0), "D");
  EXPECT_EQ(tab.getChordByBeat(9), "Bm");
  EXPECT_EQ(tab.getChordByBeatWithoutTranspose(0), "C");
  EXPECT_EQ(tab.getRelatedChords(), (std::vector<std::string>{"D", "A", "Bm", "G"}));
  EXPECT_EQ(tab.getKey(), "D");
  // Unbound chord calls leave names as written.
  KOVChordCalls::setShared(nullptr);
  EXPECT_EQ(tab.getChordByBeat(0), "C");
}

TEST_F(KOVTabTest, TheCurrentChartAndWhatTheSoundEngineReads) {
  // Taken before a chart is opened and used to the end: the shared object reads whichever tab is
  // current at the time of the call.
  KOVTabChart& seen = KOVTabChart::shared();
  EXPECT_FALSE(seen.hasCurrentChart());
  EXPECT_TRUE(seen.trackSoundbanks().empty());

  testsupport::TempDir dir;
  const std::string file = dir / "chart.plist";
  plat::Value::Array tracks{plat::Value(plat::Value::Dictionary{{"id", "d"}, {"soundbank", "KOVDrumLite"}}),
                            plat::Value(plat::Value::Dictionary{{"id", "p"}, {"soundbank", "Piano3"}})};
  ASSERT_TRUE(plat::writePropertyList(file, chart({{"tracks", plat::Value(tracks)}})));
  ASSERT_TRUE(KOVTab::openTab(file));
  ASSERT_TRUE(seen.hasCurrentChart());
  EXPECT_EQ(seen.beatsPerBar(), 3);
  EXPECT_EQ(seen.trackSoundbanks(), (std::vector<std::string>{"KOVDrumLite", "Piano3"}));

  // An unreadable file leaves the current chart.
  const auto before = KOVTab::currentTab();
  EXPECT_FALSE(KOVTab::openTab(dir / "missing.plist"));
  EXPECT_EQ(KOVTab::currentTab(), before);

  KOVTab::emptyTab();
  // emptyTab() installs another tab without chart data instead of a null pointer, which is why the
  // last call can go through currentTab().
  EXPECT_NE(KOVTab::currentTab(), before);
  EXPECT_EQ(seen.beatsPerBar(), 0);
  EXPECT_EQ(KOVTab::currentTab()->getChordByBeat(0), "x");
}

// A drum track of one placement; `placement` and `extra` replace or add keys.
plat::Value drumChart(plat::Value::Dictionary placement, plat::Value::Dictionary extra = {}, int tracks = 1) {
  plat::Value::Dictionary p{{"pattern", "drumset"}, {"start", 0}, {"len", 32}, {"pstart", 0}, {"plen", 4}};
  // A null value overrides a default without removing the key, which is how one case gets a "plen"
  // that holds nothing.
  for (auto& [k, v] : placement) p[k] = v;
  const plat::Value track(plat::Value::Dictionary{{"id", "d"}, {"method", "-"}});
  // Placements are filed under the track id, so several copies of track "d" share the one list and
  // its beats count once per track.
  plat::Value::Dictionary d{
      {"tracks", plat::Value(plat::Value::Array(static_cast<size_t>(tracks), track))},
      {"patterns", plat::Value(plat::Value::Dictionary{{"d", plat::Value(plat::Value::Array{plat::Value(p)})}})}};
  for (auto& [k, v] : extra) d[k] = v;
  return plat::Value(d);
}

TEST_F(KOVTabTest, HostileLengthsAreRefusedNamingTheField) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    plat::Value chart;
    const char* said;  // the start of the reason
  };
  // Two limits are at work. The piece may last an hour, 7200 beats at the default tempo, and the
  // beats copied over the tracks may reach 28800: five tracks of 7200 make 36000 and fail. Neither
  // limit replaces the other, since 60000 beats at a tempo of 1e6 last 3.6 seconds and still
  // exceed the second.
  const Case cases[] = {
      {drumChart({{"len", 1e15}}),
       "\"len\" of placement 1 of track \"d\" is 1e+15 beats from beat 0: the piece would last"},
      {drumChart({{"len", 1e15}, {"plen", plat::Value()}}), "\"len\" of placement 1 of track \"d\" is 1e+15 beats"},
      {drumChart({{"len", -1}}), "\"len\" of placement 1 of track \"d\" is -1;"},
      {drumChart({{"len", 0}}), "\"len\" of placement 1 of track \"d\" is 0;"},
      {drumChart({{"len", nan}}), "\"len\" of placement 1 of track \"d\" is nan;"},
      {drumChart({{"len", inf}}), "\"len\" of placement 1 of track \"d\" is inf;"},
      {drumChart({{"len", "32"}}), "\"len\" of placement 1 of track \"d\" is 0;"},
      {drumChart({{"len", std::numeric_limits<int64_t>::max()}}),
       "\"len\" of placement 1 of track \"d\" is 9.22337e+18 beats"},
      // Each finite, their sum is not.
      {drumChart({{"start", 1e308}, {"len", 1e308}}),
       "\"len\" of placement 1 of track \"d\" is 1e+308 beats from beat 1e+308"},
      // Inside the hour by its end, yet a quadrillion beats to copy.
      {drumChart({{"start", -1e15}, {"len", 1e15}}), "\"len\" of placement 1 of track \"d\" brings the pattern beats"},
      // An hour each, on track after track of the same id.
      {drumChart({{"len", 7200}}, {}, 5),
       "\"len\" of placement 1 of track \"d\" brings the pattern beats to copy past 28800"},
      {drumChart({{"len", 6e4}}, {{"tempo", 1e6}}), "\"len\" of placement 1 of track \"d\" brings the pattern beats"},
      {drumChart({{"start", nan}}), "\"start\" of placement 1 of track \"d\" is nan;"},
      {drumChart({{"plen", -1}}), "\"plen\" of placement 1 of track \"d\" is -1;"},
      {drumChart({{"plen", inf}}), "\"plen\" of placement 1 of track \"d\" is inf;"},
      {drumChart({}, {{"tempo", 1e-9}}),
       "\"len\" of placement 1 of track \"d\" is 32 beats from beat 0: the piece would last"},
      {drumChart({}, {{"tempo", nan}}), "\"tempo\" is nan;"},
      {drumChart({}, {{"tempo", 0}}), "\"tempo\" is 0;"},
      {drumChart({}, {{"tempo", 1e300}}), "\"tempo\" is 1e+300;"},
      {drumChart({}, {{"blen", 1e15}}), "\"blen\" is 1e+15 beats: the piece would last"},
      {drumChart({}, {{"blen", -1}}), "\"blen\" is -1;"},
      {drumChart({}, {{"blen", "nan"}}), "\"blen\" is nan;"},
  };
  KOVTab::emptyTab();
  const auto before = KOVTab::currentTab();
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(KOVTab::loadTab(c.chart, &why)) << c.said;
    // A backward search from position 0 can match at the start alone, so this is a prefix test and
    // the rest of the message stays open.
    EXPECT_EQ(why.rfind(c.said, 0), 0u) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    EXPECT_EQ(KOVTab::currentTab(), before) << c.said;
  }
}

TEST_F(KOVTabTest, LengthsUpToAnHourAreKept) {
  // Several cases sit exactly on a limit: 7000 + 200 beats at the default tempo and 3600 beats at
  // tempo 60 both end at one hour, and four tracks of 7200 make 28800 beats.
  const plat::Value cases[] = {
      drumChart({}),
      // A "plen" of 0 copies without wrapping; one beginning before the song
      // loses its first beats.
      drumChart({{"plen", 0}, {"start", -4}}),
      drumChart({{"len", 0.25}}, {{"tempo", "96 bpm"}, {"blen", 32}}),
      // An hour at the default tempo, then at the chart's, to the beat.
      drumChart({{"start", 7000}, {"len", 200}}),
      drumChart({{"len", 3600}}, {{"tempo", 60}, {"blen", 3600}}),
      drumChart({{"len", 7200}}, {}, 4),
      // A track whose id has no placements copies nothing.
      drumChart({{"len", 1e15}},
                {{"tracks", plat::Value(plat::Value::Array{plat::Value(plat::Value::Dictionary{{"id", "x"}})})}}),
  };
  for (const plat::Value& chart : cases) {
    std::string why;
    EXPECT_TRUE(KOVTab::loadTab(chart, &why)) << why;
    EXPECT_EQ(KOVTab::currentTab()->data(), chart);
  }
}

TEST_F(KOVTabTest, AReadChartIsRefusedWithItsPathAndTheField) {
  testsupport::TempDir dir;
  const std::string file = dir / "long.plist";
  ASSERT_TRUE(plat::writePropertyList(file, drumChart({{"len", 1e15}})));
  std::string why;
  EXPECT_FALSE(KOVTab::openTab(file, &why));
  EXPECT_EQ(why.rfind(file + ": \"len\" of placement 1 of track \"d\" is 1e+15 beats", 0), 0u) << why;
  EXPECT_EQ(KOVTab::currentTab(), nullptr);
  const std::string list = dir / "list.plist";
  ASSERT_TRUE(plat::writePropertyList(list, plat::Value(plat::Value::Array{})));
  EXPECT_FALSE(KOVTab::openTab(list, &why));
  EXPECT_EQ(why, list + ": not a dictionary");
}

// A chart made without loadTab is not checked: its derived numbers still
// must not overflow.
TEST_F(KOVTabTest, BarsAndTempoSaturateRatherThanOverflow) {
  struct Case {
    const char* ts;
    double blen;
    int32_t bars;
  };
  // 1e15 / 3 is far past int32_t and is held at its maximum. With "-1/4" the quotient is
  // 2147483648, one more than that maximum. A nan length gives 0 bars.
  const Case cases[] = {{"3/4", 48, 16},
                        {"3/4", 1e15, std::numeric_limits<int32_t>::max()},
                        {"-1/4", -2147483648.0, std::numeric_limits<int32_t>::max()},
                        {"3/4", std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const Case& c : cases) EXPECT_EQ(KOVTab(chart({{"ts", c.ts}, {"blen", c.blen}})).bars(), c.bars) << c.blen;
  EXPECT_EQ(KOVTab(chart({{"tempo", 1e300}})).bpm(), std::numeric_limits<float>::max());
}

}  // namespace
