#include "tuner/KOVTab.h"

#include <gtest/gtest.h>

#include "foundation/PropertyList.h"
#include "testsupport/TempDir.h"
#include "tuner/KOVChordCalls.h"
#include "tuner/KOVTabChart.h"

namespace {

// Moves the root letter only: enough to see where transposition applies.
class FakeChordCalls final : public KOVChordCalls {
 public:
  uint8_t findNear(int note, std::string_view) override { return static_cast<uint8_t>(note); }
  std::vector<int> generateChord(std::string_view, int) override { return {}; }
  bool isSimpleChord(std::string_view) override { return true; }
  int noteBaseToIndex(std::string_view) override { return 0; }
  bool isSimpleTuningMode() override { return true; }
  std::vector<int> getNotesFormAChord(std::string_view) override { return {}; }
  std::string transpose(std::string_view chord, int semitones) override {
    static const std::string letters = "C?D?EF?G?A?B";
    if (chord.empty()) return "";
    const size_t at = letters.find(chord[0]);
    if (at == std::string::npos) return std::string(chord);
    size_t to = (at + 12 + static_cast<size_t>(semitones % 12)) % 12;
    while (letters[to] == '?') to = (to + 1) % 12;
    return letters[to] + std::string(chord.substr(1)) + (semitones == 0 ? "'" : "");
  }
};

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
    KOVChordCalls::setShared(nullptr);
    KOVTab::setCurrentTab(nullptr);
  }
  FakeChordCalls calls_;
};

TEST_F(KOVTabTest, TheChordAtABeatIsTheLastChangeAtOrBeforeIt) {
  const KOVTab tab(chart());
  EXPECT_EQ(tab.chordPoints(), (std::vector<std::string>{"0", "4", "8", "10", "12.5"}));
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
  EXPECT_NE(KOVTab::currentTab(), before);
  EXPECT_EQ(seen.beatsPerBar(), 0);
  EXPECT_EQ(KOVTab::currentTab()->getChordByBeat(0), "x");
}

}  // namespace
