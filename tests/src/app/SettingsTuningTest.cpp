// The settings drive the tuner: A4, temperament and transposition from the
// settings and the tables build the frequency map a tone is read against.

#include <cmath>

#include "app/KOVSettings.h"
#include "app/PListUtils.h"
#include "foundation/UserDefaults.h"
#include "support/AppTest.h"
#include "tuner/KOVSSPack.h"
#include "tuner/KOVTempGenerator.h"

namespace {

class SettingsTuningTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    plat::UserDefaults::standardUserDefaults().setBool(true, kSettingsTemperamentShiftedKey);
  }

  // The map as the main screen builds it from the settings.
  const float* map() {
    KOVSettings& s = KOVSettings::defaultSettings();
    auto cents = PListUtils::getTemperamentCents(PListUtils::getTemperamentAtIndex(s.ipTemperament()));
    return generator_.getFreqMapWithCalib(static_cast<int32_t>(s.a4()), cents ? cents->data() : nullptr,
                                          static_cast<int32_t>(s.transpose()));
  }

  KOVTempGenerator generator_;
};

float equalTempered(int pitchClass, int octave) {
  return 440.0f * std::pow(2.0f, static_cast<float>(12 * (octave - 4) + pitchClass - 9) / 12.0f);
}

}  // namespace

TEST_F(SettingsTuningTest, A440ToneReadsFlatAgainstA442) {
  KOVSettings& s = KOVSettings::defaultSettings();
  s.setIpTemperament({1, 0});
  s.setA4(442.0f);
  TuningRST r = KOVSSPack::getTuningResult(440.0f, map());
  EXPECT_EQ(r.note, 9);
  EXPECT_EQ(r.octave, 4);
  EXPECT_NEAR(r.cent, 1200.0 * std::log2(440.0 / 442.0), 0.01);  // about -7.85
  EXPECT_NEAR(r.cent, -7.9, 0.1);
}

TEST_F(SettingsTuningTest, HistoricalTemperamentsShiftEachNoteByItsOffset) {
  KOVSettings& s = KOVSettings::defaultSettings();
  s.setA4(440.0f);
  for (plat::IndexPath ip : {plat::IndexPath{3, 0}, plat::IndexPath{2, 1}, plat::IndexPath{4, 0}}) {
    s.setIpTemperament(ip);
    const auto cents = *PListUtils::getTemperamentCents(PListUtils::getTemperamentAtIndex(ip));
    const float* m = map();
    for (int pc = 0; pc < 12; ++pc) {
      // An equal-tempered tone reads as far off as the temperament moves its note.
      TuningRST r = KOVSSPack::getTuningResult(equalTempered(pc, 4), m);
      EXPECT_EQ(r.note, pc) << PListUtils::getTemperamentsName() << " pitch class " << pc;
      EXPECT_NEAR(r.cent, -cents[static_cast<size_t>(pc)], 0.05) << PListUtils::getTemperamentsName() << " " << pc;
    }
  }
}

TEST_F(SettingsTuningTest, TranspositionNamesTheWrittenNote) {
  KOVSettings& s = KOVSettings::defaultSettings();
  s.setIpTemperament({1, 0});
  s.setA4(440.0f);
  s.setTranspose(-2);  // a B-flat instrument: concert B-flat reads as C
  TuningRST r = KOVSSPack::getTuningResult(equalTempered(10, 4), map());
  EXPECT_EQ(r.note, 0);
  EXPECT_NEAR(r.cent, 0.0, 0.05);
  s.setIpNotation({0, 0});
  EXPECT_EQ(PListUtils::getTransString(static_cast<int32_t>(s.transpose()) + 6), "A♯");
}
