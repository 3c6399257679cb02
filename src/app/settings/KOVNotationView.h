#pragma once
// The notation page: the notations in their groups, each with its twelve
// note names, the chosen one checked. A tap on another notation stores it
// and posts kNoteStateChanged once, so the displays relabel their notes; a
// tap on the chosen one changes nothing.

#include "app/settings/KOVSelectionPage.h"

class KOVNotationView final : public KOVSelectionPage {
 public:
  KOVNotationView();
  void viewDidLoad() override;
  // {"notation_name": the chosen notation's name}.
  plat::Value getLogEventDict() override;

 protected:
  void rowSelected(const plat::IndexPath& path) override;
};
