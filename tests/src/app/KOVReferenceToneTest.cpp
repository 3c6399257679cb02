// The reference tone follows the tone note and the frequency map, built
// from its pieces alone.

#include "app/KOVReferenceTone.h"

#include <cmath>

#include "app/KOVSettings.h"
#include "app/displays/KOVWaveGenerator.h"
#include "support/AppTest.h"
#include "tuner/KOVTempGenerator.h"
#include "tuner/KOVTunerSettings.h"

namespace {

class KOVReferenceToneTest : public AppTest {
 protected:
  KOVTempGenerator generator_;
  KOVTunerSettings tuning_{generator_};
  KOVWaveGenerator tone_;
};

TEST_F(KOVReferenceToneTest, FollowsTheToneNoteAndEveryRebuildOfTheMap) {
  KOVSettings& settings = KOVSettings::defaultSettings();
  KOVReferenceTone follower(tuning_, settings, tone_);
  EXPECT_EQ(tone_.playFreq(), 440.0f);  // A4 until a note is chosen

  settings.setCurrentOct(3);
  EXPECT_EQ(tone_.playFreq(), 220.0f);
  settings.setCurrentNote(0);
  EXPECT_EQ(tone_.playFreq(), KOVReferenceTone::toneFrequency(tuning_.freqMap(), 3, 0));

  tuning_.setA4(442.0f);
  EXPECT_EQ(tone_.playFreq(), KOVReferenceTone::toneFrequency(generator_.fMapP(), 3, 0));
  EXPECT_NEAR(tone_.playFreq(), 442.0f * std::pow(2.0f, -21.0f / 12.0f), 0.01f);
}

TEST_F(KOVReferenceToneTest, ANoteOutOfRangeIsNeverPlayed) {
  KOVSettings& settings = KOVSettings::defaultSettings();
  settings.setCurrentOct(8);
  settings.setCurrentNote(11);  // B8, the last note of the map
  KOVReferenceTone follower(tuning_, settings, tone_);
  const float b8 = tone_.playFreq();
  EXPECT_GT(b8, 7000.0f);

  // Transposed up, B8 takes the marker of a note from beyond the map.
  tuning_.setTransposition(2);
  EXPECT_EQ(tone_.playFreq(), b8);
  tuning_.setTransposition(-2);
  EXPECT_LT(tone_.playFreq(), b8);

  struct Case {
    int32_t octave, note;
  };
  for (const Case c : {Case{9, 0}, Case{-1, 5}, Case{4, 12}, Case{4, -1}})
    EXPECT_EQ(KOVReferenceTone::toneFrequency(tuning_.freqMap(), c.octave, c.note), 0.0f) << c.octave << " " << c.note;
}

}  // namespace
