/*
 * Hosts the main screen's view inside a larger view and scales it by a transform, so the main
 * screen keeps laying itself out in its own smaller coordinates. Rotation arrives here in two
 * steps: the new orientation is announced before the turn, and the hosted view is resized and
 * recentred after it. Both orientation queries defer to the lock kept by PListUtils.
 */
#include "app/KOVViewControlerForiPad.h"

#include "app/PListUtils.h"
#include "app/ViewController.h"
#include "ui/UIView.h"

std::shared_ptr<KOVViewControlerForiPad> KOVViewControlerForiPad::containing(
    const std::shared_ptr<ViewController>& screen) {
  auto container = std::make_shared<KOVViewControlerForiPad>();
  container->screen_ = screen;
  container->view()->setFrame({0, 0, 768, 1024});
  const auto& v = screen->view();
  // Size and position are set through bounds and centre, as a frame is not meaningful under a
  // scaling transform. 384 x 512 doubled gives 768 x 1024, centred at (384, 512).
  v->setBounds({0, 0, 384, 512});
  v->setCenter({384, 512});
  v->setTransform(plat::CGAffineTransform::makeScale(2.0, 2.0));
  container->view()->insertSubview(v, 0);
  return container;
}

void KOVViewControlerForiPad::didRotateFromInterfaceOrientation(plat::InterfaceOrientation from) {
  KOVZELViewController::didRotateFromInterfaceOrientation(from);
  if (!screen_) return;
  const plat::CGRect area = view()->bounds();
  const bool landscape = area.width() > area.height();
  const auto& v = screen_->view();
  v->setBounds({0, 0, landscape ? 512.0 : 384.0, landscape ? 384.0 : 512.0});
  v->setCenter({area.width() / 2, area.height() / 2});
  // Passed on last, so the main screen sees its new bounds.
  screen_->didRotateFromInterfaceOrientation(from);
}

bool KOVViewControlerForiPad::shouldAutorotateToInterfaceOrientation(plat::InterfaceOrientation o) const {
  return PListUtils::lockAdmits(o);
}

unsigned KOVViewControlerForiPad::supportedInterfaceOrientations() const {
  return PListUtils::lockedOrientationMask();
}

void KOVViewControlerForiPad::willRotateToInterfaceOrientation(plat::InterfaceOrientation to, double duration) {
  KOVZELViewController::willRotateToInterfaceOrientation(to, duration);
  if (ViewController* screen = ViewController::sharedViewController()) screen->orientationChanged(to);
}
