#pragma once
// The lit chevron over the dim strip: the slot of the tuner's current cents
// in its zone's colour, the two middle slots joined into one ribbon. The
// live flag and the zone of the last drawing belong to the process, so a
// new curve tile starts from what the previous one left. Main thread only.

#include <cstdint>

#include "app/displays/KOVCurveTitleBackground.h"

class KOVCurveTitleView : public KOVCurveTitleBackground {
 public:
  using KOVCurveTitleBackground::KOVCurveTitleBackground;

  // Once laid out: results count as live.
  void awakeFromNib();
  // One tick: live, shown at once and redrawn; otherwise faded out after a
  // second. Answers the zone of the last drawing (0 in tune, 1 near, 2
  // off), which lags the redraw asked for here by one tick.
  int32_t draw(bool live);
  // Nothing while results are not live.
  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;
  // A slot's lit colour.
  plat::Color getColor(int32_t index) override;

  // The slot lit for `cent`, and a slot's zone.
  static int32_t slotFor(float cent);
  static int32_t zoneOf(int32_t slot);
  static bool live();
  static int32_t zone();
  // Back to the start of the process: not live, zone 0.
  static void resetState();
};
