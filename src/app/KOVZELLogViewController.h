#pragma once
// The base of the application's pages: records a page view and an enter
// event each time the page is about to appear, and, when the page has a
// choice to report, a selected event as it disappears. Subclasses that
// override the appearance calls call these first.

#include <string>

#include "services/KOVZELViewController.h"
#include "foundation/Value.h"

class KOVZELLogViewController : public KOVZELViewController {
 public:
  using KOVZELViewController::KOVZELViewController;

  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // What the user chose on this page, as a dictionary; null when there is
  // nothing to report (the base).
  virtual plat::Value getLogEventDict() { return {}; }

  const std::string& pageName() const { return pageName_; }
  void setPageName(std::string name) { pageName_ = std::move(name); }

 private:
  std::string pageName_;
};
