/*
 * Brackets each appearance of a page with a begin and an end record, both under pageName_, so the
 * name must be set before the page appears and stay unchanged until it disappears.
 */
#include "app/KOVZELLogViewController.h"

#include "services/KOVAnalyze.h"

void KOVZELLogViewController::viewWillAppear(bool animated) {
  KOVZELViewController::viewWillAppear(animated);
  KOVAnalyze::beginLogPageView(pageName_);
  KOVAnalyze::logEvent(pageName_ + "_Enter");
}

void KOVZELLogViewController::viewWillDisappear(bool animated) {
  KOVZELViewController::viewWillDisappear(animated);
  KOVAnalyze::endLogPageView(pageName_);
  plat::Value choice = getLogEventDict();
  if (!choice.isNull()) KOVAnalyze::logEvent(pageName_ + "_Selected", choice);
}
