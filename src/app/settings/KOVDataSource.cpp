/*
 * Pairs titles with row lists by index and answers the table's questions from the resulting
 * sections. Lookups share one chain: itemAtIndexPath goes through sectionItemAtSection, and a null
 * from either becomes no rows, no cell or an empty title. The row objects stay opaque here; only
 * the configCell block needs to know their type.
 */
#include "app/settings/KOVDataSource.h"

KOVDataSource::Sections KOVDataSource::getSections(const std::vector<std::optional<std::string>>& titles,
                                                   const std::vector<KOVDataSourceRows>& items) {
  Sections out;
  out.reserve(titles.size());
  for (size_t i = 0; i < titles.size(); ++i) {
    // The titles set the count: with three titles and two row lists the third section is empty,
    // while surplus row lists are dropped.
    auto section = std::make_shared<KOVDataSourceSectionItem>(i < items.size() ? items[i] : nullptr);
    section->setTitle(titles[i]);
    out.push_back(std::move(section));
  }
  return out;
}

KOVDataSource::Sections KOVDataSource::getSections(const plat::Value& titles, const plat::Value& groups) {
  std::vector<std::optional<std::string>> t;
  for (const plat::Value& v : titles.arrayValue()) {
    // An entry that is no string still takes its place, or later titles would slip onto the wrong
    // groups.
    t.push_back(v.isString() ? std::optional<std::string>(v.stringValue()) : std::nullopt);
  }
  std::vector<KOVDataSourceRows> rows;
  for (const plat::Value& g : groups.arrayValue()) rows.push_back(rowsOf(g));
  return getSections(t, rows);
}

KOVDataSourceRows KOVDataSource::rowsOf(const plat::Value& array) {
  auto rows = std::make_shared<std::vector<std::any>>();
  // Each entry is boxed as a plat::Value, the type a cell block must name in its any_cast.
  for (const plat::Value& v : array.arrayValue()) rows->push_back(v);
  return rows;
}

KOVDataSource::KOVDataSource(Sections sections, ConfigCell configCell)
    : sections_(std::move(sections)), configCell_(std::move(configCell)) {}

KOVDataSourceSectionItem* KOVDataSource::sectionItemAtSection(int64_t section) const {
  if (section < 0 || section >= int64_t(sections_.size())) return nullptr;
  return sections_[size_t(section)].get();
}

// The pointer leads into the shared row list, so it must not be kept across a change to those
// rows.
const std::any* KOVDataSource::itemAtIndexPath(const plat::IndexPath& path) const {
  KOVDataSourceSectionItem* section = sectionItemAtSection(path.section);
  if (!section || path.row < 0 || path.row >= int64_t(section->items()->size())) return nullptr;
  return &(*section->items())[size_t(path.row)];
}

int64_t KOVDataSource::numberOfRowsInSection(plat::UITableView&, int64_t section) {
  KOVDataSourceSectionItem* item = sectionItemAtSection(section);
  return item ? int64_t(item->items()->size()) : 0;
}

std::shared_ptr<plat::UITableViewCell> KOVDataSource::cellForRowAtIndexPath(plat::UITableView& table,
                                                                            const plat::IndexPath& path) {
  const std::any* item = itemAtIndexPath(path);
  // Calling an empty std::function would throw, hence the test for a missing block.
  if (!item || !configCell_) return nullptr;
  return configCell_(table, *item, path);
}

std::string KOVDataSource::titleForHeaderInSection(plat::UITableView&, int64_t section) {
  KOVDataSourceSectionItem* item = sectionItemAtSection(section);
  return item && item->title() ? *item->title() : std::string();
}

void KOVDataSource::commitEditingStyle(plat::UITableView& table, plat::TableViewCellEditingStyle style,
                                       const plat::IndexPath& path) {
  if (deleteCell_) deleteCell_(table, style, path);
}
