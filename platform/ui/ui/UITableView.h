#pragma once
// A table: sections of rows asked of a data source, laid out in a scroll
// view. Only the rows in sight have cells; a cell that scrolls out (or every
// cell, on reloadData) goes into a pool under its reuse identifier, from
// which dequeueReusableCell hands it out again. A tap on a row selects it
// and tells the delegate; in editing mode a tap on a row's delete mark
// reveals the row's Delete button, and only a tap on that button asks the
// data source to commit the deletion (any other tap on the table hides the
// button and does nothing else). A data source with section index
// titles gets an index bar down the right edge: a tap on a title scrolls
// the section the data source names for it to the top.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/IndexPath.h"
#include "ui/UILabel.h"
#include "ui/UIScrollView.h"
#include "ui/UITableViewCell.h"

namespace plat {

class UITableView;

enum class TableViewStyle { Plain, Grouped };

class UITableViewDataSource {
 public:
  virtual ~UITableViewDataSource() = default;
  virtual int64_t numberOfSectionsInTableView(UITableView&) { return 1; }
  virtual int64_t numberOfRowsInSection(UITableView& table, int64_t section) = 0;
  virtual std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& table, const IndexPath& path) = 0;
  virtual std::string titleForHeaderInSection(UITableView&, int64_t) { return {}; }
  virtual bool canEditRowAtIndexPath(UITableView&, const IndexPath&) { return false; }
  // The index bar's titles, top to bottom; none: no bar. Asked on reload.
  virtual std::vector<std::string> sectionIndexTitlesForTableView(UITableView&) { return {}; }
  // The section the title at `index` of the bar stands for.
  virtual int64_t sectionForSectionIndexTitle(UITableView&, const std::string& /*title*/, int64_t index) {
    return index;
  }
  virtual void commitEditingStyle(UITableView&, TableViewCellEditingStyle, const IndexPath&) {}
};

class UITableViewDelegate {
 public:
  virtual ~UITableViewDelegate() = default;
  // Negative: the table's row height.
  virtual double heightForRowAtIndexPath(UITableView&, const IndexPath&) { return -1; }
  // A band below each section's rows: its height (negative: none) and the
  // view shown in it (null: a plain gap). Both are asked on every reload.
  virtual double heightForFooterInSection(UITableView&, int64_t) { return -1; }
  virtual std::shared_ptr<UIView> viewForFooterInSection(UITableView&, int64_t) { return nullptr; }
  // A row's style while the table edits; asked only for rows the data
  // source lets edit. Delete unless told otherwise.
  virtual TableViewCellEditingStyle editingStyleForRowAtIndexPath(UITableView&, const IndexPath&) {
    return TableViewCellEditingStyle::Delete;
  }
  virtual void didSelectRowAtIndexPath(UITableView&, const IndexPath&) {}
  virtual void didDeselectRowAtIndexPath(UITableView&, const IndexPath&) {}
};

class UITableView : public UIScrollView {
 public:
  static constexpr double kDeleteFadeDuration = 0.3;
  explicit UITableView(const CGRect& frame = {}, TableViewStyle style = TableViewStyle::Plain);

  TableViewStyle style() const { return style_; }
  // Neither is owned.
  void setDataSource(UITableViewDataSource* dataSource);
  void setDelegate(UITableViewDelegate* delegate) { delegate_ = delegate; }
  double rowHeight() const { return rowHeight_; }
  void setRowHeight(double h);
  double sectionHeaderHeight() const { return headerHeight_; }

  // Asks the data source everything again; the cells in sight go to the pool.
  void reloadData();
  std::shared_ptr<UITableViewCell> dequeueReusableCell(const std::string& identifier);

  int64_t numberOfSections() const { return int64_t(sections_.size()); }
  int64_t numberOfRowsInSection(int64_t section) const;
  // The footer band of a section (empty without one) and its view.
  CGRect rectForFooterInSection(int64_t section) const;
  std::shared_ptr<UIView> footerViewForSection(int64_t section) const;
  CGRect rectForRowAtIndexPath(const IndexPath& path) const;
  std::optional<IndexPath> indexPathForRowAtPoint(CGPoint p) const;
  // The cell of a row in sight, else null.
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(const IndexPath& path) const;
  std::vector<IndexPath> indexPathsForVisibleRows() const;
  // The row a cell in sight shows.
  std::optional<IndexPath> indexPathForCell(const UITableViewCell& cell) const;
  void scrollToRowAtIndexPath(const IndexPath& path, bool animated);
  // The index bar's titles as of the last reload, and its strip (empty
  // without titles), in the table's content coordinates.
  const std::vector<std::string>& sectionIndexTitles() const { return indexTitles_; }
  CGRect sectionIndexRect() const;
  // What a tap on the bar's title at `index` does: the section the data
  // source names comes to the top.
  void scrollToSectionIndexTitle(int64_t index);
  // The band a section starts with (its header, else its first row).
  double topOfSection(int64_t section) const;

  std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
  // Selection by code does not tell the delegate.
  void selectRowAtIndexPath(const IndexPath& path, bool animated);
  void deselectRowAtIndexPath(const IndexPath& path, bool animated);

  bool isEditing() const { return editing_; }
  void setEditing(bool editing, bool animated = false);
  bool allowsSelectionDuringEditing() const { return selectsWhileEditing_; }
  void setAllowsSelectionDuringEditing(bool on) { selectsWhileEditing_ = on; }
  // The editing style of a row now: None outside editing mode or for rows
  // the data source keeps.
  TableViewCellEditingStyle editingStyleForRow(const IndexPath& path);
  // After the data source changed: the rows are laid out again.
  void deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths, bool animated = false);
  void insertRowsAtIndexPaths(const std::vector<IndexPath>& paths, bool animated = false);

  void layoutSubviews() override;
  void touchesEnded(const TouchSet& touches, const UIEvent& event) override;

 private:
  struct Section {
    std::string title;
    double top = 0, headerHeight = 0;
    std::vector<double> rowTops, rowHeights;
    double footerTop = 0, footerHeight = 0;
    std::shared_ptr<UIView> footer;
  };
  void measure();
  void recycle(std::map<std::pair<int64_t, int64_t>, std::shared_ptr<UITableViewCell>>::iterator it);
  void select(const IndexPath& path);
  void showDeleteConfirmation(const IndexPath& path);
  // False when no row was asking.
  bool hideDeleteConfirmation();

  TableViewStyle style_;
  UITableViewDataSource* dataSource_ = nullptr;
  UITableViewDelegate* delegate_ = nullptr;
  double rowHeight_ = 44, headerHeight_ = 22;
  std::vector<Section> sections_;
  std::map<std::pair<int64_t, int64_t>, std::shared_ptr<UITableViewCell>> visible_;
  std::map<std::string, std::vector<std::shared_ptr<UITableViewCell>>> pool_;
  std::vector<std::shared_ptr<UIView>> headers_;
  std::vector<std::string> indexTitles_;
  std::shared_ptr<UIView> indexBar_;
  std::optional<IndexPath> selected_;
  std::weak_ptr<UITableViewCell> confirming_;  // the row showing its Delete button
  bool editing_ = false, loaded_ = false, selectsWhileEditing_ = false;
};

}  // namespace plat
