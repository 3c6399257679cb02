/*
 * Re-marks the image a layout has set, and lists property names from tables written out by hand.
 * propertyKeys walks the tables of declaredProperties in order, so a property added to one of
 * these classes shows up only once its table has it.
 */
#include "services/overlays/KOV2xImageView.h"

#include "services/overlays/KOVUI2xButton.h"

KOV2xImageView::KOV2xImageView(const plat::CGRect& frame) : plat::UIImageView(frame) {}

void KOV2xImageView::awakeFromLayout() { setImage(KOVImageRemarked(image())); }

std::vector<std::vector<KOVDeclaredProperty>> KOV2xImageView::declaredProperties() const {
  return {
      {},  // this class declares none of its own
      // The image view's and the view's, as this layer declares them.
      {{"image", false, "_image"}, {"contentMode", false, "_mode"}},
      {{"frame", false, ""},
       {"bounds", false, "_bounds"},
       {"center", false, "_center"},
       {"transform", false, "_transform"},
       {"alpha", false, "_alpha"},
       {"hidden", false, "_hidden"},
       {"backgroundColor", false, "_background"},
       {"tag", false, "_tag"},
       {"superview", true, "_superview"},
       {"subviews", true, "_subviews"},
       {"window", true, ""},
       {"layer", true, "_layer"}},
  };
}

std::vector<std::string> KOV2xImageView::propertyKeys() const {
  std::vector<std::string> keys;
  for (const auto& table : declaredProperties()) {
    for (const KOVDeclaredProperty& p : table) {
      // "superview" is read-only but backed by "_superview", so it is listed; "window" is
      // read-only with no variable, so it is left out.
      if (p.readOnly && p.variable != p.name && p.variable != "_" + p.name) continue;
      keys.push_back(p.name);
    }
  }
  return keys;
}
