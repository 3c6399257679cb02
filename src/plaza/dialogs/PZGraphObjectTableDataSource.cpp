/*
 * Turns a growing list of graph objects into table sections and cells. Pages are added to data_,
 * and update() filters, groups and sorts them into indexKeys_ and indexMap_, from which the
 * table's questions are answered; a new page therefore needs update() and then a table reload to
 * be seen. Without collation the sections are the keys in use, with it they are the collation's
 * whole title list, so some may be empty. Showing the spinning row asks for the next page, and
 * pending_ holds the picture downloads that have not answered yet.
 */
#include "plaza/dialogs/PZGraphObjectTableDataSource.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "foundation/Collation.h"
#include "foundation/TextEncoding.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZURLConnection.h"
#include "plaza/core/PZUtility.h"
#include "plaza/dialogs/PZGraphObjectTableCell.h"

namespace {

// Showing headers and the index bar takes more rows than this.
constexpr size_t kMaxItemsWithoutSections = 5;

// None for a null item and for a value that is not a text, such as a number, a nested object or an
// array; callers treat that like a missing field.
std::optional<std::string> stringField(const PZGraphObject::Ptr& item, const std::string& key) {
  if (!item) return std::nullopt;
  PZGraphValue value = item->objectForKey(key);
  if (value.isGraphObject() || value.isGraphObjectArray() || !value.value().isString()) return std::nullopt;
  return value.value().stringValue();
}

// Compares byte by byte. The unsigned parameters matter, since std::tolower is undefined for
// negative values other than EOF.
bool lessCaseInsensitive(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) < std::tolower(y);
  });
}

}  // namespace

PZGraphObjectTableDataSource::PZGraphObjectTableDataSource() = default;

PZGraphObjectTableDataSource::~PZGraphObjectTableDataSource() {
  // Handlers hold the data source weakly, so it can go while downloads run. By now their weak
  // pointer no longer locks, and a cancelled handler returns before it touches any member.
  if (!pending_.empty()) {
    PZLogger::singleShotLogEntry(PZLoggingBehaviorDeveloperErrors,
                                 "PZGraphObjectTableDataSource pending connection did not retain self");
    cancelPendingRequests();
  }
}

void PZGraphObjectTableDataSource::setUseCollation(bool useCollation) {
  if (useCollation == useCollation_) return;
  useCollation_ = useCollation;
  // The sections change at once while indexMap_ still has the keys of the former mode, so update()
  // must run before the table asks again.
  collation_ = useCollation ? plat::IndexedCollation::current() : nullptr;
}

// An empty page differs from none: it leaves more objects expected and only makes sure that data_
// is set.
void PZGraphObjectTableDataSource::appendGraphObjects(const std::optional<Items>& objects) {
  if (!objects) {
    expectingMoreGraphObjects_ = false;
    return;
  }
  if (!data_) data_.emplace();
  data_->insert(data_->end(), objects->begin(), objects->end());
}

// Leaves the index alone, so the rows of the former list stay on show until update();
// clearGraphObjects drops them as well.
void PZGraphObjectTableDataSource::prepareForNewRequest() {
  data_.reset();
  expectingMoreGraphObjects_ = true;
}

void PZGraphObjectTableDataSource::clearGraphObjects() {
  indexKeys_.clear();
  indexMap_.clear();
  prepareForNewRequest();
}

// Builds the new index in local variables and stores it at the end, so a delegate asked by the
// filter still sees the old one. Grouping "bob", "Ann" and "Bill" by their name gives the keys B,
// A, then sorted A, B; sorting by name puts Bill before bob inside B.
void PZGraphObjectTableDataSource::update() {
  std::vector<std::string> keys;
  std::map<std::string, Items> map;
  size_t shown = 0;
  if (data_) {
    for (const PZGraphObject::Ptr& item : *data_) {
      if (!filterIncludesItem(item)) continue;
      std::string key = indexKeyOfItem(item);
      auto [it, added] = map.try_emplace(key);
      // Each key is noted once, when its first item arrives; items that the filter hides make no
      // section.
      if (added) keys.push_back(key);
      it->second.push_back(item);
      ++shown;
    }
  }
  if (!sortDescriptors_.empty()) {
    auto compare = plat::localizedCaseInsensitiveComparator();
    for (auto& [key, items] : map) {
      // Each item's texts are read once, not at every comparison.
      std::vector<std::pair<std::vector<std::optional<std::string>>, PZGraphObject::Ptr>> keyed;
      keyed.reserve(items.size());
      for (const auto& item : items) {
        std::vector<std::optional<std::string>> texts;
        for (const auto& d : sortDescriptors_) texts.push_back(stringField(item, d.key));
        keyed.emplace_back(std::move(texts), item);
      }
      // The descriptors are tried in turn until one tells the two items apart; the stable sort
      // keeps full ties in arrival order.
      std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        for (size_t i = 0; i < sortDescriptors_.size(); ++i) {
          const auto& x = a.first[i];
          const auto& y = b.first[i];
          // A missing text ranks below any text. The negation on the next line covers this case
          // too, so a descending key puts items without the text last.
          int r = !x && !y ? 0 : !x ? -1 : !y ? 1 : compare(*x, *y);
          if (!sortDescriptors_[i].ascending) r = -r;
          if (r) return r < 0;
        }
        return false;
      });
      for (size_t i = 0; i < items.size(); ++i) items[i] = std::move(keyed[i].second);
    }
  }
  // With collation the section order comes from the collation's titles, so the keys can stay
  // unsorted.
  if (!useCollation_) {
    auto compare = plat::localizedCaseInsensitiveComparator();
    std::stable_sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
      return compare(a, b) < 0;
    });
  }
  // Five rows shown give no headers, six do; hidden items do not count.
  showSections_ = shown > kMaxItemsWithoutSections;
  indexKeys_ = std::move(keys);
  indexMap_ = std::move(map);
}

