#pragma once
// The temperament page: every temperament of the table, grouped, the user's
// own group first (left out while it is empty, so that table section s then
// shows group s + `from`). A tap stores (group, row) as the chosen one. Edit
// mode lets the user delete own temperaments, open one in the editor, or
// add one; the list is rebuilt each time the page comes on screen, so the
// editor's changes show on return.
//
// Deleting an own temperament moves the stored choice with it: a choice
// in the user's group below the deleted row moves up by one, and a choice
// of the deleted row itself falls back to the first built-in temperament,
// so the tuner never silently reckons with a neighbour.

#include <cstdint>

#include "app/settings/KOVSelectionPage.h"
#include "graphics/Text.h"

class KOVTempSelView final : public KOVSelectionPage {
 public:
  KOVTempSelView();
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  // {"temperament_name": the chosen temperament's name}.
  plat::Value getLogEventDict() override;

  // Rebuilds the data source from the loaded table.
  void setDataSource();
  // Editing mode (Done and +) or browsing (Edit).
  void enterTo(bool editing);
  void edit() { enterTo(true); }
  void done() { enterTo(false); }
  // Opens the editor on a new temperament.
  void add();

  int32_t from() const { return from_; }

  plat::TableViewCellEditingStyle editingStyleForRowAtIndexPath(plat::UITableView&,
                                                                const plat::IndexPath& path) override;

 protected:
  void rowSelected(const plat::IndexPath& path) override;

 private:
  void deleteRow(plat::UITableView& table, plat::TableViewCellEditingStyle style, const plat::IndexPath& path);
  int32_t from_ = 0;
  plat::Font fontTempTable_;
};
