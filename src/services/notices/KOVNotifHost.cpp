/*
 * Serves one window through a weak pointer, so that once the window is gone there is no root
 * controller and a turn request does nothing.
 */
#include "services/notices/KOVNotifHost.h"

#include "ui/UIWindow.h"

namespace {

// Goes down the whole tree, since setting the factor on one view is not relied on to reach its
// subviews.
void scaleTree(plat::UIView& view, double scale) {
  view.setContentScaleFactor(scale);
  for (const auto& subview : view.subviews()) scaleTree(*subview, scale);
}

}  // namespace

plat::UIViewController* KOVWindowNotifHost::rootViewController() {
  auto window = window_.lock();
  return window ? window->rootViewController() : nullptr;
}

void KOVWindowNotifHost::loadForIPad(plat::UIView& view) { scaleTree(view, 2.0); }

void KOVWindowNotifHost::forceOrientation(plat::InterfaceOrientation orientation) {
  if (auto window = window_.lock()) window->setDeviceOrientation(orientation);
}
