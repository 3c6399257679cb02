#pragma once
// A rotating strobe ring: 16-point squares around the edge of the frame,
// numbered clockwise from the top left, on which two opposite lit arcs run
// clockwise for a sharp note and counter-clockwise for a flat one. A step
// comes every floor(20 / |cent|) + 1 ticks of 0.01 s, never at 0 cents;
// the arcs are green within 5 cents, gold within 10, red beyond. Each arc
// is T div 3 + 1 squares long all the way round the ring.
//
// A closed ring needs two squares a side: a frame under 34 x 34 points
// builds no squares and the timer steps nothing. Main thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "app/displays/KOVDisplayAssets.h"
#include "app/displays/KOVTimerHolder.h"
#include "graphics/Color.h"
#include "ui/UIView.h"

class KOVStrobeRotationView : public plat::UIView {
 public:
  static constexpr int64_t kFirstSquareTag = 100;
  static constexpr double kSquare = 16;
  static constexpr plat::Color kGrey = plat::Color::rgb255(145, 145, 145);
  static constexpr plat::Color kGreen = KOVPalette::kGreen;
  static constexpr plat::Color kGold = KOVPalette::kGold;
  static constexpr plat::Color kRed = KOVPalette::kRed;

  // Lays out the ring and starts the 0.01 s timer, cent 1.
  explicit KOVStrobeRotationView(const plat::CGRect& frame);

  void moveAtCent(float cent) { cent_ = cent; }
  void onTimer();
  void stop();

  int32_t totalNumOfCircles() const { return totalNumOfCircles_; }
  int32_t currentCircle() const { return currentCircle_; }
  int32_t currentCircle2() const { return currentCircle2_; }
  float cent() const { return cent_; }
  // Square k (tag 100 + k); null outside the ring.
  plat::UIView* square(int32_t k);
  // The squares an arc starting at `start` lights on a ring of `total`.
  static std::vector<int32_t> arc(int32_t start, int32_t total);
  static plat::Color colorFor(float cent);

 private:
  KOVTimerHolder timer_;
  int32_t totalNumOfCircles_ = 0;
  float cent_ = 1.0f;
  int32_t currentCircle_ = 0;
  int32_t currentCircle2_ = 0;
  int32_t currentK_ = 0;
};
