#pragma once
// The services library's view-controller base: the page and tile
// controllers derive from it; it adds nothing of its own.

#include <string>

#include "ui/UIViewController.h"

class KOVZELViewController : public plat::UIViewController {
 public:
  using plat::UIViewController::UIViewController;
};
