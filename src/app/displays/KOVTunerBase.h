#pragma once
// The base view of the tone-mode views, fed the bare note result by the
// display loop; the base ignores it.

#include "tuner/TuningRST.h"
#include "ui/UIView.h"

class KOVTunerBase : public plat::UIView {
 public:
  explicit KOVTunerBase(const plat::CGRect& frame = {}) : plat::UIView(frame) {}
  virtual void updateInformationWithFreq(TuningRST result) { (void)result; }
};
