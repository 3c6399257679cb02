/*
 * Changes the scale at which a button's images are marked, not their pixels. `setImage` applies
 * the rule to each new image, and `awakeFromLayout` sends images already set through it; `remarks`
 * decides for both whether the device needs it.
 */
#include "services/overlays/KOVUI2xButton.h"

#include "ui/UIScreen.h"

plat::Image KOVImageRemarked(const plat::Image& image, double scale) {
  if (image.isNull()) return image;
  // The crop covers the whole bitmap, so only the scale changes: 80 pixels at scale 2 measure 40
  // points. Counting in pixels also makes a second pass harmless, as the size is not halved again.
  return image.cropped({0, 0, double(image.pixelWidth()), double(image.pixelHeight())}, scale);
}

bool KOVIsPad() { return plat::UIScreen::userInterfaceIdiom() != plat::UserInterfaceIdiom::Phone; }

namespace {
bool remarks() { return KOVIsPad() && plat::UIScreen::mainScreen().scale() <= 1.0; }
}  // namespace

KOVUI2xButton::KOVUI2xButton(const plat::CGRect& frame) : plat::UIButton(frame) {}

void KOVUI2xButton::awakeFromLayout() {
  if (!remarks()) return;
  for (uint32_t state : {plat::kControlStateNormal, plat::kControlStateHighlighted, plat::kControlStateSelected,
                         plat::kControlStateDisabled}) {
    setImage(imageForState(state), state);
  }
}

void KOVUI2xButton::setImage(const plat::Image& image, uint32_t state) {
  plat::UIButton::setImage(remarks() && !image.isNull() ? KOVImageRemarked(image) : image, state);
}
