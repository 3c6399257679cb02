#pragma once
// The landscape tone header that shows the reference tone's frequency.
// Its labels are found by tag: 1000 the frequency (24 points), 1001 the
// unit (17), 1002 the caption (10). Main thread only.

#include "app/ViewController.h"
#include "ui/UIView.h"

class KOVHToneFreqView : public plat::UIView, public KOVToneFreqReceiver {
 public:
  // Builds its labels in code (140 x 76 points), then awakeFromNib.
  KOVHToneFreqView();
  // Sets the fonts of the tagged labels.
  void awakeFromNib();
  // Label 1000: the frequency in Hz with one decimal.
  void updateInformationWithFreq(float toneFrequency) override;
};
