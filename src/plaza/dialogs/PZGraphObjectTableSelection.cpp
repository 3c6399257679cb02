/*
 * Holds the list of picked objects and keeps it in step with the table's checkmarks. A tap arrives
 * at didSelectRowAtIndexPath, which asks the data source for the row's object, adds it to or takes
 * it from the list, marks the cell and schedules a message to the delegate. The data source in
 * turn asks this object whether an item is selected, through a raw pointer that the constructor
 * sets and the destructor takes back. Batch changes work without a message, so their caller
 * decides whether to raise one.
 */
#include "plaza/dialogs/PZGraphObjectTableSelection.h"

#include <algorithm>
#include <utility>

#include "foundation/Format.h"
#include "foundation/RunLoop.h"
#include "plaza/core/PZUtility.h"

namespace {
constexpr double kSelectionChangedDelay = 0.1;
}

PZGraphObjectTableSelection::PZGraphObjectTableSelection(std::shared_ptr<PZGraphObjectTableDataSource> dataSource)
    : dataSource_(std::move(dataSource)) {
  // The data source gets a plain pointer, which is why the destructor has to take it back.
  if (dataSource_) dataSource_->selectionDelegate = this;
}

PZGraphObjectTableSelection::~PZGraphObjectTableSelection() {
  // Another selection built on the same data source will have taken over the slot; the comparison
  // leaves that one in place.
  if (dataSource_ && dataSource_->selectionDelegate == this) dataSource_->selectionDelegate = nullptr;
  // The pending block captures a bare this, so it must be cancelled before the object goes.
  plat::RunLoop::main().cancelPreviousPerformRequests(this);
}

bool PZGraphObjectTableSelection::selectionIncludesItem(const PZGraphObject::Ptr& item) const {
  return PZUtility::graphObjectInArray(selection_, item) != nullptr;
}

void PZGraphObjectTableSelection::selectItem(const PZGraphObject::Ptr& item, plat::UITableViewCell* cell,
                                             bool raiseSelectionChanged) {
  // An item already in the list is not added twice, but its cell is still marked and the change
  // still raised.
  if (!selectionIncludesItem(item)) {
    Items next = selection_;  // every change is a new list
    next.push_back(item);
    selection_ = std::move(next);
  }
  if (cell) cell->setAccessoryType(plat::TableViewCellAccessory::Checkmark);
  if (raiseSelectionChanged) selectionChanged();
}

void PZGraphObjectTableSelection::deselectItem(const PZGraphObject::Ptr& item, plat::UITableViewCell* cell,
                                               bool raiseSelectionChanged) {
  if (PZGraphObject::Ptr selected = PZUtility::graphObjectInArray(selection_, item)) {
    Items next = selection_;
    // The search is for the pointer found in the list, not for the one passed in. The two may be
    // different objects with the same id, and searching for the argument would then give end(),
    // which must not be erased.
    next.erase(std::find(next.begin(), next.end(), selected));
    selection_ = std::move(next);
  }
  if (cell) cell->setAccessoryType(plat::TableViewCellAccessory::None);
  if (raiseSelectionChanged) selectionChanged();
}

plat::UITableViewCell* PZGraphObjectTableSelection::visibleCell(plat::UITableView& tableView,
                                                                const PZGraphObject::Ptr& item) const {
  // With no cell to return, the callers still change the list and just leave out the checkmark.
  if (!dataSource_) return nullptr;
  std::optional<plat::IndexPath> path = dataSource_->indexPathForItem(item);
  return path ? tableView.cellForRowAtIndexPath(*path).get() : nullptr;
}

void PZGraphObjectTableSelection::selectItems(const Items& items, plat::UITableView& tableView) {
  const Items copy = items;
  for (const auto& item : copy) selectItem(item, visibleCell(tableView, item), false);
}

void PZGraphObjectTableSelection::deselectItems(const Items& items, plat::UITableView& tableView) {
  const Items copy = items;  // the selection itself may be passed
  // deselectItem replaces selection_ each time round, so a loop over a reference to it would walk
  // storage already released.
  for (const auto& item : copy) deselectItem(item, visibleCell(tableView, item), false);
}

void PZGraphObjectTableSelection::clearSelectionInTableView(plat::UITableView& tableView) {
  if (selection_.empty()) return;
  deselectItems(selection_, tableView);
  // One message for the whole batch; an empty selection has returned above and raises none.
  selectionChanged();
}

void PZGraphObjectTableSelection::selectionChanged() {
  if (!delegate) return;
  // The delegate is read when the message fires: one cleared meanwhile
  // hears nothing.
  plat::RunLoop::main().performAfterDelay(kSelectionChangedDelay, this, [this] {
    // A delegate set after the change, while none was there, hears nothing of it, because nothing
    // was scheduled.
    if (delegate) delegate->graphObjectTableSelectionDidChange(*this);
  });
}

void PZGraphObjectTableSelection::didSelectRowAtIndexPath(plat::UITableView& tableView,
                                                          const plat::IndexPath& indexPath) {
  std::shared_ptr<plat::UITableViewCell> cell = tableView.cellForRowAtIndexPath(indexPath);
  PZGraphObject::Ptr item = dataSource_ ? dataSource_->itemAtIndexPath(indexPath) : nullptr;
  if (!item) return;
  if (selectionIncludesItem(item)) {
    deselectItem(item, cell.get(), true);
    return;
  }
  // The old items go without a message, since selectItem raises the one for the whole move. With A
  // selected, a tap on B unmarks A, leaves the list as [B] and schedules a single message.
  if (!allowsMultipleSelection) deselectItems(selection_, tableView);
  selectItem(item, cell.get(), true);
}

void PZGraphObjectTableSelection::didDeselectRowAtIndexPath(plat::UITableView& tableView,
                                                            const plat::IndexPath& indexPath) {
  // In multiple selection a row leaves the list through the toggle in didSelectRowAtIndexPath, so
  // the table's own deselection must not remove it.
  if (allowsMultipleSelection || !dataSource_) return;
  if (PZGraphObject::Ptr item = dataSource_->itemAtIndexPath(indexPath)) {
    deselectItem(item, tableView.cellForRowAtIndexPath(indexPath).get(), false);
  }
}

std::string PZGraphObjectTableSelection::description() const {
  std::string out = plat::format("<PZGraphObjectTableSelection: %p, allowsMultipleSelection: %s, delegate: %p, selection: [",
                                 static_cast<const void*>(this), allowsMultipleSelection ? "YES" : "NO",
                                 static_cast<const void*>(delegate));
  for (size_t i = 0; i < selection_.size(); ++i) {
    if (i) out.append(", ");
    // An object without an id is shown by a placeholder, as in "[12, <PZGraphObject>]".
    PZGraphValue id = selection_[i]->objectID();
    out.append(!id.isNull() ? PZUtility::stringPZIDFromObject(id) : std::string("<PZGraphObject>"));
  }
  out.append("]>");
  return out;
}
