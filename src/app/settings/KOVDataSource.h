#pragma once
// The data source of the settings tables: sections of row objects and a
// block that turns one row object into its cell. The page decides what a
// row object is (a table value, a preset) and how its cell looks; this only
// answers the table's questions. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/settings/KOVDataSourceSectionItem.h"
#include "foundation/Value.h"
#include "ui/UITableView.h"

class KOVDataSource : public plat::UITableViewDataSource {
 public:
  using Sections = std::vector<std::shared_ptr<KOVDataSourceSectionItem>>;
  // Makes the cell for one row; it dequeues or creates the cell itself.
  using ConfigCell = std::function<std::shared_ptr<plat::UITableViewCell>(plat::UITableView&, const std::any& item,
                                                                           const plat::IndexPath&)>;
  // Called when the table commits an edit; the block changes the rows.
  using DeleteCell = std::function<void(plat::UITableView&, plat::TableViewCellEditingStyle, const plat::IndexPath&)>;

  // One section per title, with the row list of the same index (shared, not
  // copied); a title without a row list gets no rows.
  static Sections getSections(const std::vector<std::optional<std::string>>& titles,
                              const std::vector<KOVDataSourceRows>& items);
  // The same from table values: an array of titles (strings; anything else
  // counts as no title) and an array of row arrays.
  static Sections getSections(const plat::Value& titles, const plat::Value& groups);
  // The entries of a table array as rows of values.
  static KOVDataSourceRows rowsOf(const plat::Value& array);

  KOVDataSource(Sections sections, ConfigCell configCell);

  const Sections& sections() const { return sections_; }
  // The list itself: a page may append sections after creation.
  Sections& sections() { return sections_; }
  void setSections(Sections sections) { sections_ = std::move(sections); }
  const ConfigCell& configCell() const { return configCell_; }
  void setConfigCell(ConfigCell block) { configCell_ = std::move(block); }
  const DeleteCell& deleteCell() const { return deleteCell_; }
  void setDeleteCell(DeleteCell block) { deleteCell_ = std::move(block); }

  // Null outside the sections.
  KOVDataSourceSectionItem* sectionItemAtSection(int64_t section) const;
  // Null outside the sections or the section's rows.
  const std::any* itemAtIndexPath(const plat::IndexPath& path) const;

  int64_t numberOfSectionsInTableView(plat::UITableView&) override { return int64_t(sections_.size()); }
  int64_t numberOfRowsInSection(plat::UITableView& table, int64_t section) override;
  std::shared_ptr<plat::UITableViewCell> cellForRowAtIndexPath(plat::UITableView& table,
                                                               const plat::IndexPath& path) override;
  std::string titleForHeaderInSection(plat::UITableView& table, int64_t section) override;
  bool canEditRowAtIndexPath(plat::UITableView&, const plat::IndexPath&) override { return false; }
  void commitEditingStyle(plat::UITableView& table, plat::TableViewCellEditingStyle style,
                          const plat::IndexPath& path) override;

 private:
  Sections sections_;
  ConfigCell configCell_;
  DeleteCell deleteCell_;
};

// The temperament table's data source: only the user's own group, shown as
// section 0 while `from` is 0, may lose rows.
class KOVDataSourceTemp : public KOVDataSource {
 public:
  using KOVDataSource::KOVDataSource;
  // 0 when section 0 is the user's group, 1 when that group is left out.
  int32_t from() const { return from_; }
  void setFrom(int32_t from) { from_ = from; }
  bool canEditRowAtIndexPath(plat::UITableView&, const plat::IndexPath& path) override {
    return from_ == 0 && path.section == 0;
  }

 private:
  int32_t from_ = 0;
};
