#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "app/displays/KOVDimensionView.h"
#include "app/displays/KOVFFTViewController.h"
#include "app/displays/KOVSpectrogramViewController.h"
#include "app/displays/KOVSpectrumBGView.h"
#include "app/displays/KOVSptgDrawerView.h"
#include "app/displays/KOVWaveDrawerView.h"
#include "app/displays/KOVWaveLabelView.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "graphics/Image.h"
#include "support/SpectrumTest.h"
#include "ui/UIButton.h"
#include "ui/UIImageView.h"
#include "ui/UIScreen.h"
#include "ui/ViewRenderer.h"

namespace {

using Strings = std::vector<std::string>;

plat::UIButton& button(KOVSpectrumTileController& tile, int64_t tag) {
  return dynamic_cast<plat::UIButton&>(*tile.view()->viewWithTag(tag));
}

// The tags of the selected buttons.
std::vector<int64_t> selected(KOVSpectrumTileController& tile) {
  std::vector<int64_t> tags;
  for (const auto& sub : tile.view()->subviews()) {
    if (auto* b = dynamic_cast<plat::UIButton*>(sub.get()); b != nullptr && b->isSelected()) tags.push_back(b->tag());
  }
  return tags;
}

using SpectrumTilesTest = SpectrumTest;

TEST_F(SpectrumTilesTest, FirstStartShowsTheNarrowDecadeAxis) {
  KOVFFTViewController fft;
  KOVSpectrogramViewController sg;
  fft.view();
  sg.view();
  EXPECT_EQ(events(""), (Strings{"FFT_State=0", "Spectrogram_State=0"}));
  for (KOVSpectrumTileController* tile : {static_cast<KOVSpectrumTileController*>(&fft),
                                          static_cast<KOVSpectrumTileController*>(&sg)}) {
    EXPECT_EQ(tile->currentState(), 0);
    EXPECT_EQ(tile->currentRange(), 0);
    EXPECT_EQ(selected(*tile), std::vector<int64_t>{1000});
    EXPECT_EQ(tile->drawer()->currentState(), 0);
    EXPECT_EQ(tile->background()->currentRange(), 0);
  }
  EXPECT_EQ(plat::UserDefaults::standardUserDefaults().integerForKey("cFFTState"), 0);
  EXPECT_TRUE(plat::UserDefaults::standardUserDefaults().objectForKey("cFFTState").isInteger());
}

TEST_F(SpectrumTilesTest, AxisAndRangeAreStoredLoggedAndRestored) {
  {
    KOVFFTViewController fft;
    fft.view();
    button(fft, 1002).sendActionsForControlEvents(plat::kControlEventTouchUpInside);
    button(fft, 100).sendActionsForControlEvents(plat::kControlEventTouchUpInside);
    EXPECT_EQ(fft.drawer()->currentRange(), 1);
    button(fft, 100).sendActionsForControlEvents(plat::kControlEventTouchUpInside);
    EXPECT_EQ(fft.drawer()->currentRange(), 0);
    button(fft, 100).sendActionsForControlEvents(plat::kControlEventTouchUpInside);
    EXPECT_EQ(events("FFT"), (Strings{"FFT_State=0", "FFT_State=2", "FFT_Range=1", "FFT_Range=0", "FFT_Range=1"}));
    EXPECT_EQ(selected(fft), (std::vector<int64_t>{1002, 100}));
  }
  analytics.clear();
  KOVFFTViewController again;
  KOVSpectrogramViewController sg;
  again.view();
  sg.view();
  EXPECT_EQ(again.currentState(), 2);
  EXPECT_EQ(again.currentRange(), 1);
  EXPECT_EQ(again.drawer()->currentState(), 2);
  EXPECT_EQ(again.drawer()->currentRange(), 1);
  EXPECT_EQ(again.background()->currentState(), 2);
  EXPECT_EQ(again.background()->currentRange(), 1);
  EXPECT_EQ(selected(again), (std::vector<int64_t>{1002, 100}));
  EXPECT_EQ(events("FFT"), Strings{"FFT_State=2"});
  // The spectrogram keeps its own.
  EXPECT_EQ(sg.currentState(), 0);
  EXPECT_EQ(sg.currentRange(), 0);
}

TEST_F(SpectrumTilesTest, ASavedAxisWithoutAButtonSelectsNone) {
  plat::UserDefaults::standardUserDefaults().setInteger(7, "cSpectrState");
  KOVSpectrogramViewController sg;
  sg.view();
  EXPECT_TRUE(selected(sg).empty());
  EXPECT_EQ(sg.currentState(), 0);
  EXPECT_TRUE(events("").empty());
}

TEST_F(SpectrumTilesTest, LockFreezesTheFFTTile) {
  KOVFFTViewController fft;
  fft.view();
  flatSpectrum(20);
  ASSERT_TRUE(fft.updateInformationWithFreq({9, 4, 0, 1.0f, 440.5f}, 440, "Equal", 0));
  const plat::Image frame = fft.drawer()->presented();
  const plat::Image unlockedImage = fft.imgLock()->image();
  fft.lockUnlock();
  EXPECT_TRUE(fft.locked());
  EXPECT_GT(plat::largestDifference(fft.imgLock()->image(), unlockedImage), 0);
  flatSpectrum(40);
  EXPECT_TRUE(fft.updateInformationWithFreq({2, 5, 0, -3.0f, 587.0f}, 440, "Equal", 0));
  EXPECT_EQ(fft.drawer()->presented().surface(), frame.surface());
  EXPECT_EQ(fft.drawer()->freq(), 440.5f);
  fft.lockUnlock();
  EXPECT_TRUE(fft.updateInformationWithFreq({2, 5, 0, -3.0f, 587.0f}, 440, "Equal", 0));
  EXPECT_GT(plat::largestDifference(fft.drawer()->presented(), frame), 0);
  EXPECT_EQ(fft.wlView()->freq(), 587.0f);
  EXPECT_EQ(events("FFT_Lock"), (Strings{"FFT_Lock=1", "FFT_Lock=0"}));
  EXPECT_EQ(plat::largestDifference(fft.imgLock()->image(), unlockedImage), 0);
}

TEST_F(SpectrumTilesTest, LockedSpectrogramAddsNoRows) {
  KOVSpectrogramViewController sg;
  sg.view();
  sg.drawer()->setCurrentState(1);
  flatSpectrum(40);
  EXPECT_TRUE(sg.updateInformationWithFreq({}, 440, "Equal", 0));
  const float newest = sg.viewWD()->historyRow(101)[10];
  EXPECT_FLOAT_EQ(newest, 0.5f);
  sg.lockUnlock();
  flatSpectrum(80);
  EXPECT_FALSE(sg.updateInformationWithFreq({}, 440, "Equal", 0));
  EXPECT_EQ(sg.viewWD()->historyRow(101)[10], newest);
  EXPECT_EQ(events("Spectrogram_Lock"), Strings{"Spectrogram_Lock=1"});
  sg.lockUnlock();
  EXPECT_TRUE(sg.updateInformationWithFreq({}, 440, "Equal", 0));
  EXPECT_EQ(sg.viewWD()->historyRow(100)[10], newest);
  EXPECT_FLOAT_EQ(sg.viewWD()->historyRow(101)[10], 1.0f);
}

TEST_F(SpectrumTilesTest, TheLabelFollowsValidNotesOnly) {
  KOVFFTViewController fft;
  fft.view();
  flatSpectrum(20);
  fft.drawer()->setCurrentState(1);
  fft.updateInformationWithFreq({0, 0, 0, 0, 0.0f}, 440, "Equal", 0);
  EXPECT_EQ(fft.wlView()->freq(), 0);  // a result of 0 Hz never reaches the label
  fft.updateInformationWithFreq({9, 4, 0, 2.0f, 440.0f}, 440, "Equal", 0);
  EXPECT_EQ(fft.wlView()->note(), 9);
  EXPECT_EQ(fft.wlView()->pos(), 109);  // narrow linear: 440 Hz at x = 109

  // A note past the last draws no label at all.
  KOVWaveLabelView label({0, 0, 320, 110});
  label.updateNote(13, 4, 440, 0, 100);
  const plat::Image nothing = plat::renderView(label, 2);
  label.updateNote(9, 4, 440, 0, 100);
  const plat::Image something = plat::renderView(label, 2);
  int lit13 = 0, lit9 = 0;
  for (int x = 0; x < 640; x += 2) {
    for (int y = 0; y < 220; y += 2) {
      lit13 += nothing.pixel(x, y).a > 0;
      lit9 += something.pixel(x, y).a > 0;
    }
  }
  EXPECT_EQ(lit13, 0);
  EXPECT_GT(lit9, 50);
}

TEST_F(SpectrumTilesTest, LandscapeLayoutsMoveTheDrawerButKeepItsDecodedSize) {
  plat::UIScreen::setUserInterfaceIdiom(plat::UserInterfaceIdiom::Pad);
  KOVSpectrogramViewController sg;
  sg.setIsHorizontaled(true);
  sg.view();
  // Where a view stands in the tile as laid out (480 wide): the tile widens
  // by the panels' overhang on both sides and its content keeps its place.
  auto placed = [](const plat::UIView& tile, const plat::UIView& v) {
    const plat::CGRect f = v.frame();
    return plat::CGRect{f.minX() + tile.frame().minX(), f.minY(), f.width(), f.height()};
  };
  EXPECT_EQ(sg.view()->frame(), (plat::CGRect{-11, 0, 502, 260}));
  EXPECT_EQ(placed(*sg.view(), *sg.drawer()), (plat::CGRect{-11, 36, 502, 221}));
  EXPECT_EQ(placed(*sg.view(), *sg.background()), (plat::CGRect{-11, 25, 502, 232}));
  EXPECT_EQ(placed(*sg.view(), *sg.viewCBG()), (plat::CGRect{-11, 5, 502, 250}));
  EXPECT_EQ(sg.drawer()->initWidth(), 474);
  EXPECT_EQ(sg.drawer()->initHeight(), 181);
  EXPECT_EQ(sg.drawer()->contentScaleFactor(), 2);

  plat::UIScreen::setUserInterfaceIdiom(plat::UserInterfaceIdiom::Phone);
  plat::UIScreen::mainScreen().configure({568, 320}, 2);
  KOVFFTViewController fft;
  fft.setIsHorizontaled(true);
  fft.view();
  EXPECT_EQ(fft.view()->frame(), (plat::CGRect{-39, 0, 558, 260}));
  EXPECT_EQ(placed(*fft.view(), *fft.drawer()), (plat::CGRect{-39, 25, 558, 190}));
  EXPECT_EQ(fft.drawer()->initWidth(), 474);
  // The label takes the drawer's marker to its own width.
  fft.wlView()->updateNote(9, 4, 440, 0, 240);
  EXPECT_EQ(fft.wlView()->pos(), 284);
}

// On the tablet the FFT curve (its drawer stretched over the tablet's wider
// frame), the grid and the note label's marker share one axis: the marker
// stands on the curve's peak for tones across the axis.
TEST_F(SpectrumTilesTest, OnTheTabletTheMarkerStandsOnTheCurvesPeakAndTheTilesMatchTheirReferencePictures) {
  plat::UIScreen::setUserInterfaceIdiom(plat::UserInterfaceIdiom::Pad);
  plat::UIScreen::mainScreen().configure({768, 1024}, 2);
  useDetector(listenerDetector);
  struct Tone {
    int32_t note, octave;
    double freq;
  };
  for (const Tone t : {Tone{9, 3, 220}, Tone{4, 4, 329.63}, Tone{9, 4, 440}}) {
    SCOPED_TRACE(t.freq);
    play(t.freq, 0.5);
    KOVFFTViewController fft;
    fft.view();
    fft.updateInformationWithFreq({t.note, t.octave, 0, 0, static_cast<float>(t.freq)}, 440, "Equal", 0);
    const int scale = 4;  // two points a tile point, two pixels a point
    const plat::Image picture = plat::renderView(*fft.view(), scale);
    // The marker: the orange line's column, low in the grid under the label.
    const int markerRow = scale * 120;
    int marker = -1;
    for (int x = 0; x < picture.pixelWidth() && marker < 0; ++x) {
      const plat::Color p = picture.pixel(x, markerRow);
      if (p.r > 0.6 && p.g < 0.6 && p.b < 0.3) marker = x;
    }
    ASSERT_GE(marker, 0) << "no marker";
    // The curve's highest point within 20 points of the marker.
    int peakX = -1, peakY = picture.pixelHeight();
    for (int x = std::max(0, marker - 20 * scale); x < std::min(picture.pixelWidth(), marker + 20 * scale); ++x) {
      for (int y = scale * 25; y < scale * 135; ++y) {
        const plat::Color p = picture.pixel(x, y);
        if (p.g > 0.5 && p.g > p.r + 0.2 && p.b < 0.3) {
          if (y < peakY) peakY = y, peakX = x;
          break;
        }
      }
    }
    ASSERT_GE(peakX, 0) << "no curve near the marker";
    // The marker takes the column just before the first one of the tone's
    // bin, so it may stand one drawer column (374/320 points) left of it.
    EXPECT_NEAR(peakX, marker, scale * 374.0 / 320) << "marker " << marker << ", peak " << peakX;
    if (t.freq == 440) expectMatchesReference(plat::renderView(*fft.view(), 2), "spectrum-fft-tablet");
  }
  KOVSpectrogramViewController sg;
  sg.view();
  for (int i = 0; i < 40; ++i) {
    play(i < 20 ? 220 : 330, 0.1);
    sg.updateInformationWithFreq({}, 440, "Equal", 0);
  }
  expectMatchesReference(plat::renderView(*sg.view(), 2), "spectrum-spectrogram-tablet");
}

// Both tiles on a real detector that heard a harmonic tone: the FFT curve
// peaks at the partials, and the spectrogram shows one tone's partials in
// its older rows and the next tone's in its newer ones.
TEST_F(SpectrumTilesTest, ReferencePictureOfBothTilesOnARealTone) {
  useDetector(listenerDetector);
  play(220, 0.5);
  KOVFFTViewController fft;
  fft.view();
  fft.updateInformationWithFreq({9, 3, 0, 2.5f, 220.3f}, 440, "Equal", 0);
  KOVSpectrogramViewController sg;
  sg.view();
  for (int i = 0; i < 40; ++i) {
    play(i < 20 ? 220 : 330, 0.1);
    sg.updateInformationWithFreq({}, 440, "Equal", 0);
  }
  auto both = std::make_shared<plat::UIView>(plat::CGRect{0, 0, 320, 400});
  both->addSubview(fft.view());
  sg.view()->setFrame({0, 200, 320, 200});
  both->addSubview(sg.view());
  const plat::Image picture = plat::renderView(*both, 2);
  // The curve's peak at 220 Hz: 0.9 x 320 x log10(2.2) points in, high up.
  const double x = 0.9 * 320 * std::log10(2.2);
  bool peak = false;
  for (int y = 2 * 25; y < 2 * 60 && !peak; ++y) peak = picture.pixel(static_cast<int>(2 * x), y).g > 0.8;
  EXPECT_TRUE(peak);
  expectMatchesReference(picture, "spectrum-tiles");
}

}  // namespace
