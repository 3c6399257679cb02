#include "app/KOVViewControlerForiPad.h"

#include "app/PListUtils.h"
#include "app/ViewController.h"

bool KOVViewControlerForiPad::shouldAutorotateToInterfaceOrientation(plat::InterfaceOrientation o) const {
  return ViewController::autorotatesForLock(PListUtils::userLockedOri(), o);
}

unsigned KOVViewControlerForiPad::supportedInterfaceOrientations() const {
  return ViewController::supportedOrientationsForLock(PListUtils::userLockedOri());
}

void KOVViewControlerForiPad::willRotateToInterfaceOrientation(plat::InterfaceOrientation to, double duration) {
  KOVZELViewController::willRotateToInterfaceOrientation(to, duration);
  if (ViewController* screen = ViewController::sharedViewController()) screen->orientationChanged(to);
}
