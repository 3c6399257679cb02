/*
 * Builds and finds the labels the display views share, and formats cent deviations.
 */
#include "app/displays/KOVDisplayAssets.h"

#include "foundation/Format.h"
#include "ui/UILabel.h"

plat::UILabel* KOVAddLabel(plat::UIView& to, const plat::CGRect& frame, double fontSize, plat::TextAlignment align,
                           const plat::Color& color, std::string text) {
  auto l = std::make_shared<plat::UILabel>(frame);
  l->setFont({"Helvetica", fontSize, false});
  l->setTextAlignment(align);
  l->setTextColor(color);
  l->setText(std::move(text));
  to.addSubview(l);
  // The parent view keeps the label alive; the caller gets a non-owning pointer.
  return l.get();
}

plat::UILabel* KOVFitToWidth(plat::UILabel* label) {
  label->setAdjustsFontSizeToFitWidth(true);
  label->setMinimumScaleFactor(kLabelMinimumScale);
  return label;
}

plat::UILabel* KOVLabelWithTag(plat::UIView& in, int64_t tag) {
  for (const auto& sub : in.subviews()) {
    // The first subview with the tag decides: if it is no label, the result is null.
    if (sub->tag() == tag) return dynamic_cast<plat::UILabel*>(sub.get());
  }
  return nullptr;
}

std::string KOVCentText(double cents) {
  std::string text = plat::format("%.1f", cents);
  // -0.04 formats as "-0.0" and loses its sign; -0.06 stays "-0.1".
  if (text == "-0.0") text.erase(0, 1);
  return text;
}
