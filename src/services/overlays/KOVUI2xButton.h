#pragma once
// A button whose images are re-marked at two pixels a point on a tablet
// with a one-pixel screen: the tablet shows the phone layout magnified
// twofold, so a bitmap of half the points lands there pixel for pixel.
// Images set later pass through the same rule. Main thread only.

#include "graphics/Image.h"
#include "ui/UIButton.h"

class KOVUI2xButton : public plat::UIButton {
 public:
  explicit KOVUI2xButton(const plat::CGRect& frame = {});
  // What a layout calls once it has set the images: sets each state's image
  // (normal, highlighted, selected, disabled) again through the rule.
  virtual void awakeFromLayout();
  void setImage(const plat::Image& image, uint32_t state = plat::kControlStateNormal);
};

// The same bitmap marked at `scale` pixels a point.
plat::Image KOVImageRemarked(const plat::Image& image, double scale = 2.0);
// A tablet: any device whose interface idiom is not the phone's.
bool KOVIsPad();
