/*
 * Builds a button from two subviews, a coloured stripe and a label, and moves between the two
 * looks by animating the stripe's frame and the label's colour. Both the constructor and the way
 * back from selection take the stripe's geometry from stripeFrame, so the resting position is
 * defined in one place.
 */
#include "app/KOVTileButton.h"

#include "ui/UILabel.h"

KOVTileButton::KOVTileButton(const plat::CGRect& frame, const plat::Color& color, const std::string& text,
                             const plat::Color& selectedLabelColor, int32_t orientation)
    : plat::UIButton(frame), mOrientation_(orientation), mLblColor_(selectedLabelColor), color_(color) {
  // stripeFrame reads bounds() and mOrientation_, so it can only be called once the base and that
  // member are initialised.
  viewBGColor_ = std::make_shared<plat::UIView>(stripeFrame(frame.height()));
  viewBGColor_->setBackgroundColor(color);
  lblTxt_ = std::make_shared<plat::UILabel>(
      plat::CGRect{0, frame.height() * 0.03, frame.width(), frame.height()});
  lblTxt_->setText(text);
  lblTxt_->setTextColor(color);
  lblTxt_->setBackgroundColor(plat::Color::clear());
  lblTxt_->setTextAlignment(plat::TextAlignment::Center);
  lblTxt_->setFont({"Hero", 14, false});
  addSubview(viewBGColor_);
  // Added after the stripe so that the text stays on top when the stripe fills the button.
  addSubview(lblTxt_);
}

plat::CGRect KOVTileButton::stripeFrame(double height) const {
  // Cut to whole points: a height of 50 gives 7, not 7.5.
  const double s = static_cast<int>(height * 0.15);
  const double width = bounds().width();
  return mOrientation_ == 1 ? plat::CGRect{0, height - s, width, s} : plat::CGRect{0, 0, width, s};
}

void KOVTileButton::setSelected(bool on) {
  plat::UIButton::setSelected(on);
  plat::UIView::animateWithDuration(0.2, [this, on] {
    viewBGColor_->setFrame(on ? bounds() : stripeFrame(frame().height()));
    lblTxt_->setTextColor(on ? mLblColor_ : color_);
  });
}
