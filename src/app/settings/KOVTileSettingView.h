#pragma once
// The tile-set page: the tile sets in their groups, each row with a
// preview and a description, the chosen set checked. A tap stores the set
// (also when it is already the chosen one). The list is reloaded each time
// the page comes on screen.

#include "app/settings/KOVSelectionPage.h"

class KOVTileSettingView final : public KOVSelectionPage {
 public:
  KOVTileSettingView();
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  // {"tile_name": the chosen tile set's name}.
  plat::Value getLogEventDict() override;
  double heightForRowAtIndexPath(plat::UITableView&, const plat::IndexPath&) override;

 protected:
  void rowSelected(const plat::IndexPath& path) override;
};