void PZGraphObjectTableDataSource::bindTableView(plat::UITableView& tableView) {
  tableView.setDataSource(this);
  tableView.setRowHeight(PZGraphObjectTableCell::rowHeight());
}

void PZGraphObjectTableDataSource::cancelPendingRequests() {
  // Cancelling answers the handler, which takes the connection out.
  std::set<std::shared_ptr<PZURLConnection>> pending = std::move(pending_);
  // A moved-from set has no promised content, so it is emptied explicitly.
  pending_.clear();
  // The handlers search pending_, which is empty by now, and not the set this loop walks; the
  // local set also keeps each connection alive through its cancel().
  for (const auto& connection : pending) connection->cancel();
}

void PZGraphObjectTableDataSource::setSortingByFields(const std::vector<std::string>& fieldNames, bool ascending) {
  std::vector<PZSortDescriptor> descriptors;
  for (const std::string& name : fieldNames) descriptors.push_back({name, ascending});
  sortDescriptors_ = std::move(descriptors);
}

void PZGraphObjectTableDataSource::setSortingBySingleField(const std::string& fieldName, bool ascending) {
  setSortingByFields({fieldName}, ascending);
}

std::string PZGraphObjectTableDataSource::fieldsForRequestIncluding(const std::set<std::string>& customFields,
                                                                    const std::vector<std::string>& otherFields) const {
  // The set drops exact repeats only. Custom "picture", others "id" and "name" and the group field
  // "name" give "id,name,picture".
  std::set<std::string> names(customFields);
  names.insert(otherFields.begin(), otherFields.end());
  if (groupByField) names.insert(*groupByField);
  std::vector<std::string> sorted(names.begin(), names.end());
  std::stable_sort(sorted.begin(), sorted.end(), lessCaseInsensitive);
  std::string out;
  for (const std::string& name : sorted) {
    if (!out.empty()) out.push_back(',');
    out.append(name);
  }
  return out;
}

int64_t PZGraphObjectTableDataSource::sectionCount() const {
  return collation_ ? int64_t(collation_->sectionTitles().size()) : int64_t(indexKeys_.size());
}

std::optional<std::string> PZGraphObjectTableDataSource::keyForSection(int64_t section) const {
  if (section < 0 || section >= sectionCount()) return std::nullopt;
  return collation_ ? collation_->sectionTitles()[size_t(section)] : indexKeys_[size_t(section)];
}

PZGraphObject::Ptr PZGraphObjectTableDataSource::itemAtIndexPath(const plat::IndexPath& indexPath) const {
  const Items* items = sectionItemsForSection(indexPath.section);
  if (!items || indexPath.row < 0 || indexPath.row >= int64_t(items->size())) return nullptr;
  return (*items)[size_t(indexPath.row)];
}

// None when the item is not in the current index, for example because the filter hid it or
// update() has not run since it came. The key is worked out afresh, so changing groupByField also
// calls for update() before lookups.
std::optional<plat::IndexPath> PZGraphObjectTableDataSource::indexPathForItem(const PZGraphObject::Ptr& item) const {
  const std::string key = indexKeyOfItem(item);
  auto found = indexMap_.find(key);
  if (found == indexMap_.end()) return std::nullopt;
  int64_t section = -1;
  for (int64_t s = 0, n = sectionCount(); s < n; ++s) {
    // s stays below sectionCount(), so there is a key to read.
    if (*keyForSection(s) == key) {
      section = s;
      break;
    }
  }
  if (section < 0) return std::nullopt;
  const Items& items = found->second;
  PZGraphObject::Ptr same = PZUtility::graphObjectInArray(items, item);
  if (!same) return std::nullopt;
  // The row is that of the pointer the lookup returned, which is the one stored in the section.
  auto at = std::find(items.begin(), items.end(), same);
  return plat::IndexPath{section, int64_t(at - items.begin())};
}

