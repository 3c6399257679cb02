#pragma once
// The strobe tile: the note tile with a pattern that drifts 20 points per
// second per cent, right when sharp and left when flat, seen through the
// windows of a slotted mask. The pattern keeps its last speed between
// shown results and fades a second after the signal turns unsteady. Main
// thread only.

#include <memory>

#include "app/displays/KOVNoteViewController.h"

class KOVStrobeBackgroundView;
class KOVStrobeForgroundView;
class KOVStrobeMiddleView;

class KOVStrobeViewController : public KOVNoteViewController {
 public:
  KOVStrobeViewController() : KOVNoteViewController("KOVStrobeViewController") {}

  // Builds the portrait layout in code: 320 x 200 points.
  void loadView() override;
  // Then the device's frames and the pattern over the slotted background.
  void viewDidLoad() override;

  bool updateInformationWithFreq(TuningRST result, float a4, const std::string& temperament,
                                 int32_t transposition) override;
  void setLabelColor(const plat::Color& color, double alphaLarger, double alphaSmaller) override;
  void setViewAlpha(double alpha) override;
  void setViewAlphaDelay(double alpha) override;

  KOVStrobeMiddleView* mView() const { return mView_.get(); }
  plat::UIView* viewBG() const { return viewBG_; }
  KOVStrobeBackgroundView* viewStrobe() const { return viewStrobe_; }
  KOVStrobeForgroundView* viewMask() const { return viewMask_; }

 private:
  std::shared_ptr<KOVStrobeMiddleView> mView_;
  plat::UIView* viewBG_ = nullptr;
  KOVStrobeBackgroundView* viewStrobe_ = nullptr;
  KOVStrobeForgroundView* viewMask_ = nullptr;
};
