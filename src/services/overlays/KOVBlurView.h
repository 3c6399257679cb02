#pragma once
// A view showing a blurred, darkened picture of another view's content (its
// "superview", given at creation; usually a window it is then laid over),
// clipped to its own bounds. snap() takes that picture once; the view holds
// it until the next snap.

#include <memory>

#include "graphics/Image.h"
#include "ui/UIView.h"

class KOVBlurView : public plat::UIView {
 public:
  // How far the picture is blurred, in points, and how dark the tint is.
  static constexpr double kBlurRadius = 6;
  static constexpr double kTintAlpha = 0.45;

  KOVBlurView(const plat::CGRect& frame, plat::UIView& superView);

  // Renders the superview as it stands (this view left out), blurs it and
  // keeps it.
  void snap();
  const plat::Image& snapshot() const { return snapshot_; }

  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;

 private:
  std::weak_ptr<plat::UIView> superView_;
  plat::Image snapshot_;
};
