#pragma once
// The octave band: the strip of octaves, fed results and the mode. It
// marks the detected octave in quick mode and the tone octave in manual
// mode, and follows a tone octave chosen elsewhere. Main thread only.

#include <memory>

#include "tuner/TuningRST.h"
#include "ui/UIView.h"

class KOVBandOctLine;

class KOVBandOctView : public plat::UIView {
 public:
  // A band with its strip filling the frame.
  explicit KOVBandOctView(const plat::CGRect& frame);

  void setIsManualMode(bool manual);
  bool isManualMode() const { return isManualMode_; }
  void updateInformationWithFreq(TuningRST result);

  KOVBandOctLine* viewP() const { return viewP_.get(); }

 private:
  std::shared_ptr<KOVBandOctLine> viewP_;
  bool isManualMode_ = false;
};
