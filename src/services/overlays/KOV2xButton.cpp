#include "services/overlays/KOV2xButton.h"

#include "services/overlays/KOVUI2xButton.h"

KOV2xButton::KOV2xButton(const plat::CGRect& frame) : plat::UIButton(frame) {}

void KOV2xButton::awakeFromLayout() {
  if (!KOVIsPad()) return;
  // Only the images each state really holds: the normal one stands in for
  // unset states without being copied into them.
  for (uint32_t state : {plat::kControlStateNormal, plat::kControlStateSelected, plat::kControlStateHighlighted,
                         plat::kControlStateDisabled}) {
    const plat::Image image = imageForState(state);
    if (image.isNull()) continue;
    if (state != plat::kControlStateNormal && image.surface() == imageForState(plat::kControlStateNormal).surface()) {
      continue;
    }
    setImage(KOVImageRemarked(image), state);
  }
}
