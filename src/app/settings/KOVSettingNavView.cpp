/*
 * Hosts the settings flow: it creates the settings page when its own view loads, pushes it as the
 * root, and answers orientation questions from the stored lock.
 */
#include "app/settings/KOVSettingNavView.h"

#include "analytics/zephra/Zephra.h"
#include "app/PListUtils.h"
#include "app/settings/KOVSettingView.h"

KOVSettingNavView::KOVSettingNavView() : plat::UINavigationController("KOVSettingNavView") {}

void KOVSettingNavView::viewDidLoad() {
  plat::UINavigationController::viewDidLoad();
  // The root page sets the default style as it loads, which wins.
  navigationBar().setBarStyle(plat::BarStyle::Black);
  root_ = std::make_shared<KOVSettingView>();
  pushViewController(root_, false);
}

void KOVSettingNavView::viewDidAppear(bool animated) {
  plat::UINavigationController::viewDidAppear(animated);
  Zephra::logAllPageViews(*this);
}

KOVSettingView& KOVSettingNavView::settingView() {
  // Loading the view runs viewDidLoad, which creates root_; the reference below would otherwise
  // come from a null pointer.
  view();
  return *root_;
}

unsigned KOVSettingNavView::supportedInterfaceOrientations() const { return PListUtils::lockedOrientationMask(); }

bool KOVSettingNavView::shouldAutorotateToInterfaceOrientation(plat::InterfaceOrientation o) const {
  return PListUtils::lockAdmits(o);
}
