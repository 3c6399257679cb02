#pragma once
// The first analytics client's entry points that the screens call. Usage
// reporting is off until the client's sessions exist, so page views are not
// counted yet.

namespace plat {
class UINavigationController;
}

class Zephra {
 public:
  // Counts every page the controller shows as a page view while usage
  // reporting is on; otherwise only says so in the log.
  static void logAllPageViews(plat::UINavigationController& controller);
};
