#pragma once
// The presets page: every preset, with a check mark on each one equal to
// the current settings. A tap applies the preset at once (temperament,
// transposition, wave form, A4 and damping step; never the tile set, nor
// the detector's filters) and moves the check marks. It reports no choice
// when left.

#include "app/settings/KOVSelectionPage.h"

class KOVPresetsViewController final : public KOVSelectionPage {
 public:
  KOVPresetsViewController();
  void viewDidLoad() override;

  plat::UITableView& presetsTable() { return table(); }

 protected:
  void rowSelected(const plat::IndexPath& path) override;
};
