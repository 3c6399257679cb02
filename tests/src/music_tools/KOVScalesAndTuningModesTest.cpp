// Scales over the 88 notes, the scale strings of the fretboard and the
// tuning modes' string notes, for either hand.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/Bundle.h"
#include "music_tools/KOVChordDefaultArgs.h"
#include "music_tools/KOVGuitarScaleHelper.h"
#include "music_tools/KOVScaleHelper.h"
#include "music_tools/KOVTuningModeItem.h"

namespace {

using Names = std::vector<std::string>;
using Numbers = std::vector<int>;

class LeftHand {
 public:
  explicit LeftHand(bool left) : previous_(KOVChordDefaultArgs::sharedArgs().useLeftHand()) {
    KOVChordDefaultArgs::sharedArgs().setUseLeftHand(left);
  }
  ~LeftHand() { KOVChordDefaultArgs::sharedArgs().setUseLeftHand(previous_); }

 private:
  bool previous_;
};

TEST(KOVTuningModeItem, NamesAndNumbersOfTuningModes) {
  struct Case {
    const char* text;
    std::string name;
    Names names;
    Numbers numbers;
  };
  const Case cases[] = {
      {"Standard/E2 A2 D3 G3 B3 E4", "Standard", {"E2", "A2", "D3", "G3", "B3", "E4"}, {40, 45, 50, 55, 59, 64}},
      {"Tenor(C Tunning)/G4 C4 E4 A4", "Tenor(C Tunning)", {"G4", "C4", "E4", "A4"}, {67, 60, 64, 69}},
      {"Drop/D2  A2 D3", "Drop", {"D2", "A2", "D3"}, {38, 45, 50}},
      // The last "/" splits: a name may hold one.
      {"A/B/E2 A2", "A/B", {"E2", "A2"}, {40, 45}},
      // A three-character name is its letter a semitone up, whatever stands between.
      {"Open/F#3 Cb4", "Open", {"F#3", "Cb4"}, {54, 61}},
      // No octave digit: octave 0.
      {"Odd/E", "Odd", {"E"}, {16}},
      // Mended: spaces at either end, and no "/" at all, read nothing out of range.
      {"Spaced/ E2 A2 ", "Spaced", {"E2", "A2"}, {40, 45}},
      {"E2 A2", "", {"E2", "A2"}, {40, 45}},
      {"Empty/", "Empty", {}, {}},
      {"", "", {}, {}},
  };
  LeftHand right(false);
  for (const Case& c : cases) {
    const KOVTuningModeItem item(c.text);
    EXPECT_EQ(item.name(), c.name) << c.text;
    EXPECT_EQ(item.noteNameArr(), c.names) << c.text;
    EXPECT_EQ(item.noteIdxArr(), c.numbers) << c.text;
    EXPECT_EQ(KOVTuningModeItem::getNoteIdxByTuningModeOriginal(c.text), c.numbers) << c.text;
  }
  EXPECT_EQ(KOVTuningModeItem("A/B/E2 A2").description(), "A/B/E2 A2");
  EXPECT_EQ(KOVTuningModeItem::initWithPlist(plat::Value::Dictionary{{"name", "Drop"}, {"desc", "D2 A2"}}).noteIdxArr(),
            (Numbers{38, 45}));
}

TEST(KOVTuningModeItem, TheLeftHandReversesTheListsWhenTheItemIsMade) {
  const char* standard = "Standard/E2 A2 D3 G3 B3 E4";
  std::optional<KOVTuningModeItem> madeLeft;
  {
    LeftHand left(true);
    madeLeft.emplace(standard);
    EXPECT_EQ(madeLeft->noteNameArr(), (Names{"E4", "B3", "G3", "D3", "A2", "E2"}));
    EXPECT_EQ(madeLeft->noteIdxArr(), (Numbers{64, 59, 55, 50, 45, 40}));
    EXPECT_EQ(KOVTuningModeItem::getNoteIdxByTuningMode(standard), (Numbers{64, 59, 55, 50, 45, 40}));
    EXPECT_EQ(KOVTuningModeItem::getNoteIdxByTuningModeOriginal(standard), (Numbers{40, 45, 50, 55, 59, 64}));
  }
  // The lists stay as made; the getters follow the setting of the moment.
  LeftHand right(false);
  EXPECT_EQ(madeLeft->noteIdxArr(), (Numbers{64, 59, 55, 50, 45, 40}));
  EXPECT_EQ(madeLeft->getNoteIdx(), (Numbers{40, 45, 50, 55, 59, 64}));
  EXPECT_EQ(KOVTuningModeItem::getNoteIdxByTuningMode(standard), (Numbers{40, 45, 50, 55, 59, 64}));
}

TEST(KOVGuitarScaleHelper, ScaleStringsAsSemitones) {
  struct Case {
    const char* scale;
    Numbers semitones;
  };
  const Case cases[] = {
      {"1,2,b3,4,5,b6,b7", {0, 2, 3, 5, 7, 8, 10}},
      {"1,2,3,4,5,6,7", {0, 2, 4, 5, 7, 9, 11}},
      {"1,x2", {0}},              // a component starting with another character is skipped
      {"b1,#4,#11", {-1, 6, 1}},  // not folded; only two characters read
      {"x", {0}},                 // a lone unknown character counts as the tonic
      {"1,,3", {0, 4}},           // mended: empty components are skipped
      {"1,2,", {0, 2}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(KOVGuitarScaleHelper::getScaleArray(c.scale), c.semitones) << c.scale;
}

TEST(KOVGuitarScaleHelper, TheSharedHelperHoldsTheNeckAndTheBundlesScales) {
  plat::Bundle::setMainBundlePath(ZELVO_RESOURCES_DIR);
  KOVGuitarScaleHelper& helper = KOVGuitarScaleHelper::sharedGuitarScaleHelper();
  EXPECT_EQ(&helper, &KOVGuitarScaleHelper::sharedGuitarScaleHelper());
  ASSERT_EQ(helper.guitarFrets().size(), 24u);
  EXPECT_EQ(helper.guitarFrets().front(), 0);
  EXPECT_EQ(helper.guitarFrets().back(), 1150);
  EXPECT_EQ(helper.guitarMarkers(), (Numbers{2, 4, 6, 8, 11, 14, 16, 18}));
  helper.loadTuningMode();
  ASSERT_TRUE(helper.data().isArray());
  ASSERT_GE(helper.data().size(), 5u);
  for (const plat::Value& scale : helper.data().arrayValue()) {
    const Numbers semitones = KOVGuitarScaleHelper::getScaleArray(scale["scale"].stringValue());
    EXPECT_GE(semitones.size(), 5u) << scale["name"].stringValue();
    EXPECT_EQ(semitones.front(), 0) << scale["name"].stringValue();
  }
  EXPECT_EQ(helper.data()[0]["name"].stringValue(), "Major");

  plat::Bundle::setMainBundlePath("/nonexistent");
  helper.loadTuningMode();
  EXPECT_TRUE(helper.data().isNull());
  plat::Bundle::setMainBundlePath("");
}

TEST(KOVScaleHelper, AScaleOverThe88NotesAndAStringsStretch) {
  Numbers triad;
  for (int n = 2; n < 88; n += 12) {
    for (int offset : {0, 4, 7}) {
      if (n + offset < 88) triad.push_back(n + offset);
    }
  }
  EXPECT_EQ(KOVScaleHelper::getAllNotes(Numbers{0, 4, 7}, 2), triad);
  EXPECT_EQ(triad.back(), 86);
  // Offsets outside an octave fold in; one fitting twice is listed twice.
  EXPECT_EQ(KOVScaleHelper::getAllNotes(Numbers{-12, 0}, 80),
            (Numbers{8, 8, 20, 20, 32, 32, 44, 44, 56, 56, 68, 68, 80, 80}));
  EXPECT_EQ(KOVScaleHelper::getAllNotes(Numbers{99}, Numbers{0, 7}).size(),
            15u);  // key 0; the first list plays no part
  EXPECT_TRUE(KOVScaleHelper::getAllNotes({}, 0).empty());

  EXPECT_EQ(KOVScaleHelper::getCurrentStringNotes(Numbers{45, 40, 44, 39, 41}, 40, 5), (Numbers{40, 44, 41}));
  EXPECT_TRUE(KOVScaleHelper::getCurrentStringNotes(Numbers{40}, 40, 0).empty());
}

}  // namespace
