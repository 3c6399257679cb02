/*
 * Checks how the metronome's record keeps linked values in step: a new beat reshapes the accents,
 * accents of another length change the beat, and the play string follows from accents, patterns
 * and rhythm mode. Clamping, tempo names, key-value access, copying, the settings record and the
 * host time conversions are covered as well. Records are made through their class object, a new
 * one for each test or table row.
 */
#include "music_tools/metronome/KOVMetronomeData.h"

#include <gtest/gtest.h>

#include "music_tools/metronome/KOVHostTimeBase.h"
#include "music_tools/metronome/KOVMetronomeSettings.h"
#include "support/ChordTableBundle.h"

namespace {

std::shared_ptr<KOVMetronomeData> fresh() {
  return std::static_pointer_cast<KOVMetronomeData>(KOVMetronomeData::staticClass().make());
}

TEST(KOVHostTimeBase, ConvertsOneToOneBelowDoublePrecision) {
  for (uint64_t v : {0ULL, 1ULL, 123456789ULL, (1ULL << 53) - 1}) {
    EXPECT_EQ(KOVHostTimeBase::ConvertToNanos(v), v);
    EXPECT_EQ(KOVHostTimeBase::ConvertFromNanos(v), v);
  }
  // A double has 53 significant bits, so near 2^60 its neighbours are 256 apart and the added 1 is
  // lost.
  const uint64_t big = (1ULL << 60) + 1;  // rounds in the double step
  EXPECT_EQ(KOVHostTimeBase::ConvertToNanos(big), big - 1);
  const uint64_t before = KOVHostTimeBase::CurrentTime();
  EXPECT_GE(KOVHostTimeBase::GetCurrentTimeInNanos(), before);
}

TEST(KOVMetronomeData, DefaultsTempoNamesAndClamps) {
  auto d = fresh();
  EXPECT_EQ(d->playString(), "2000");
  EXPECT_EQ(d->subdivisionPoly(), "0");
  EXPECT_EQ(d->polyRhythmBeatBased1(), "4");
  struct Name {
    int64_t bpm;
    const char* name;
  };
  // The pairs 19/20 and 177/178 sit on either side of a limit, so a shift by one shows.
  for (const Name& n : {Name{19, "Larghissimo"}, Name{20, "Grave"}, Name{120, "Allegro"}, Name{177, "Presto"},
                        Name{178, "Prestissimo"}}) {
    d->setBpm(n.bpm);
    EXPECT_EQ(d->bpmName(), n.name) << n.bpm;
  }
  d->setNote(64);
  EXPECT_EQ(d->note(), 32);
  d->setNote(0);
  EXPECT_EQ(d->note(), 1);
  d->setBeat(0);
  EXPECT_EQ(d->beat(), 1);
  d->setBeat(20);
  EXPECT_EQ(d->beat(), 16);
  auto e = fresh();
  e->setBeat(6);
  // The accents hold one digit per beat: growing adds plain 0 beats at the end, and shrinking cuts
  // from there.
  EXPECT_EQ(e->acc(), "200000");
  e->setBeat(2);
  EXPECT_EQ(e->acc(), "20");
  EXPECT_EQ(e->playString(), "20");
}

TEST(KOVMetronomeData, PlayStringsOfTheThreeModes) {
  struct Case {
    const char* name;
    int32_t mode;
    int64_t beat;
    const char* acc;
    const char* subdivision;
    const char* voice1;
    const char* voice2;
    const char* bar;
    std::string play;
  };
  // Twelve steps hold three 4s (steps 0, 4, 8) against four 5s (steps 0, 3, 6, 9). 3 fills the
  // gaps, and the 4 wins where both fall on step 0.
  const std::string poly = "433543534533";
  // In the second row the pattern 01 runs once per beat: accent 2 replaces its first step (21), 0
  // leaves it (01), and 3 mutes the whole beat (33), giving 21013301.
  const Case cases[] = {
      {"accents", 0, 4, "2030", "0", "4", "5", "0", "2030"},
      {"accents over a pattern", 0, 4, "2030", "01", "4", "5", "0", "21013301"},
      {"codes outside 1-5 become 0", 0, 4, "2000", "0x", "4", "5", "0", "20000000"},
      {"beat-based poly", 1, 4, "2000", "0", "444", "5555", "0", "2" + poly.substr(1) + poly + poly + poly},
      {"bar-based poly", 2, 4, "2000", "0", "4", "5", "000", "233543534533"},
      {"bar-based poly, a muted beat", 2, 4, "2030", "0", "4", "5", "000", "233543334533"},
      {"bar-based, three beats against two", 2, 3, "200", "0", "4", "5", "00", "235453"},
  };
  // In the bar-based rows, beats and bar voice share their common multiple: three against two make
  // six steps, with 5 on steps 2 and 4 and 4 on step 3, so 235453.
  for (const Case& c : cases) {
    auto d = fresh();
    d->setBeat(c.beat);
    d->setAcc(std::string(c.acc));
    d->setSubdivision(std::string(c.subdivision));
    d->setPolyRhythmBeatBased1(std::string(c.voice1));
    d->setPolyRhythmBeatBased2(std::string(c.voice2));
    d->setPolyRhythmBarBased(std::string(c.bar));
    d->setRhythmMode(c.mode);
    EXPECT_EQ(d->playString(), c.play) << c.name;
  }
  EXPECT_EQ(KOVMetronomeData::calPolyRhythmWithPattern1(std::nullopt, "1"), "0");
  EXPECT_EQ(KOVMetronomeData::calPolyRhythmWithPattern1("", "1"), "");
}

TEST(KOVMetronomeData, AccentsOfAnotherLengthSetTheBeatAndTellObservers) {
  auto d = fresh();
  std::vector<int64_t> heard;
  d->beatObservable().observe([&](const int64_t&, const int64_t& beat) { heard.push_back(beat); });
  d->setAcc(std::string("20000"));
  EXPECT_EQ(d->beat(), 5);
  EXPECT_EQ(heard, (std::vector<int64_t>{5}));
  d->setValueForKey("acc", "2030");  // key-value access goes through the same rules
  EXPECT_EQ(d->beat(), 4);
  EXPECT_TRUE(d->beatIsMuted(2));
  EXPECT_FALSE(d->beatIsMuted(1));
  EXPECT_FALSE(d->beatIsMuted(4));  // past the last beat
  EXPECT_FALSE(d->beatIsMuted(100));
  // Empty accents bring the beat to 0, a value setBeat itself raises to 1, so readers of beat must
  // cope with zero.
  d->setAcc(std::string(""));
  EXPECT_EQ(d->beat(), 0);
  EXPECT_EQ(d->playString(), "");
}

TEST(KOVMetronomeData, RecordsAreModels) {
  auto d = fresh();
  d->setBpm(90);
  const auto& keys = KOVMetronomeData::staticClass().propertyKeys();
  // bpmName follows from bpm and is no property key, so it is not part of the record's stored
  // values.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "bpmName"), 0);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "subdivisionPoly"), 1);
  auto copy = std::static_pointer_cast<KOVMetronomeData>(d->copy());
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->isEqual(*d));
  EXPECT_EQ(copy->bpm(), 90);

  auto settings = std::static_pointer_cast<KOVMetronomeSettings>(KOVMetronomeSettings::staticClass().make());
  EXPECT_EQ(settings->sampleRate(), 44100.0f);
  {
    musictest::LogCapture log;
    settings->setValueForKey("tone", -3);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"tone idx error! Fix!"});
  }
  EXPECT_EQ(settings->tone(), 0);
  EXPECT_TRUE(settings->useVisualFeedbackWhenTraining);
}

}  // namespace
