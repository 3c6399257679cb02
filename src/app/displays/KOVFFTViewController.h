#pragma once
// The FFT tile: the tuner's power spectrum as one curve over the chosen
// frequency axis, with the detected note marked by a label that follows
// the curve. Each result the display loop hands in draws one frame unless
// the tile is locked. Main thread only.

#include "app/displays/KOVSpectrumTileController.h"

class KOVWaveDrawerView;
class KOVWaveLabelView;

class KOVFFTViewController final : public KOVSpectrumTileController {
 public:
  KOVFFTViewController();

  // Builds the portrait layout (320 x 200 points), or the landscape one
  // (480 x 260) when isHorizontaled is set before the view loads.
  void loadView() override;
  void viewDidLoad() override;

  // Unless locked, hands the result to the drawer and draws; always true.
  bool updateInformationWithFreq(TuningRST result, float a4, const std::string& temperament,
                                 int32_t transposition) override;
  // The tile shows no A4, temperament or transposition.
  void updateInformationA4(float, const std::string&, const std::string&) override {}

  KOVWaveDrawerView* viewWD() const;
  KOVWaveLabelView* wlView() const { return wlView_; }

 private:
  // The label beside the curve draws them or not.
  void showReadings(bool freq, bool cent) override;

  KOVWaveLabelView* wlView_ = nullptr;
};
