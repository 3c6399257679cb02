#pragma once
// The dark mask in front of the strobe's pattern, open only in 6-point
// windows over the background's bars (the same KOVStrobeBars). Main thread
// only.

#include "app/displays/KOVStrobeBackgroundView.h"

class KOVStrobeForgroundView : public plat::UIView {
 public:
  using plat::UIView::UIView;

  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;
  // Fills x to x + gap/2, from the top down to `height`.
  void drawBlock(plat::GraphicsContext& ctx, float x, float height);

  const KOVStrobeBars& bars() const { return bars_; }

 private:
  KOVStrobeBars bars_;
};
