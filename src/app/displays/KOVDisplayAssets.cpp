#include "app/displays/KOVDisplayAssets.h"

#include "ui/UILabel.h"

plat::UILabel* KOVAddTaggedLabel(plat::UIView& to, int64_t tag, const plat::CGRect& frame, plat::TextAlignment align,
                                 const plat::Color& color, std::string text) {
  auto l = std::make_shared<plat::UILabel>(frame);
  l->setTag(tag);
  l->setTextAlignment(align);
  l->setTextColor(color);
  l->setText(std::move(text));
  to.addSubview(l);
  return l.get();
}

plat::UILabel* KOVLabelWithTag(plat::UIView& in, int64_t tag) {
  for (const auto& sub : in.subviews()) {
    if (sub->tag() == tag) return dynamic_cast<plat::UILabel*>(sub.get());
  }
  return nullptr;
}
