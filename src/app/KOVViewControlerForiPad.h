#pragma once
// The tablet's container: shows the phone layout of the main screen at
// twice its size and, as the controller the rotations reach, hands them on
// to the main screen. Rotation follows the same orientation lock.

#include <memory>

#include "services/KOVZELViewController.h"

class ViewController;

class KOVViewControlerForiPad : public KOVZELViewController {
 public:
  KOVViewControlerForiPad() : KOVZELViewController("KOVViewControlerForiPad") {}

  // The container of a 768 x 1024 tablet screen: the main screen's view
  // (384 x 512 points) at twice its size, filling it; the container is the
  // window's root controller in its place.
  static std::shared_ptr<KOVViewControlerForiPad> containing(const std::shared_ptr<ViewController>& screen);

  bool shouldAutorotate() const override { return true; }
  bool shouldAutorotateToInterfaceOrientation(plat::InterfaceOrientation o) const;
  unsigned supportedInterfaceOrientations() const override;
  void willRotateToInterfaceOrientation(plat::InterfaceOrientation to, double duration) override;
  // The main screen's view turns with the container: 512 x 384 points in
  // landscape, still at twice its size and centred.
  void didRotateFromInterfaceOrientation(plat::InterfaceOrientation from) override;

 private:
  std::shared_ptr<ViewController> screen_;
};
