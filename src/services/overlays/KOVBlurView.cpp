#include "services/overlays/KOVBlurView.h"

#include <cmath>

#include "graphics/GraphicsContext.h"
#include "ui/ViewRenderer.h"

namespace {
// The picture is taken at half a pixel per point: the blur hides the detail
// a finer one would spend time on.
constexpr double kSnapScale = 0.5;
}  // namespace

KOVBlurView::KOVBlurView(const plat::CGRect& frame, plat::UIView& superView)
    : plat::UIView(frame), superView_(superView.weak_from_this()) {
  setClipsToBounds(true);
  setBackgroundColor(plat::Color::black().withAlpha(kTintAlpha));
}

void KOVBlurView::snap() {
  std::shared_ptr<plat::UIView> source = superView_.lock();
  if (!source) return;
  // Left out of its own picture while it is taken.
  const bool wasHidden = isHidden();
  if (superview() == source.get()) setHidden(true);
  plat::Image picture = plat::renderView(*source, kSnapScale);
  if (superview() == source.get()) setHidden(wasHidden);
  snapshot_ = picture.boxBlurred(int(std::lround(kBlurRadius * kSnapScale)));
  setNeedsDisplay();
}

void KOVBlurView::drawRect(plat::GraphicsContext& ctx, const plat::CGRect&) {
  std::shared_ptr<plat::UIView> source = superView_.lock();
  if (snapshot_.isNull() || !source) return;
  // The source's area in this view's coordinates.
  const plat::CGPoint origin = source->convertPointToView({0, 0}, this);
  const plat::CGSize size = source->bounds().size;
  ctx.drawImage(snapshot_, {origin.x, origin.y, size.width, size.height});
  ctx.setFillColor(plat::Color::black().withAlpha(kTintAlpha));
  ctx.fillRect(bounds());
}
