#pragma once
// The settings flow's navigation container: it shows the settings screen as
// its root page, and every page of the flow is pushed onto it. Its
// orientations follow the user's lock ("slOrientation"): 2 portrait, 1
// landscape, anything else all four.

#include <memory>

#include "ui/UINavigationController.h"

class KOVSettingView;

class KOVSettingNavView final : public plat::UINavigationController {
 public:
  KOVSettingNavView();

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  unsigned supportedInterfaceOrientations() const override;
  bool shouldAutorotate() const override { return true; }
  // Lock 2 admits both portrait orientations here.
  bool shouldAutorotateToInterfaceOrientation(plat::InterfaceOrientation o) const;

  KOVSettingView& settingView();

 private:
  std::shared_ptr<KOVSettingView> root_;
};
