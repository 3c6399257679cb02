#pragma once
// The input level meter: 12 segments (8 green, 3 yellow, 1 red) over grey
// backs, one lit per 2 dB of the top 24 dB of the tuner's input level and
// the next at a quarter alpha for an odd decibel. It polls the level every
// 0.1 s. Main thread only.
//
// Only the meter made from the screen's layout (fromLayout) has segments
// and a timer; a plain view stays empty.

#include <cstdint>
#include <memory>

#include "app/displays/KOVTimerHolder.h"
#include "ui/UIView.h"

class KOVMetarView : public plat::UIView {
 public:
  static constexpr int kSegments = 12;
  static constexpr double kInterval = 0.1;

  explicit KOVMetarView(const plat::CGRect& frame = {}) : plat::UIView(frame) {}

  // The meter as the screen's layout makes it: segments and a running timer.
  static std::shared_ptr<KOVMetarView> fromLayout(const plat::CGRect& frame);

  // Reads the level and lights the segments for it.
  void followMeter();
  void showLevel(float decibels);
  // The alpha of level segment `tag` (1-12) at a level in dB.
  static double segmentAlpha(int32_t tag, float decibels);
  void stop();

 private:
  void buildSegments();
  KOVTimerHolder timer_;
};
