#pragma once
// The profile picture view the like screen places (the Plaza dialogs'
// profile picture view). The library includes nothing of the Plaza
// client: the start-up root installs a maker of the real view (setMaker);
// until then a plain view with a placeholder silhouette stands in. The
// like screen only sets its alpha. Main thread only.

#include <functional>
#include <memory>

#include "ui/UIView.h"

class KOVProfilePicture {
 public:
  using Maker = std::function<std::shared_ptr<plat::UIView>(const plat::CGRect& frame)>;

  // A new profile picture view: the installed maker's, else the placeholder.
  static std::shared_ptr<plat::UIView> make(const plat::CGRect& frame);
  // Installs the maker; an empty one puts the placeholder back.
  static void setMaker(Maker maker);
};
