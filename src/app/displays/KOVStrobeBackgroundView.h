#pragma once
// The strobe's slotted background: grey bars 6 points wide, equally
// spaced, with half a gap at either end. The mask in front of the pattern
// (KOVStrobeForgroundView) uses the same geometry, so its windows lie
// exactly over these bars. Main thread only.

#include <cstdint>

#include "ui/UIView.h"

// The bars across a width w: N = w / 10 truncated, gap g = (w - 6N) / N;
// bar i spans g/2 + i (g + 6) to that + 6.
struct KOVStrobeBars {
  static constexpr int32_t kBlockWidth = 6;
  int32_t blockWidth = kBlockWidth;
  float initGap = 0;
  int32_t numsOfBlocks = 0;

  static KOVStrobeBars forWidth(double width);
  double barX(int32_t i) const { return initGap / 2 + i * (initGap + blockWidth); }
};

class KOVStrobeBackgroundView : public plat::UIView {
 public:
  static constexpr int64_t kFirstBarTag = 100;
  using plat::UIView::UIView;

  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;
  // Places one clear view per bar, tagged 100 + i, replacing the last set.
  void layoutSubviews() override;

  const KOVStrobeBars& bars() const { return bars_; }

 private:
  KOVStrobeBars bars_;
};
