#pragma once
// PZGraphObjectTableSelection: the selected graph objects of one picker
// table, in the order they were picked, in single or multiple selection. It
// is the table's delegate (a tap toggles a row; in single selection a tap
// on another row moves the selection) and the data source's selection
// query; it sets the checkmarks and tells its delegate a tenth of a second
// after a change that raises one.
//
// Two objects are the same item when they are the same object or carry
// equal "id" strings. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "plaza/core/PZGraphObject.h"
#include "plaza/dialogs/PZGraphObjectTableDataSource.h"
#include "ui/UITableView.h"

class PZGraphObjectTableSelection;

class PZGraphObjectSelectionChangedDelegate {
 public:
  virtual ~PZGraphObjectSelectionChangedDelegate() = default;
  virtual void graphObjectTableSelectionDidChange(PZGraphObjectTableSelection& selection) = 0;
};

class PZGraphObjectTableSelection : public PZGraphObjectSelectionQueryDelegate,
                                    public plat::UITableViewDelegate,
                                    public std::enable_shared_from_this<PZGraphObjectTableSelection> {
 public:
  using Items = std::vector<PZGraphObject::Ptr>;

  // Becomes the data source's selection query delegate.
  explicit PZGraphObjectTableSelection(std::shared_ptr<PZGraphObjectTableDataSource> dataSource);
  // Clears the data source's selection query delegate and drops the
  // pending change message.
  ~PZGraphObjectTableSelection() override;
  PZGraphObjectTableSelection(const PZGraphObjectTableSelection&) = delete;
  PZGraphObjectTableSelection& operator=(const PZGraphObjectTableSelection&) = delete;

  bool allowsMultipleSelection = true;
  // Not owned.
  PZGraphObjectSelectionChangedDelegate* delegate = nullptr;
  const Items& selection() const { return selection_; }
  const std::shared_ptr<PZGraphObjectTableDataSource>& dataSource() const { return dataSource_; }

  void selectItem(const PZGraphObject::Ptr& item, plat::UITableViewCell* cell, bool raiseSelectionChanged);
  void deselectItem(const PZGraphObject::Ptr& item, plat::UITableViewCell* cell, bool raiseSelectionChanged);
  // Add to (or take from) the selection, each with its cell in sight, without
  // raising a change.
  void selectItems(const Items& items, plat::UITableView& tableView);
  void deselectItems(const Items& items, plat::UITableView& tableView);
  void clearSelectionInTableView(plat::UITableView& tableView);
  // Schedules the delegate's message 0.1 s on, on the main run loop.
  void selectionChanged();
  bool selectionIncludesItem(const PZGraphObject::Ptr& item) const;
  std::string description() const;

  bool graphObjectTableDataSourceSelectionIncludesItem(PZGraphObjectTableDataSource&,
                                                       const PZGraphObject::Ptr& item) override {
    return selectionIncludesItem(item);
  }
  void didSelectRowAtIndexPath(plat::UITableView& tableView, const plat::IndexPath& indexPath) override;
  void didDeselectRowAtIndexPath(plat::UITableView& tableView, const plat::IndexPath& indexPath) override;

 private:
  plat::UITableViewCell* visibleCell(plat::UITableView& tableView, const PZGraphObject::Ptr& item) const;

  Items selection_;
  std::shared_ptr<PZGraphObjectTableDataSource> dataSource_;
};