bool PZGraphObjectTableDataSource::filterIncludesItem(const PZGraphObject::Ptr& item) {
  return !controllerDelegate || controllerDelegate->graphObjectTableDataSourceFilterIncludesItem(*this, item);
}

// Used both to build the index and to look items up, so both must see the same settings. Without
// collation "bob" gives "B"; an item without the field, or no group field at all, gives the empty
// key, so an ungrouped list is one untitled section.
std::string PZGraphObjectTableDataSource::indexKeyOfItem(const PZGraphObject::Ptr& item) const {
  std::string text;
  if (groupByField) text = stringField(item, *groupByField).value_or(std::string());
  if (collation_) {
    int64_t section = collation_->sectionForString(text);
    return collation_->sectionTitles()[size_t(section)];
  }
  std::u16string units = plat::utf8ToUtf16(text);
  if (units.size() >= 2) units.resize(1);
  return plat::upperCased(plat::utf16ToUtf8(units));
}

// With no sections the last index is -1, so no real section matches and the spinning row has no
// place to show.
bool PZGraphObjectTableDataSource::isLastSection(int64_t section) const { return section == sectionCount() - 1; }

bool PZGraphObjectTableDataSource::isActivityIndicatorIndexPath(const plat::IndexPath& indexPath) const {
  if (!isLastSection(indexPath.section)) return false;
  const Items* items = sectionItemsForSection(indexPath.section);
  // The spinner's row is one past the items: row 3 after three items, row 0 in an empty last
  // section. Only the position is tested here; callers check whether more data is expected.
  return indexPath.row == (items ? int64_t(items->size()) : 0);
}

std::string PZGraphObjectTableDataSource::titleForSection(int64_t section) const {
  return keyForSection(section).value_or(std::string());
}

// The pointer leads into indexMap_, so it must not be kept across update() or clearGraphObjects().
// Null also stands for a collation section without items.
const PZGraphObjectTableDataSource::Items* PZGraphObjectTableDataSource::sectionItemsForSection(int64_t section) const {
  std::optional<std::string> key = keyForSection(section);
  if (!key) return nullptr;
  auto found = indexMap_.find(*key);
  return found == indexMap_.end() ? nullptr : &found->second;
}

plat::Image PZGraphObjectTableDataSource::imageForItem(plat::UITableView& tableView, const PZGraphObject::Ptr& item) {
  std::optional<std::string> url =
      controllerDelegate ? controllerDelegate->graphObjectTableDataSourcePictureUrlOfItem(*this, item) : std::nullopt;
  if (!url) return defaultPicture;
  // A cached picture answers inside create(), into `now`.
  struct Now {
    // Shared with the handler, which may run long after this function has returned; inCall tells
    // it which of the two cases it is in.
    bool inCall = true, done = false;
    plat::Image image;
  };
  auto now = std::make_shared<Now>();
  // Needs a data source owned by a shared_ptr; otherwise this pointer is empty and the handler
  // drops every picture.
  std::weak_ptr<PZGraphObjectTableDataSource> weakSelf = weak_from_this();
  std::weak_ptr<plat::UIView> weakTable = tableView.weak_from_this();
  auto handler = [now, weakSelf, weakTable, item](PZURLConnection& connection, const std::optional<plat::Error>& error,
                                                  const std::optional<plat::URLResponse>&,
                                                  const PZURLConnection::DataPtr& data) {
    if (now->inCall) now->done = true;
    auto self = weakSelf.lock();
    if (!self) return;
    // Found by address, as the handler gets a plain reference. An answer inside create() finds
    // nothing, because the connection is not inserted yet.
    for (auto it = self->pending_.begin(); it != self->pending_.end(); ++it) {
      if (it->get() == &connection) {
        self->pending_.erase(it);
        break;
      }
    }
    if (error || !data) return;
    plat::Image picture = plat::Image::fromData(*data);
    // The caller is still filling the cell, so the picture goes back as the return value.
    if (now->inCall) {
      now->image = picture;
      return;
    }
    auto table = std::static_pointer_cast<plat::UITableView>(weakTable.lock());
    if (!table || !picture) return;
    // The row is looked up anew, since later pages or another sort may have moved the item during
    // the download.
    if (std::optional<plat::IndexPath> path = self->indexPathForItem(item)) {
      // The table gives no cell for a row out of sight; the picture is then not set anywhere.
      if (auto cell = std::dynamic_pointer_cast<PZGraphObjectTableCell>(table->cellForRowAtIndexPath(*path))) {
        cell->setPicture(picture);
      }
    }
  };
  std::shared_ptr<PZURLConnection> connection = PZURLConnection::create(*url, std::move(handler));
  now->inCall = false;
  // A connection that has already answered must stay out, as no later call would remove it from
  // pending_.
  if (!now->done) pending_.insert(std::move(connection));
  return now->image ? now->image : defaultPicture;
}

