#pragma once
// What turns a web URL into an app link.

#include <string>

#include "plaza/app_links/FTTask.h"

class FTAppLinkResolving {
 public:
  virtual ~FTAppLinkResolving() = default;
  // A task whose result is the FTAppLink for the URL.
  virtual FTTaskPtr appLinkFromURLInBackground(const std::string& url) = 0;
};
