/*
 * Presents the settings as a form sheet over the given screen, storing a named face beforehand and
 * pushing at most one page afterwards.
 */
#include "ZelvoSettingsFlow.h"

#include <memory>

#include "app/settings/KOVDamperViewController.h"
#include "app/settings/KOVNotationView.h"
#include "app/settings/KOVSettingNavView.h"
#include "app/settings/KOVSettingView.h"
#include "app/settings/KOVTileSettingView.h"
#include "app/settings/KOVTransSelView.h"
#include "app/settings/KOVWaveSelView.h"
#include "foundation/UserDefaults.h"
#include "tuner/KOVTunerUtils.h"

void openSettingsFlow(plat::UIViewController& mainScreen, const std::string& page) {
  // A face is chosen as the segment control would store it.
  if (page == "presets" || page == "advanced") {
    // "advanced" stores 1 and "presets" 0, before the flow is built, so that whatever reads this
    // key from then on finds the new face. This overwrites the user's stored choice.
    plat::UserDefaults::standardUserDefaults().setInteger(page == "advanced" ? 1 : 0, kSettingSelectedSegmentIndexKey);
  }
  auto flow = std::make_shared<KOVSettingNavView>();
  flow->setModalPresentationStyle(plat::ModalPresentationStyle::FormSheet);
  mainScreen.presentViewController(flow, false);

  std::shared_ptr<plat::UIViewController> pushed;
  if (page == "wave") pushed = std::make_shared<KOVWaveSelView>();
  if (page == "tiles") pushed = std::make_shared<KOVTileSettingView>();
  if (page == "notation") pushed = std::make_shared<KOVNotationView>();
  if (page == "transposition") pushed = std::make_shared<KOVTransSelView>();
  if (page == "damping") pushed = std::make_shared<KOVDamperViewController>(KOVTunerUtils::sharedTunerUtils());
  // Empty, unknown and face names leave `pushed` null, so the flow stays on its root; "wave" puts
  // one page above it, without animation.
  if (pushed) flow->pushViewController(pushed, false);
}
