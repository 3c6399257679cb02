/*
 * Checks the three tone-screen headers, each alone first and then side by side in one picture.
 * Labels and buttons are found by tag, the update methods are called directly, and texts, fonts,
 * frames and colours are read back. The wave form lives in the shared KOVSettings, so a test that
 * depends on the stored value sets it before building the header. One tap is followed from the
 * window to that stored value and its kSettingChanged post.
 */
#include <gtest/gtest.h>

#include "app/KOVSettings.h"
#include "app/displays/KOVHToneFreqView.h"
#include "app/displays/KOVHToneTempView.h"
#include "app/displays/KOVHToneToneView.h"
#include "foundation/NotificationCenter.h"
#include "graphics/Image.h"
#include "support/AppTest.h"
#include "ui/UILabel.h"
#include "ui/UIWindow.h"
#include "ui/ViewRenderer.h"

namespace {

struct ToneHeadersTest : AppViewTest {
  ToneHeadersTest() { settleSeconds = 2; }
  // Casting to a reference makes a tag on some other kind of view throw std::bad_cast, so a mix-up
  // of tags fails the test instead of reading as an empty text.
  static std::string text(plat::UIView& v, int64_t tag) { return dynamic_cast<plat::UILabel&>(*v.viewWithTag(tag)).text(); }
  static plat::Font font(plat::UIView& v, int64_t tag) { return dynamic_cast<plat::UILabel&>(*v.viewWithTag(tag)).font(); }
};

TEST_F(ToneHeadersTest, FrequencyAndTemperamentTexts) {
  KOVHToneFreqView freq;
  EXPECT_EQ(font(freq, 1000), (plat::Font{"Hero", 24, false}));
  EXPECT_EQ(font(freq, 1001), (plat::Font{"Hero", 17, false}));
  EXPECT_EQ(font(freq, 1002), (plat::Font{"Hero", 10, false}));
  // One decimal is kept in each case, also for whole numbers: 82.41 shows as 82.4 and 8 as 8.0.
  for (auto [hz, shown] : {std::pair{440.0f, "440.0"}, {82.41f, "82.4"}, {8.0f, "8.0"}, {4186.01f, "4186.0"}}) {
    freq.updateInformationWithFreq(hz);
    EXPECT_EQ(text(freq, 1000), shown);
  }

  KOVHToneTempView temp;
  for (int64_t tag : {1000, 1001, 1002}) EXPECT_EQ(font(temp, tag), (plat::Font{"Hero", 12, false}));
  struct Case {
    float a4;
    int32_t trans;
    std::string a4Text, transText;
  };
  // Transposition 0 names the first note, -1 the last, wrapping.
  const Case cases[] = {{442, 0, "A4 = 442.0", "Trans = C"}, {440, -1, "A4 = 440.0", "Trans = B"},
                        {415.5f, 2, "A4 = 415.5", "Trans = D"}};
  for (const Case& c : cases) {
    temp.updateInformationWithFreq({0, 0, 0, 0, 0}, c.a4, "Werckmeister III", c.trans);
    EXPECT_EQ(text(temp, 1000), c.a4Text);
    EXPECT_EQ(text(temp, 1001), "Werckmeister III");
    EXPECT_EQ(text(temp, 1002), c.transText);
  }
}

TEST_F(ToneHeadersTest, TheChosenWaveFormIsBlueAndWider) {
  KOVHToneToneView tone;
  struct Case {
    int32_t chosen;
    int blue;  // -1: none
  };
  // The buttons carry tags 1000 to 1003, so 4 and -1 lie just outside on either side and must
  // leave none blue. Going from 0 to 4 also shows that the earlier choice is cleared.
  for (const Case& c : {Case{2, 2}, Case{0, 0}, Case{4, -1}, Case{-1, -1}}) {
    SCOPED_TRACE(c.chosen);
    tone.selectTone(c.chosen);
    for (int64_t i = 0; i < 4; ++i) {
      plat::UIView& b = *tone.viewWithTag(1000 + i);
      const bool blue = i == c.blue;
      // Buttons start at y 31 and stand 45 apart, so button 2 starts at 31 + 90 = 121. Being
      // chosen changes the width only.
      EXPECT_EQ(b.frame(), (plat::CGRect{16, 31 + 45.0 * static_cast<double>(i), blue ? 90.0 : 80.0, 37}));
      EXPECT_EQ(b.backgroundColor(), blue ? KOVHToneToneView::kChosen : KOVHToneToneView::kOther);
    }
  }
}

TEST_F(ToneHeadersTest, ATapStoresTheWaveFormAndPostsOnce) {
  KOVSettings::defaultSettings().setWaveForm(1);
  auto window = phoneWindow();
  auto tone = std::make_shared<KOVHToneToneView>();
  // This origin is why the tap below adds 20 to y. Its x of 70 is 50 inside the header, within a
  // button that starts at 16 and is 80 wide.
  tone->setFrame({20, 20, 122, 215});
  window->addSubview(tone);
  EXPECT_EQ(tone->viewWithTag(1001)->backgroundColor(), KOVHToneToneView::kChosen);
  int posted = 0;
  int me = 0;
  plat::NotificationCenter::defaultCenter().addObserver(&me, [&](const plat::Notification&) { ++posted; },
                                                        kSettingChanged);
  // The button tagged 1003 spans y 166-203 in the header.
  tap(*window, {70, 20 + 180});
  run(0.5);
  // The callback refers to locals of this test, so it has to go before they do.
  plat::NotificationCenter::defaultCenter().removeObserver(&me);
  EXPECT_EQ(KOVSettings::defaultSettings().waveForm(), 3);
  EXPECT_EQ(posted, 1);
  // The screen, not the header, redraws the choice.
  EXPECT_EQ(tone->viewWithTag(1001)->backgroundColor(), KOVHToneToneView::kChosen);
}

// The three headers side by side, as the landscape tone screen shows them.
TEST_F(ToneHeadersTest, HeadersMatchTheirReferencePicture) {
  // Stored before the header is built, so that the picture shows the third button chosen.
  KOVSettings::defaultSettings().setWaveForm(2);
  plat::UIView screen({0, 0, 412, 215});
  screen.setBackgroundColor(plat::Color::rgb255(31, 31, 33));
  auto freq = std::make_shared<KOVHToneFreqView>();
  auto temp = std::make_shared<KOVHToneTempView>();
  auto tone = std::make_shared<KOVHToneToneView>();
  temp->setFrame({0, 80, 140, 76});
  tone->setFrame({290, 0, 122, 215});
  // The casts give the list a single element type, without which it could not be deduced.
  for (const auto& v : {std::static_pointer_cast<plat::UIView>(freq), std::static_pointer_cast<plat::UIView>(temp),
                        std::static_pointer_cast<plat::UIView>(tone)}) {
    screen.addSubview(v);
  }
  freq->updateInformationWithFreq(261.63f);
  temp->updateInformationWithFreq({0, 0, 0, 0, 0}, 440, "Equal", 0);
  run(0.5);
  expectMatchesReference(plat::renderView(screen, 2.0), "tone-headers");
}

}  // namespace
