/*
 * Lays the light over the button as an image view that starts transparent, so switching it only
 * animates alpha, and passes touch-down and every kind of touch end on to the delegate.
 */
#include "services/overlays/KOVHLButton.h"

#include "ui/NamedImage.h"

KOVHLButton::KOVHLButton(const plat::CGRect& frame) : KOVUI2xButton(frame) {
  imgHighlight_ = std::make_shared<plat::UIImageView>(bounds());
  imgHighlight_->setImage(imageForState(plat::kControlStateSelected));
  imgHighlight_->setAlpha(0);
  // Lets touches pass through the light to the button beneath.
  imgHighlight_->setUserInteractionEnabled(false);
  addSubview(imgHighlight_);
  addTarget(this, [this](plat::UIControl&) { if (delegate_) delegate_->kovButtonTouchDown(*this); },
            plat::kControlEventTouchDown);
  addTarget(this, [this](plat::UIControl&) { if (delegate_) delegate_->kovButtonTouchUp(*this); },
            plat::kControlEventTouchUpInside | plat::kControlEventTouchUpOutside | plat::kControlEventTouchCancel);
}

void KOVHLButton::setHighLightImageName(std::string_view name) { imgHighlight_->setImage(plat::imageNamed(name)); }

void KOVHLButton::setImage(const plat::Image& image, uint32_t state) {
  KOVUI2xButton::setImage(image, state);
  // A light given in code after creation takes the selected image's place too.
  if (state == plat::kControlStateSelected) imgHighlight_->setImage(imageForState(state));
}

void KOVHLButton::setTurnOnLED(bool on) {
  if (on == turnOnLED_) return;
  turnOnLED_ = on;
  plat::UIView::animateWithDuration(0.2, [this, on] { imgHighlight_->setAlpha(on ? 1.0 : 0.0); });
}

plat::UIView* KOVHLButton::hitTest(plat::CGPoint p) {
  plat::UIView* hit = plat::UIButton::hitTest(p);
  if (hit && frame().size.width == 86.0) {
    // Compares squared distance from the centre (43, 43) with 43 squared. A touch at (80, 80)
    // gives 37² + 37² = 2738 and is refused; one at (86, 43) gives exactly 1849 and counts.
    const float dx = float(p.x) - 43.0f, dy = float(p.y) - 43.0f;
    if (dx * dx + dy * dy > 1849.0f) return nullptr;
  }
  return hit;
}

void KOVHLButton::layoutSubviews() {
  plat::UIButton::layoutSubviews();
  imgHighlight_->setFrame(bounds());
}
