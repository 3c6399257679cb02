#pragma once
// PZGraphObjectTableDataSource: the table behind the friend and place
// pickers. It keeps every graph object received so far (in arrival order),
// lets its controller delegate filter them, groups them into sections (by
// the upper-cased first UTF-16 unit of one field, or by the user's
// language's indexed collation), orders each section, shows headers and an
// index bar once there are more than five rows, fetches one picture per row
// and ends the last section with a spinning row while more pages are
// expected, asking its data-needed delegate for them when that row shows.
//
// Nothing is drawn anew until update(). Main thread only: picture
// downloads answer on the main run loop (a cached one inside the call that
// asks for it).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/IndexPath.h"
#include "graphics/Image.h"
#include "plaza/core/PZGraphObject.h"
#include "ui/UITableView.h"

namespace plat {
class IndexedCollation;
}
class PZGraphObjectTableCell;
class PZGraphObjectTableDataSource;
class PZURLConnection;

// Texts, pictures and the filter of the rows. The suffix, subtitle and
// picture are asked whenever their switch is on; a delegate that turns a
// switch on answers the matching method (the defaults answer nothing).
class PZGraphObjectViewControllerDelegate {
 public:
  virtual ~PZGraphObjectViewControllerDelegate() = default;
  virtual std::string graphObjectTableDataSourceTitleOfItem(PZGraphObjectTableDataSource& dataSource,
                                                            const PZGraphObject::Ptr& item) = 0;
  virtual std::string graphObjectTableDataSourceTitleSuffixOfItem(PZGraphObjectTableDataSource&,
                                                                  const PZGraphObject::Ptr&) {
    return {};
  }
  virtual std::string graphObjectTableDataSourceSubtitleOfItem(PZGraphObjectTableDataSource&,
                                                               const PZGraphObject::Ptr&) {
    return {};
  }
  // None: the row has no picture of its own.
  virtual std::optional<std::string> graphObjectTableDataSourcePictureUrlOfItem(PZGraphObjectTableDataSource&,
                                                                                const PZGraphObject::Ptr&) {
    return std::nullopt;
  }
  // False hides the item.
  virtual bool graphObjectTableDataSourceFilterIncludesItem(PZGraphObjectTableDataSource&,
                                                            const PZGraphObject::Ptr&) {
    return true;
  }
  // The last touch on each filled cell.
  virtual void graphObjectTableDataSourceCustomizeTableCell(PZGraphObjectTableDataSource&, PZGraphObjectTableCell&) {}
};

class PZGraphObjectSelectionQueryDelegate {
 public:
  virtual ~PZGraphObjectSelectionQueryDelegate() = default;
  virtual bool graphObjectTableDataSourceSelectionIncludesItem(PZGraphObjectTableDataSource& dataSource,
                                                               const PZGraphObject::Ptr& item) = 0;
};

class PZGraphObjectDataSourceDataNeededDelegate {
 public:
  virtual ~PZGraphObjectDataSourceDataNeededDelegate() = default;
  // The spinning row was shown at `indexPath`.
  virtual void graphObjectTableDataSourceNeedsData(PZGraphObjectTableDataSource& dataSource,
                                                   const plat::IndexPath& indexPath) = 0;
};

// One ordering key: the item's text under `key`, in the user's language,
// case ignored. Items without the text come first.
struct PZSortDescriptor {
  std::string key;
  bool ascending = true;
};

