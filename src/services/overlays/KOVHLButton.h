#pragma once
// A button with a light: its selected-state image lies over it in an image
// view and fades in (on) and out (off). Overlays use two as their previous
// and next arrows, lit while there is a step that way. A button exactly 86
// points wide takes touches only inside its circle. Its images follow the
// tablet's re-marking rule of KOVUI2xButton. Main thread only.

#include <memory>

#include "services/overlays/KOVUI2xButton.h"
#include "ui/UIButton.h"
#include "ui/UIImageView.h"

class KOVHLButton;

class KOVHLButtonDelegate {
 public:
  virtual ~KOVHLButtonDelegate() = default;
  virtual void kovButtonTouchDown(KOVHLButton&) {}
  virtual void kovButtonTouchUp(KOVHLButton&) {}
};

class KOVHLButton : public KOVUI2xButton {
 public:
  explicit KOVHLButton(const plat::CGRect& frame = {});

  // The light's image: the selected state's image when the button was
  // made, or the named bundle image.
  void setHighLightImageName(std::string_view name);
  void setImage(const plat::Image& image, uint32_t state = plat::kControlStateNormal);

  bool turnOnLED() const { return turnOnLED_; }
  // Fades the light in or out over 0.2 s; nothing when the state is the same.
  void setTurnOnLED(bool on);

  // Not owned.
  void setDelegate(KOVHLButtonDelegate* delegate) { delegate_ = delegate; }

  plat::UIImageView& imgHighlight() { return *imgHighlight_; }
  plat::UIView* hitTest(plat::CGPoint p) override;
  void layoutSubviews() override;

 private:
  std::shared_ptr<plat::UIImageView> imgHighlight_;
  KOVHLButtonDelegate* delegate_ = nullptr;
  bool turnOnLED_ = false;
};
