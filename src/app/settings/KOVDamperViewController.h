#pragma once
// The needle-damping page: a three-way choice (low, median, high) with an
// explanation. A change sets the pitch detector's filter lengths at once,
// then stores the step. It reports no choice when left.

#include <memory>

#include "app/KOVZELLogViewController.h"
#include "ui/UILabel.h"
#include "ui/UISegmentedControl.h"
#include "ui/UITextView.h"

class KOVTunerUtils;

class KOVDamperViewController final : public KOVZELLogViewController {
 public:
  // The tuner whose filters the page sets; not owned, must outlive the page.
  explicit KOVDamperViewController(KOVTunerUtils& tuner);

  // The filter factor of a step: 0.3, 0.5, 1.0; 0.5 for any other index.
  static float filterFactor(int64_t segment);

  void loadView() override;
  void viewWillAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(plat::InterfaceOrientation o) const;
  // The segment control's action.
  void selectDamper(plat::UISegmentedControl& sender);

  plat::UISegmentedControl& sg() { return view(), *sg_; }
  plat::UILabel& lblTitle() { return view(), *lblTitle_; }
  plat::UITextView& textfield() { return view(), *textfield_; }

 private:
  KOVTunerUtils& tuner_;
  std::shared_ptr<plat::UISegmentedControl> sg_;
  std::shared_ptr<plat::UILabel> lblTitle_;
  std::shared_ptr<plat::UITextView> textfield_;
};
