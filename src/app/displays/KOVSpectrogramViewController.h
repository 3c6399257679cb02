#pragma once
// The spectrogram tile: the recent history of the tuner's power spectrum as
// an image scrolling down one row per result handed in (the result itself
// is not used), over the chosen frequency axis, with a strip showing the
// colour scale. Locked, it adds no rows. Main thread only.

#include "app/displays/KOVSpectrumTileController.h"

class KOVDimensionView;
class KOVSptgDrawerView;

class KOVSpectrogramViewController final : public KOVSpectrumTileController {
 public:
  KOVSpectrogramViewController();

  // Builds the portrait layout (320 x 200 points), or the landscape one
  // (480 x 260) when isHorizontaled is set before the view loads.
  void loadView() override;

  // False while locked; otherwise draws one row and answers true.
  bool updateInformationWithFreq(TuningRST result, float a4, const std::string& temperament,
                                 int32_t transposition) override;
  void updateInformationA4(float, const std::string&, const std::string&) override {}

  KOVSptgDrawerView* viewWD() const;
  KOVDimensionView* dimensionView() const { return dimension_; }

 private:
  KOVDimensionView* dimension_ = nullptr;
};
