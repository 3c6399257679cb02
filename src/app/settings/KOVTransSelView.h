#pragma once
// The transposition page: one row per transposition from -6 to +6
// semitones (row r is r - 6), titled with the note name it reads as, the
// chosen one checked. A tap stores the row's transposition (also when it is
// already the chosen one).

#include "app/settings/KOVSelectionPage.h"

class KOVTransSelView final : public KOVSelectionPage {
 public:
  KOVTransSelView();
  void viewDidLoad() override;
  // {"trans": the chosen transposition}.
  plat::Value getLogEventDict() override;

 protected:
  void rowSelected(const plat::IndexPath& path) override;
};
