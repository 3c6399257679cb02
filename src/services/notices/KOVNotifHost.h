#pragma once
// What the notices need of the program around them: the root view
// controller, the pad's scaling of phone-sized views and the device's
// orientation. The start-up root installs a host for its window.

#include <memory>

#include "ui/UIViewController.h"

namespace plat {
class UIWindow;
}

class KOVNotifHost {
 public:
  virtual ~KOVNotifHost() = default;
  // The controller whose view a notice covers; null when there is none.
  virtual plat::UIViewController* rootViewController() = 0;
  // Shows a phone-sized view at twice its size, as on a pad.
  virtual void loadForIPad(plat::UIView& view) = 0;
  // Asks the interface to turn to the orientation, as far as the root
  // controller allows.
  virtual void forceOrientation(plat::InterfaceOrientation orientation) = 0;
  // Whether the device reports its turns while a notice is not up.
  virtual void setGeneratesOrientationNotifications(bool on) = 0;
};

// The host of one window (not owned).
class KOVWindowNotifHost : public KOVNotifHost {
 public:
  explicit KOVWindowNotifHost(std::weak_ptr<plat::UIWindow> window) : window_(std::move(window)) {}

  plat::UIViewController* rootViewController() override;
  void loadForIPad(plat::UIView& view) override;
  void forceOrientation(plat::InterfaceOrientation orientation) override;
  void setGeneratesOrientationNotifications(bool on) override { orientationNotifications_ = on; }
  bool generatesOrientationNotifications() const { return orientationNotifications_; }

 private:
  std::weak_ptr<plat::UIWindow> window_;
  bool orientationNotifications_ = true;
};
