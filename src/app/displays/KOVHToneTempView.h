#pragma once
// The landscape tone header that shows A4 (label 1000), the temperament's
// name (1001) and the transposition (1002), all 12 points. Main thread
// only.

#include "app/ViewController.h"
#include "ui/UIView.h"

class KOVHToneTempView : public plat::UIView, public KOVToneTempReceiver {
 public:
  // Builds its labels in code (140 x 76 points), then awakeFromNib.
  KOVHToneTempView();
  void awakeFromNib();
  // The result is not used: the header shows the settings in force.
  void updateInformationWithFreq(TuningRST result, float a4, const std::string& temperament,
                                 int32_t transposition) override;
};