class PZGraphObjectTableDataSource : public plat::UITableViewDataSource,
                                     public std::enable_shared_from_this<PZGraphObjectTableDataSource> {
 public:
  using Items = std::vector<PZGraphObject::Ptr>;

  PZGraphObjectTableDataSource();
  // Logs once to "developer_errors" when picture downloads are still under
  // way, and cancels them.
  ~PZGraphObjectTableDataSource() override;
  PZGraphObjectTableDataSource(const PZGraphObjectTableDataSource&) = delete;
  PZGraphObjectTableDataSource& operator=(const PZGraphObjectTableDataSource&) = delete;

  bool useCollation() const { return useCollation_; }
  void setUseCollation(bool useCollation);
  bool itemTitleSuffixEnabled = false;
  bool itemPicturesEnabled = false;
  bool itemSubtitleEnabled = false;
  bool expectingMoreGraphObjects() const { return expectingMoreGraphObjects_; }
  bool showSections() const { return showSections_; }
  plat::Image defaultPicture;
  // Delegates are not owned.
  PZGraphObjectViewControllerDelegate* controllerDelegate = nullptr;
  std::optional<std::string> groupByField;
  PZGraphObjectSelectionQueryDelegate* selectionDelegate = nullptr;
  // While none is set the spinning row does not show.
  PZGraphObjectDataSourceDataNeededDelegate* dataNeededDelegate = nullptr;
  const std::vector<PZSortDescriptor>& sortDescriptors() const { return sortDescriptors_; }
  void setSortDescriptors(std::vector<PZSortDescriptor> descriptors) { sortDescriptors_ = std::move(descriptors); }
  // None before the first page of a list.
  const std::optional<Items>& data() const { return data_; }
  const std::vector<std::string>& indexKeys() const { return indexKeys_; }
  const std::map<std::string, Items>& indexMap() const { return indexMap_; }
  size_t pendingConnectionCount() const { return pending_.size(); }
  const std::shared_ptr<const plat::IndexedCollation>& collation() const { return collation_; }

  // A page: none means the list is complete (no more objects expected).
  void appendGraphObjects(const std::optional<Items>& objects);
  void prepareForNewRequest();
  void clearGraphObjects();
  bool hasGraphObjects() const { return data_ && !data_->empty(); }
  void update();
  void bindTableView(plat::UITableView& tableView);
  void cancelPendingRequests();
  void setSortingByFields(const std::vector<std::string>& fieldNames, bool ascending);
  void setSortingBySingleField(const std::string& fieldName, bool ascending);
  // The value of a Graph "fields" parameter: the custom fields, the others
  // and the group field, each once, sorted case-insensitively and joined by
  // ",".
  std::string fieldsForRequestIncluding(const std::set<std::string>& customFields,
                                        const std::vector<std::string>& otherFields) const;

  PZGraphObject::Ptr itemAtIndexPath(const plat::IndexPath& indexPath) const;
  std::optional<plat::IndexPath> indexPathForItem(const PZGraphObject::Ptr& item) const;
  bool filterIncludesItem(const PZGraphObject::Ptr& item);
  std::string indexKeyOfItem(const PZGraphObject::Ptr& item) const;
  bool isLastSection(int64_t section) const;
  bool isActivityIndicatorIndexPath(const plat::IndexPath& indexPath) const;
  std::string titleForSection(int64_t section) const;
  const Items* sectionItemsForSection(int64_t section) const;
  // The picture to show now: a cached one at once, else the default one
  // while the download runs (it then goes to the row's cell in sight).
  plat::Image imageForItem(plat::UITableView& tableView, const PZGraphObject::Ptr& item);
  std::shared_ptr<PZGraphObjectTableCell> cellWithTableView(plat::UITableView& tableView);

  // The table's questions.
  int64_t numberOfSectionsInTableView(plat::UITableView&) override;
  int64_t numberOfRowsInSection(plat::UITableView& table, int64_t section) override;
  std::string titleForHeaderInSection(plat::UITableView&, int64_t section) override;
  std::vector<std::string> sectionIndexTitlesForTableView(plat::UITableView&) override;
  int64_t sectionForSectionIndexTitle(plat::UITableView&, const std::string& title, int64_t index) override;
  bool canEditRowAtIndexPath(plat::UITableView&, const plat::IndexPath&) override { return false; }
  std::shared_ptr<plat::UITableViewCell> cellForRowAtIndexPath(plat::UITableView& table,
                                                               const plat::IndexPath& path) override;

 private:
  int64_t sectionCount() const;
  std::optional<std::string> keyForSection(int64_t section) const;

  bool useCollation_ = false;
  bool expectingMoreGraphObjects_ = true;
  bool showSections_ = false;
  std::vector<PZSortDescriptor> sortDescriptors_;
  std::optional<Items> data_;
  std::vector<std::string> indexKeys_;
  std::map<std::string, Items> indexMap_;
  std::set<std::shared_ptr<PZURLConnection>> pending_;
  std::shared_ptr<const plat::IndexedCollation> collation_;
};
