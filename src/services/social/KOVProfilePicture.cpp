/*
 * Hands out the installed maker's picture view, or a drawn silhouette when there is no maker or it
 * returns null, so callers get a view either way.
 */
#include "services/social/KOVProfilePicture.h"

#include <algorithm>

#include "graphics/GraphicsContext.h"

namespace {

// A grey head and shoulders on a light square: the picture of nobody.
class PlaceholderPicture : public plat::UIView {
 public:
  explicit PlaceholderPicture(const plat::CGRect& frame) : UIView(frame) {
    setBackgroundColor(plat::Color::white(0.86));
    setClipsToBounds(true);
  }
  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect&) override {
    const plat::CGRect b = bounds();
    const double s = std::min(b.width(), b.height());
    const double cx = b.midX();
    ctx.setFillColor(plat::Color::white(0.62));
    // In a 56-point square the head is 22.4 wide with its top at 10.08. The shoulders start at
    // 35.84 and are 39.2 tall, so they reach 75.04; clipping to the bounds cuts them off at 56.
    ctx.fillEllipseInRect({cx - s * 0.2, b.minY() + s * 0.18, s * 0.4, s * 0.4});
    ctx.fillEllipseInRect({cx - s * 0.38, b.minY() + s * 0.64, s * 0.76, s * 0.7});
  }
};

KOVProfilePicture::Maker& installedMaker() {
  static KOVProfilePicture::Maker maker;
  return maker;
}

}  // namespace

std::shared_ptr<plat::UIView> KOVProfilePicture::make(const plat::CGRect& frame) {
  if (installedMaker()) {
    if (auto view = installedMaker()(frame)) return view;
  }
  return std::make_shared<PlaceholderPicture>(frame);
}

void KOVProfilePicture::setMaker(Maker maker) { installedMaker() = std::move(maker); }
