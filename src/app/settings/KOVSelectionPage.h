#pragma once
// The base of the settings flow's list pages: a page (logging its views
// through the page base) whose view is one table filling it, filled by a
// KOVDataSource the page builds. A tap deselects the row and hands it to
// rowSelected. Pushed pages accept portrait only when asked about one
// orientation; the flow's container rules the flow.

#include <memory>
#include <string>

#include "app/KOVZELLogViewController.h"
#include "app/settings/KOVDataSource.h"
#include "ui/UITableView.h"

class KOVSelectionPage : public KOVZELLogViewController, public plat::UITableViewDelegate {
 public:
  // `nibName` names the layout the page builds in code.
  KOVSelectionPage(std::string nibName, std::string pageName, std::string title);

  void loadView() override;
  bool shouldAutorotateToInterfaceOrientation(plat::InterfaceOrientation o) const;

  plat::UITableView& table();
  KOVDataSource* dataSource() const { return dataSource_.get(); }
  // The same, shared: a caller that replaces the data source from inside
  // one of its calls keeps the old one alive until the call returns.
  std::shared_ptr<KOVDataSource> sharedDataSource() const { return dataSource_; }

  void didSelectRowAtIndexPath(plat::UITableView& table, const plat::IndexPath& path) override;

 protected:
  // Makes the data source the table's (the page keeps it: tables do not own
  // their data sources).
  void useDataSource(std::shared_ptr<KOVDataSource> dataSource);
  virtual void rowSelected(const plat::IndexPath& path) = 0;

 private:
  std::string title_;
  std::shared_ptr<plat::UITableView> table_;
  std::shared_ptr<KOVDataSource> dataSource_;
};
