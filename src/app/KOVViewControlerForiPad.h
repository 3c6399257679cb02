#pragma once
// The tablet's container: shows the phone layout of the main screen at
// twice its size and, as the controller the rotations reach, hands them on
// to the main screen. Rotation follows the same orientation lock.

#include "services/KOVZELViewController.h"

class KOVViewControlerForiPad : public KOVZELViewController {
 public:
  KOVViewControlerForiPad() : KOVZELViewController("KOVViewControlerForiPad") {}

  bool shouldAutorotate() const override { return true; }
  bool shouldAutorotateToInterfaceOrientation(plat::InterfaceOrientation o) const;
  unsigned supportedInterfaceOrientations() const override;
  void willRotateToInterfaceOrientation(plat::InterfaceOrientation to, double duration) override;
};
