#pragma once
// The needle tile: the note tile with a marker that slides along a scale to
// the cents, hidden beyond the scale's ends. The labels carry bare numbers;
// the units stand beside them in the layout. Main thread only.

#include <memory>

#include "app/displays/KOVNoteViewController.h"

namespace plat {
class UIImageView;
}

class KOVTuningViewController : public KOVNoteViewController {
 public:
  // The scale's half width in cents and the marker's offset to the
  // position, portrait and landscape.
  static constexpr float kRange = 30, kRangeH = 48;
  static constexpr double kOffset = 8, kOffsetH = 133;

  KOVTuningViewController() : KOVNoteViewController("KOVTuningViewController") {}

  // Builds the layout in code: 320 x 200 points, or 568 x 220 when the
  // tile was made for the landscape screen (isHorizontaled set first).
  void loadView() override;
  void viewDidLoad() override;

  bool updateInformationWithFreq(TuningRST result, float a4, const std::string& temperament,
                                 int32_t transposition) override;
  void updateInformationA4(float a4, const std::string& temperament, const std::string& transposition) override;
  void updateFreq(const TuningRST& result) override;
  // The units go with their numbers.
  void showReadings(bool freq, bool cent) override;
  void setLabelColor(const plat::Color& color, double alphaLarger, double alphaSmaller) override;
  void setViewAlpha(double alpha) override;
  void setViewAlphaDelay(double alpha) override;

  const std::shared_ptr<plat::UIImageView>& imgTick() const { return imgTick_; }
  // The unit labels beside the cents and the frequency.
  plat::UILabel* lblCentUnit() const { return lblCentUnit_; }
  plat::UILabel* lblFreqUnit() const { return lblFreqUnit_; }

 private:
  std::shared_ptr<plat::UIImageView> imgTick_;
  plat::UILabel* lblCentUnit_ = nullptr;
  plat::UILabel* lblFreqUnit_ = nullptr;
};
