/*
 * Gives list pages their table, keeps their data source and passes taps on to rowSelected. A
 * derived page builds its rows and hands them to useDataSource, as KOVPresetsViewController does
 * in viewDidLoad.
 */
#include "app/settings/KOVSelectionPage.h"

#include "app/settings/KOVSettingsLook.h"
#include "ui/UINavigationController.h"

KOVSelectionPage::KOVSelectionPage(std::string nibName, std::string pageName, std::string title)
    : KOVZELLogViewController(std::move(nibName)), title_(std::move(title)) {
  setPageName(std::move(pageName));
}

void KOVSelectionPage::loadView() {
  table_ = std::make_shared<plat::UITableView>(plat::CGRect{}, plat::TableViewStyle::Grouped);
  table_->setDelegate(this);
  setView(KOVSettingsLook::makePageView([t = table_.get()](const plat::CGRect& b) { t->setFrame(b); }));
  view()->addSubview(table_);
  navigationItem().setTitle(title_);
}

bool KOVSelectionPage::shouldAutorotateToInterfaceOrientation(plat::InterfaceOrientation o) const {
  return KOVSettingsLook::portraitOnly(o);
}

plat::UITableView& KOVSelectionPage::table() {
  // Asking for the view makes it load, and loadView creates table_; without this an early call
  // would dereference a null pointer.
  view();
  return *table_;
}

void KOVSelectionPage::useDataSource(std::shared_ptr<KOVDataSource> dataSource) {
  // Stored first, because the table receives a bare pointer.
  dataSource_ = std::move(dataSource);
  table().setDataSource(dataSource_.get());
}

void KOVSelectionPage::didSelectRowAtIndexPath(plat::UITableView& t, const plat::IndexPath& path) {
  t.deselectRowAtIndexPath(path, true);
  rowSelected(path);
}
