#pragma once
// The wave-form page: the reference tone's wave forms, the chosen one
// checked; a tap stores the row as the wave form (also when it is already
// the chosen one).

#include "app/settings/KOVSelectionPage.h"

class KOVWaveSelView final : public KOVSelectionPage {
 public:
  KOVWaveSelView();
  void viewDidLoad() override;
  // {"wave_name": the chosen wave form's name; empty when it names none}.
  plat::Value getLogEventDict() override;

 protected:
  void rowSelected(const plat::IndexPath& path) override;
};
