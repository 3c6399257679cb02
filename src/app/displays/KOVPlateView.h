#pragma once
// The octave plate of the tone mode: nine curved tiles on a ring segment
// below the centre, octave 0 at the left end and 8 at the right. In quick
// mode a gold band along the inner edge marks the detected octave; in
// manual mode the plate opens with a short animation, paints the tone's
// octave blue and lets a touch or drag choose another. Each animation ends
// with kEvFinishAnimation, once.
//
// Angles grow clockwise on screen from +x, so 90 degrees is straight down.
// The plate draws around its frame's centre and picks octaves around
// (w/2, w/2): its frame is square. Main thread only.

#include <cstdint>
#include <memory>

#include "app/displays/KOVTimerHolder.h"
#include "app/displays/KOVTunerBase.h"

// Posted (object nil) when the plate's opening or closing animation ends.
inline constexpr const char* kEvFinishAnimation = "kEvFinishAnimation";

class KOVPlateView : public KOVTunerBase {
 public:
  static constexpr double kTick = 0.01;

  explicit KOVPlateView(const plat::CGRect& frame);

  // Stores the mode and opens (manual) or closes the plate.
  void setIsManualMode(bool manual);
  bool isManualMode() const { return isManualMode_; }
  void explitAnimation();
  void resetAnimation();
  void onExplit();
  void onReset();

  // Manual mode: redraws when the stored tone octave changed elsewhere.
  // Quick mode: marks the result's octave.
  void updateInformationWithFreq(TuningRST result) override;

  void touchesBegan(const plat::TouchSet& touches, const plat::UIEvent& event) override;
  void touchesMoved(const plat::TouchSet& touches, const plat::UIEvent& event) override;
  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;

  plat::CGPoint fromAngleToPoint(float angle, float radius) const;
  // The octave whose tile lies under `p`, or -1 (gaps and elsewhere).
  int32_t octaveAt(plat::CGPoint p) const;
  // Tile j's angular width and start.
  float tileWidth() const;
  float tileStart(int32_t j) const;

  int32_t currentOct() const { return currentOct_; }
  void setCurrentOct(int32_t oct) { currentOct_ = oct; }
  int32_t currentDetectOct() const { return currentDetectOct_; }
  bool isExplicited() const { return isExplicited_; }
  bool isAnimating() const { return static_cast<bool>(timer_); }
  float innerRadius() const { return innerRadius_; }
  float outterRadius() const { return outterRadius_; }
  float beginAngle() const { return beginAngle_; }
  float endAngle() const { return endAngle_; }
  float splitAngle() const { return splitAngle_; }

 private:
  void startTimer(void (KOVPlateView::*step)());
  void stopTimer();
  void chooseOctave(const plat::TouchSet& touches);

  int32_t numbersOfTiles_ = 9;
  float innerRadius_ = 103;
  float outterRadius_ = 125;
  float beginAngle_;
  float endAngle_;
  float splitAngle_;
  plat::CGPoint center_;
  KOVTimerHolder timer_;
  int32_t currentDetectOct_ = 0;
  bool isExplicited_ = false;
  int32_t count_ = 0;
  bool isManualMode_ = false;
  int32_t currentOct_ = 0;
};
