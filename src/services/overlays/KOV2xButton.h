#pragma once
// A button whose layout images are re-marked at two pixels a point on every
// tablet, whatever its screen; images set later stay as given. Main thread
// only.

#include "ui/UIButton.h"

class KOV2xButton : public plat::UIButton {
 public:
  explicit KOV2xButton(const plat::CGRect& frame = {});
  // What a layout calls once it has set the images.
  void awakeFromLayout();
};
