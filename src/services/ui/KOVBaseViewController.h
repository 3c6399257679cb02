#pragma once
// A plain view controller that stops observing the default notification
// centre when it goes, so that no registration outlives it.

#include <string>

#include "ui/UIViewController.h"

class KOVBaseViewController : public plat::UIViewController {
 public:
  using plat::UIViewController::UIViewController;
  ~KOVBaseViewController() override;
};
