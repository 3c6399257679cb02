#pragma once
// The frequency grid and its labels behind a spectrum drawer, for the
// drawer's axis (0 decade, 1 linear, 2 octave) and range (0 narrow, 1 wide);
// the lines fall where the drawer puts the same frequencies. Setting the
// axis or range does not redraw; the tile sends setNeedsDisplay after.
// KOVWaveBGView (behind the curve) and KOVSptgBGView (behind the
// spectrogram) are two looks of this one design. Main thread only.

#include <cstdint>

#include "graphics/Color.h"
#include "ui/UIView.h"

class KOVSpectrumBGView : public plat::UIView {
 public:
  // What tells the two looks apart.
  struct Look {
    plat::Color text;
    plat::Color line;
    bool levelLines;      // five labelled level lines, else three plain ones
    double mainTop;       // top of the main lines, as a share of the height
    bool dashesFromTop;   // wide decade and linear dashes start at the top
    int firstLinearDash;  // first 500 Hz step of the wide linear dashes
    bool thinFromTwoUp;   // half-point lines from scale 2 up, else at 2 only
  };

  KOVSpectrumBGView(const plat::CGRect& frame, const Look& look);

  int32_t currentState() const { return currentState_; }
  void setCurrentState(int32_t state) { currentState_ = state; }
  int32_t currentRange() const { return currentRange_; }
  void setCurrentRange(int32_t range) { currentRange_ = range; }

  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;

 private:
  Look look_;
  int32_t currentState_ = 0, currentRange_ = 0;
};

class KOVWaveBGView final : public KOVSpectrumBGView {
 public:
  explicit KOVWaveBGView(const plat::CGRect& frame = {})
      : KOVSpectrumBGView(frame, {plat::Color::rgb255(64, 65, 66), plat::Color::rgb255(64, 65, 66), true, 1.0 / 8,
                                  true, 2, true}) {}
};

class KOVSptgBGView final : public KOVSpectrumBGView {
 public:
  explicit KOVSptgBGView(const plat::CGRect& frame = {})
      : KOVSpectrumBGView(frame, {plat::Color::rgb255(105, 115, 146), plat::Color::rgb255(64, 65, 66), false,
                                  1.0 / 10, false, 1, false}) {}
};
