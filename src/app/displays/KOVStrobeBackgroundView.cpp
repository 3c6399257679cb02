#include "app/displays/KOVStrobeBackgroundView.h"

#include "graphics/GraphicsContext.h"

KOVStrobeBars KOVStrobeBars::forWidth(double width) {
  KOVStrobeBars bars;
  bars.numsOfBlocks = static_cast<int32_t>(width / (kBlockWidth + 4));
  // Narrower than one bar and its gap: no bars, rather than a division by 0.
  if (bars.numsOfBlocks > 0) {
    bars.initGap = static_cast<float>((width - kBlockWidth * bars.numsOfBlocks) / bars.numsOfBlocks);
  }
  return bars;
}

void KOVStrobeBackgroundView::drawRect(plat::GraphicsContext& ctx, const plat::CGRect&) {
  const plat::CGRect area = bounds();
  bars_ = KOVStrobeBars::forWidth(area.width());
  ctx.setFillColor(plat::Color::rgb255(68, 68, 68));
  // The shadow's blur is negative, which draws as none: it sits under the bar.
  ctx.setShadow({0, 0}, 0, plat::Color::rgb255(15, 15, 15));
  ctx.setLineWidth(contentScaleFactor() >= 2 ? 0.5 : 1);
  for (int32_t i = 0; i < bars_.numsOfBlocks; ++i) {
    ctx.fillRect({bars_.barX(i), 0, static_cast<double>(bars_.blockWidth), area.height()});
  }
}

void KOVStrobeBackgroundView::layoutSubviews() {
  // Rebuilt on every layout, so the old set goes first: placing a new set
  // at each drawing without removing the last would pile views up.
  std::vector<std::shared_ptr<plat::UIView>> old;
  for (const auto& sub : subviews()) {
    if (sub->tag() >= kFirstBarTag) old.push_back(sub);
  }
  for (const auto& sub : old) sub->removeFromSuperview();
  bars_ = KOVStrobeBars::forWidth(bounds().width());
  for (int32_t i = 0; i < bars_.numsOfBlocks; ++i) {
    auto bar = std::make_shared<plat::UIView>(
        plat::CGRect{bars_.barX(i), 0, static_cast<double>(bars_.blockWidth), bounds().height()});
    bar->setTag(kFirstBarTag + i);
    addSubview(bar);
  }
}