std::shared_ptr<PZGraphObjectTableCell> PZGraphObjectTableDataSource::cellWithTableView(plat::UITableView& tableView) {
  auto cell = std::dynamic_pointer_cast<PZGraphObjectTableCell>(
      tableView.dequeueReusableCell(PZGraphObjectTableCell::kReuseIdentifier));
  // A dequeued cell still has its former content, so cellForRowAtIndexPath sets each part again.
  if (!cell) cell = std::make_shared<PZGraphObjectTableCell>();
  return cell;
}

int64_t PZGraphObjectTableDataSource::numberOfSectionsInTableView(plat::UITableView&) { return sectionCount(); }

int64_t PZGraphObjectTableDataSource::numberOfRowsInSection(plat::UITableView&, int64_t section) {
  const Items* items = sectionItemsForSection(section);
  int64_t rows = items ? int64_t(items->size()) : 0;
  // The same three conditions as in cellForRowAtIndexPath; if they differed, the extra row would
  // come out blank or the spinner would never show. A last section of three items has four rows
  // while more are expected.
  if (expectingMoreGraphObjects_ && dataNeededDelegate && isLastSection(section)) ++rows;
  return rows;
}

std::string PZGraphObjectTableDataSource::titleForHeaderInSection(plat::UITableView&, int64_t section) {
  const Items* items = sectionItemsForSection(section);
  // An empty title means no header, which keeps collation sections without items from showing one.
  if (!showSections_ || !items || items->empty()) return {};
  return titleForSection(section);
}

std::vector<std::string> PZGraphObjectTableDataSource::sectionIndexTitlesForTableView(plat::UITableView&) {
  if (!showSections_) return {};
  if (collation_) return collation_->sectionIndexTitles();
  // A single section needs no index bar.
  return indexKeys_.size() < 2 ? std::vector<std::string>{} : indexKeys_;
}

int64_t PZGraphObjectTableDataSource::sectionForSectionIndexTitle(plat::UITableView&, const std::string&,
                                                                  int64_t index) {
  // Without collation the bar lists indexKeys_ itself, so an entry's position is already its
  // section.
  return collation_ ? collation_->sectionForSectionIndexTitleAtIndex(index) : index;
}

std::shared_ptr<plat::UITableViewCell> PZGraphObjectTableDataSource::cellForRowAtIndexPath(
    plat::UITableView& table, const plat::IndexPath& path) {
  std::shared_ptr<PZGraphObjectTableCell> cell = cellWithTableView(table);
  auto clear = [&] {
    cell->setPicture({});
    cell->setSubtitle({});
    cell->setTitle({});
    cell->setTitleSuffix({});
    cell->setAccessoryType(plat::TableViewCellAccessory::None);
    cell->setSelected(false);
  };
  // Tested before the item lookup, which finds nothing at this row. The cell is finished before
  // the delegate is asked for the next page.
  if (dataNeededDelegate && expectingMoreGraphObjects_ && isActivityIndicatorIndexPath(path)) {
    clear();
    cell->startAnimatingActivityIndicator();
    dataNeededDelegate->graphObjectTableDataSourceNeedsData(*this, path);
    return cell;
  }
  PZGraphObject::Ptr item = itemAtIndexPath(path);
  cell->stopAnimatingActivityIndicator();
  // A path outside the current index gets a blank cell.
  if (!item) {
    clear();
    return cell;
  }
  // With pictures off the null image starts no download and lets the cell's text take the
  // picture's room.
  cell->setPicture(itemPicturesEnabled ? imageForItem(table, item) : plat::Image());
  cell->setTitleSuffix(itemTitleSuffixEnabled && controllerDelegate
                           ? controllerDelegate->graphObjectTableDataSourceTitleSuffixOfItem(*this, item)
                           : std::string());
  cell->setSubtitle(itemSubtitleEnabled && controllerDelegate
                        ? controllerDelegate->graphObjectTableDataSourceSubtitleOfItem(*this, item)
                        : std::string());
  cell->setTitle(controllerDelegate ? controllerDelegate->graphObjectTableDataSourceTitleOfItem(*this, item)
                                    : std::string());
  const bool selected =
      selectionDelegate && selectionDelegate->graphObjectTableDataSourceSelectionIncludesItem(*this, item);
  cell->setAccessoryType(selected ? plat::TableViewCellAccessory::Checkmark : plat::TableViewCellAccessory::None);
  cell->setSelected(selected);
  // Comes last so that the delegate's changes are not overwritten by the settings above.
  if (controllerDelegate) controllerDelegate->graphObjectTableDataSourceCustomizeTableCell(*this, *cell);
  return cell;
}
