/*
 * Keeps a sentence in two places, the view's own copy and the label's, so that an animated change
 * can swap the label's text while it is shrunken. Measuring by sizeThatFits uses the view's copy,
 * while intrinsicContentSize asks the label. Alignment sets both the label's text alignment and
 * the anchor its scaling runs about.
 */
#include "plaza/dialogs/PZSocialSentenceView.h"

#include <cmath>

#include "graphics/Text.h"
#include "ui/UILabel.h"

PZSocialSentenceView::PZSocialSentenceView(const plat::CGRect& frame)
    : UIView(frame), textLabel_(std::make_shared<plat::UILabel>(bounds())) {
  textLabel_->setFont(plat::Font::systemFont(11));
  textLabel_->setNumberOfLines(2);
  addSubview(textLabel_);
}

void PZSocialSentenceView::setText(const std::optional<std::string>& text, bool animated) {
  // A text never set equals nothing.
  if (text_ && text == text_) return;
  text_ = text;
  const std::string shown = text.value_or("");
  if (!animated) {
    textLabel_->setText(shown);
    return;
  }
  // The blocks share the label, not the view, so the animation can finish after the view is gone.
  auto label = textLabel_;
  plat::UIView::animateWithDuration(
      kAnimationDuration, [label] { label->setTransform(plat::CGAffineTransform::makeScale(0.1, 0.1)); },
      [label, shown](bool) {
        label->setText(shown);
        plat::UIView::animateWithDuration(kAnimationDuration,
                                          [label] { label->setTransform(plat::CGAffineTransform::identity()); });
      });
}

void PZSocialSentenceView::setTextAlignment(int64_t alignment) {
  alignment_ = alignment;
  // A value outside the five is stored but leaves the label as it was.
  switch (alignment) {
    case AlignLeft:
      textLabel_->setTextAlignment(plat::TextAlignment::Left);
      textLabel_->layer().setAnchorPoint({0.0, 0.5});
      break;
    case AlignRight:
      textLabel_->setTextAlignment(plat::TextAlignment::Right);
      textLabel_->layer().setAnchorPoint({1.0, 0.5});
      break;
    case AlignCenter:
      textLabel_->setTextAlignment(plat::TextAlignment::Center);
      textLabel_->layer().setAnchorPoint({0.5, 0.5});
      break;
    case AlignJustified:
    case AlignNatural:
      // Neither is drawn differently from left here.
      textLabel_->setTextAlignment(plat::TextAlignment::Left);
      textLabel_->layer().setAnchorPoint({0.5, 0.5});
      break;
    default:
      break;
  }
}

plat::Color PZSocialSentenceView::textColor() const { return textLabel_->textColor(); }

void PZSocialSentenceView::setTextColor(const plat::Color& color) { textLabel_->setTextColor(color); }

// The huge limits leave the text unconstrained; during an animation this still measures the
// label's old text.
plat::CGSize PZSocialSentenceView::intrinsicContentSize() const { return textLabel_->sizeThatFits({1e6, 1e6}); }

plat::CGSize PZSocialSentenceView::sizeThatFits(plat::CGSize size) const {
  // The stored text, measured on the label's font with word wrapping.
  plat::UILabel measure;
  measure.setFont(textLabel_->font());
  // Zero lifts the two-line limit, so the height covers the whole wrapped text.
  measure.setNumberOfLines(0);
  measure.setLineBreakMode(plat::LineBreakMode::WordWrap);
  measure.setText(text_.value_or(""));
  const plat::CGSize fits = measure.sizeThatFits(size);
  // Narrowing to float first drops tiny excesses: 40.000000001 becomes 40, not 41, while 40.2
  // still gives 41.
  return {std::ceil(static_cast<float>(fits.width)), std::ceil(static_cast<float>(fits.height))};
}

void PZSocialSentenceView::layoutSubviews() { textLabel_->setFrame(bounds()); }
