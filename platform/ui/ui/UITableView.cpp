/*
 * Shows the rows of a data source with cells only for those in sight. A reload puts the cells back
 * in the pool and clears loaded_; the next layout measures all sections into vertical positions,
 * recycles cells that went out of sight, asks for the missing ones and places footers, headers and
 * the index bar. Scrolling leads back to the same layout through didScroll. The selection is kept
 * as a path, not in a cell, because cells move from row to row.
 */
#include "ui/UITableView.h"

#include <algorithm>

#include "graphics/GraphicsContext.h"

namespace plat {

namespace {
constexpr double kDeleteMarkWidth = 38;
constexpr double kHeaderInset = 15;
constexpr double kIndexBarWidth = 16;

// The index bar: the titles spread evenly down its height. A tap goes to
// the table.
class SectionIndexBar : public UIView {
 public:
  explicit SectionIndexBar(UITableView& table) : table_(table) { setBackgroundColor(Color::white(1, 0)); }
  void drawRect(GraphicsContext& ctx, const CGRect&) override {
    const auto& titles = table_.sectionIndexTitles();
    if (titles.empty()) return;
    double step = bounds().height() / double(titles.size());
    // The font size is the step less 2, held between 6 and 11: a step of 10 gives 8, a step of 20
    // gives 11.
    TextStyle style{Font::boldSystemFont(std::min(11.0, std::max(6.0, step - 2))), TextAlignment::Center,
                    LineBreakMode::Clip, 1};
    for (size_t i = 0; i < titles.size(); ++i) {
      ctx.drawText(titles[i], {0, step * double(i), bounds().width(), step}, style, Color::rgb255(0, 122, 255));
    }
  }
  void touchesEnded(const TouchSet& touches, const UIEvent&) override {
    const auto& titles = table_.sectionIndexTitles();
    if (touches.empty() || titles.empty()) return;
    double y = touches.front()->locationInView(this).y;
    // With 24 titles over 480 points the step is 20, so y = 45 gives title 2. The clamp below
    // sends a touch that ends above or below the bar to the first or last title.
    auto index = int64_t(y / (bounds().height() / double(titles.size())));
    table_.scrollToSectionIndexTitle(std::clamp<int64_t>(index, 0, int64_t(titles.size()) - 1));
  }

 private:
  UITableView& table_;
};
}  // namespace

UITableView::UITableView(const CGRect& frame, TableViewStyle style) : UIScrollView(frame), style_(style) {
  setBackgroundColor(style == TableViewStyle::Grouped ? Color::rgb255(239, 239, 244) : Color::white(1));
}

// The new source is not questioned here; that waits for the next layout, or for a call that needs
// the rows sooner.
void UITableView::setDataSource(UITableViewDataSource* dataSource) {
  dataSource_ = dataSource;
  reloadData();
}

void UITableView::setRowHeight(double h) {
  rowHeight_ = h;
  reloadData();
}

// Stacks the sections downwards with y as the running end: header, rows, footer. An untitled plain
// section with three rows of 44 at the top has row tops 0, 44 and 88, and its footer starts at
// 132.
void UITableView::measure() {
  for (Section& sec : sections_) {
    // Clearing the sections drops the table's pointers to the footers, so they must leave the view
    // first or they would stay on screen.
    if (sec.footer) sec.footer->removeFromSuperview();
  }
  sections_.clear();
  indexTitles_.clear();
  double y = 0;
  int64_t count = dataSource_ ? std::max<int64_t>(0, dataSource_->numberOfSectionsInTableView(*this)) : 0;
  if (dataSource_ && count > 0) indexTitles_ = dataSource_->sectionIndexTitlesForTableView(*this);
  for (int64_t s = 0; s < count; ++s) {
    Section sec;
    sec.title = dataSource_->titleForHeaderInSection(*this, s);
    sec.top = y;
    // Without a title, a grouped section still gets a gap of 18 points and a plain one gets none.
    sec.headerHeight = sec.title.empty() ? (style_ == TableViewStyle::Grouped ? 18 : 0) : headerHeight_;
    y += sec.headerHeight;
    int64_t rows = std::max<int64_t>(0, dataSource_->numberOfRowsInSection(*this, s));
    for (int64_t r = 0; r < rows; ++r) {
      // A negative height, from the delegate or for want of one, means the table's own row height.
      double h = delegate_ ? delegate_->heightForRowAtIndexPath(*this, {s, r}) : -1;
      if (h < 0) h = rowHeight_;
      sec.rowTops.push_back(y);
      sec.rowHeights.push_back(h);
      y += h;
    }
    sec.footerTop = y;
    if (delegate_) {
      sec.footerHeight = std::max(0.0, delegate_->heightForFooterInSection(*this, s));
      sec.footer = delegate_->viewForFooterInSection(*this, s);
    }
    y += sec.footerHeight;
    sections_.push_back(std::move(sec));
  }
  // This clamps the offset again, so a table that lost rows may scroll, and tell its delegate,
  // from within this call. Callers set loaded_ beforehand so that a delegate calling back in does
  // not measure again.
  setContentSize({bounds().width(), y});
}

void UITableView::recycle(std::map<std::pair<int64_t, int64_t>, std::shared_ptr<UITableViewCell>>::iterator it) {
  // The copy keeps the cell alive once its map entry is gone. Only a cell with a reuse identifier
  // goes on to the pool; another is let go by the table.
  std::shared_ptr<UITableViewCell> cell = it->second;
  visible_.erase(it);
  cell->hideDeleteConfirmation();
  cell->removeFromSuperview();
  if (!cell->reuseIdentifier().empty()) pool_[cell->reuseIdentifier()].push_back(cell);
}

void UITableView::reloadData() {
  while (!visible_.empty()) recycle(visible_.begin());
  // The selection and the old measurements stay until the next measure, so rectForRowAtIndexPath
  // still answers for the old rows in between.
  loaded_ = false;
  setNeedsLayout();
}

std::shared_ptr<UITableViewCell> UITableView::dequeueReusableCell(const std::string& identifier) {
  auto it = pool_.find(identifier);
  // Null tells the data source to make a new cell. A pooled one is taken out of the pool, so it
  // cannot be handed out twice.
  if (it == pool_.end() || it->second.empty()) return nullptr;
  std::shared_ptr<UITableViewCell> cell = it->second.back();
  it->second.pop_back();
  cell->prepareForReuse();
  return cell;
}

int64_t UITableView::numberOfRowsInSection(int64_t section) const {
  if (section < 0 || section >= numberOfSections()) return 0;
  return int64_t(sections_[size_t(section)].rowTops.size());
}

CGRect UITableView::rectForFooterInSection(int64_t section) const {
  if (section < 0 || section >= numberOfSections()) return {};
  const Section& s = sections_[size_t(section)];
  return {0, s.footerTop, bounds().width(), s.footerHeight};
}

std::shared_ptr<UIView> UITableView::footerViewForSection(int64_t section) const {
  if (section < 0 || section >= numberOfSections()) return nullptr;
  return sections_[size_t(section)].footer;
}

CGRect UITableView::rectForRowAtIndexPath(const IndexPath& p) const {
  if (p.row < 0 || p.row >= numberOfRowsInSection(p.section)) return {};
  const Section& s = sections_[size_t(p.section)];
  return {0, s.rowTops[size_t(p.row)], bounds().width(), s.rowHeights[size_t(p.row)]};
}

std::optional<IndexPath> UITableView::indexPathForRowAtPoint(CGPoint p) const {
  for (size_t s = 0; s < sections_.size(); ++s) {
    const Section& sec = sections_[s];
    // Finds the first row that starts below the point; the row before it is the candidate. With
    // tops 0, 44 and 88, y = 50 stops at 88 and gives row 1.
    auto it = std::upper_bound(sec.rowTops.begin(), sec.rowTops.end(), p.y);
    if (it == sec.rowTops.begin()) continue;
    size_t r = size_t(it - sec.rowTops.begin()) - 1;
    // The last row is also the candidate for points in the footer or in later sections, so its
    // height must be checked before it counts as hit.
    if (p.y < sec.rowTops[r] + sec.rowHeights[r] && p.x >= 0 && p.x < bounds().width()) {
      return IndexPath{int64_t(s), int64_t(r)};
    }
  }
  return std::nullopt;
}

std::shared_ptr<UITableViewCell> UITableView::cellForRowAtIndexPath(const IndexPath& p) const {
  // Only rows that have a cell at the moment are found; a row scrolled out of sight gives null
  // even though it exists.
  auto it = visible_.find({p.section, p.row});
  return it == visible_.end() ? nullptr : it->second;
}

std::vector<IndexPath> UITableView::indexPathsForVisibleRows() const {
  std::vector<IndexPath> out;
  // The map is ordered by section and then row, so the paths come out from top to bottom.
  for (auto& [key, cell] : visible_) out.push_back({key.first, key.second});
  return out;
}

std::optional<IndexPath> UITableView::indexPathForCell(const UITableViewCell& cell) const {
  for (auto& [key, c] : visible_) {
    if (c.get() == &cell) return IndexPath{key.first, key.second};
  }
  return std::nullopt;
}

void UITableView::scrollToRowAtIndexPath(const IndexPath& p, bool animated) {
  if (!loaded_) {  // reloaded and not laid out since: the rows must be known
    loaded_ = true;
    measure();
  }
  CGRect r = rectForRowAtIndexPath(p);
  // An unknown path has an empty rect and scrolls nowhere. For rows near the end the offset is
  // clamped, so they do not reach the top of the view.
  if (!r.isEmpty()) setContentOffset({0, r.minY()}, animated);
}

CGRect UITableView::sectionIndexRect() const {
  if (indexTitles_.empty()) return {};
  CGRect b = bounds();
  // Taken from the bounds, whose origin moves with the content; the layout after each scroll
  // places the bar again, and so it appears to stand still.
  return {b.maxX() - kIndexBarWidth, b.minY(), kIndexBarWidth, b.height()};
}

double UITableView::topOfSection(int64_t section) const {
  if (section < 0 || section >= numberOfSections()) return 0;
  return sections_[size_t(section)].top;
}

void UITableView::scrollToSectionIndexTitle(int64_t index) {
  if (!loaded_) {
    loaded_ = true;
    measure();
  }
  if (!dataSource_ || index < 0 || index >= int64_t(indexTitles_.size())) return;
  // The data source maps titles to sections, as the two need not match one to one; its answer is
  // checked before use.
  int64_t section = dataSource_->sectionForSectionIndexTitle(*this, indexTitles_[size_t(index)], index);
  if (section < 0 || section >= numberOfSections()) return;
  double maxY = std::max(0.0, contentSize().height - bounds().height());
  setContentOffset({contentOffset().x, std::min(topOfSection(section), maxY)}, false);
}

// The old selection is dropped even when the new path names no row, so such a path just clears it.
// The delegate hears nothing from here; select adds those calls for taps.
void UITableView::selectRowAtIndexPath(const IndexPath& p, bool) {
  if (!loaded_) {  // selected before the first layout: the rows must be known
    loaded_ = true;
    measure();
  }
  if (selected_) deselectRowAtIndexPath(*selected_, false);
  if (p.row < 0 || p.row >= numberOfRowsInSection(p.section)) return;
  selected_ = p;
  if (auto cell = cellForRowAtIndexPath(p)) cell->setSelected(true);
}

void UITableView::deselectRowAtIndexPath(const IndexPath& p, bool) {
  // A path other than the selected one is ignored, so a late call cannot clear a newer selection.
  if (selected_ != p) return;
  selected_.reset();
  if (auto cell = cellForRowAtIndexPath(p)) cell->setSelected(false);
}

// The row must be editable by the data source's word before the delegate may choose a style;
// without a delegate it is Delete.
TableViewCellEditingStyle UITableView::editingStyleForRow(const IndexPath& p) {
  if (!editing_ || !dataSource_ || !dataSource_->canEditRowAtIndexPath(*this, p)) return TableViewCellEditingStyle::None;
  return delegate_ ? delegate_->editingStyleForRowAtIndexPath(*this, p) : TableViewCellEditingStyle::Delete;
}

void UITableView::setEditing(bool editing, bool) {
  editing_ = editing;
  if (!editing) hideDeleteConfirmation();
  for (auto& [key, cell] : visible_) {
    IndexPath p{key.first, key.second};
    cell->setEditing(editing, editingStyleForRow(p));
  }
}

// The paths serve only to pick the cells that fade. The rows are counted afresh at the next
// layout, so by then the data source must no longer report the deleted ones.
void UITableView::deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths, bool animated) {
  if (animated) {
    // The deleted rows' cells leave the table's books at once and fade
    // where they stood; they go to the pool when the fade ends.
    for (const IndexPath& p : paths) {
      auto it = visible_.find({p.section, p.row});
      if (it == visible_.end()) continue;
      std::shared_ptr<UITableViewCell> cell = it->second;
      // Must come before reloadData, which recycles whatever is still in visible_ and would take
      // the cell off screen before it had faded.
      visible_.erase(it);
      UIView::animateWithDuration(kDeleteFadeDuration, [&] { cell->setAlpha(0); },
                                  [this, cell, alive = std::weak_ptr<UIView>(weak_from_this())](bool) {
                                    // The cell is held until the fade ends, but the table only
                                    // weakly, so its pool is touched only if it still exists.
                                    // Alpha goes back to 1 because the cell may serve another row.
                                    cell->removeFromSuperview();
                                    cell->setAlpha(1);
                                    if (alive.expired() || cell->reuseIdentifier().empty()) return;
                                    pool_[cell->reuseIdentifier()].push_back(cell);
                                  });
    }
  }
  reloadData();
}
// The paths are not used: the whole table is read again, and the data source must already count
// the new rows by the next layout.
void UITableView::insertRowsAtIndexPaths(const std::vector<IndexPath>&, bool) { reloadData(); }

void UITableView::layoutSubviews() {
  if (!loaded_) {
    loaded_ = true;
    measure();
    // A selection survives a reload unless its row is gone: with row 4 selected and four rows
    // left, it is cleared.
    if (selected_ && selected_->row >= numberOfRowsInSection(selected_->section)) selected_.reset();
  }
  CGRect seen = bounds();
  // Cells that left the visible area go to the pool.
  for (auto it = visible_.begin(); it != visible_.end();) {
    // Fetched first because recycle erases the entry, which makes its iterator useless but leaves
    // the others of the map valid.
    auto next = std::next(it);
    if (!rectForRowAtIndexPath({it->first.first, it->first.second}).intersects(seen)) recycle(it);
    it = next;
  }
  for (size_t s = 0; s < sections_.size(); ++s) {
    const Section& sec = sections_[s];
    for (size_t r = 0; r < sec.rowTops.size(); ++r) {
      IndexPath p{int64_t(s), int64_t(r)};
      CGRect rect = rectForRowAtIndexPath(p);
      // A row that has its cell is left as it is, so scrolling asks the data source only for rows
      // coming into sight.
      if (!rect.intersects(seen) || visible_.count({p.section, p.row})) continue;
      // No null check is needed on the source: sections exist only if one was set when measuring,
      // and setting another, or none, forces a new measure.
      std::shared_ptr<UITableViewCell> cell = dataSource_->cellForRowAtIndexPath(*this, p);
      if (!cell) continue;
      // The index bar keeps its column: checkmarks stay clear of it.
      if (!indexTitles_.empty()) rect.size.width -= kIndexBarWidth;
      cell->setFrame(rect);
      // A cell from the pool may still show the state of its former row, so selection and editing
      // are set each time.
      cell->setSelected(selected_ == p);
      cell->setEditing(editing_, editingStyleForRow(p));
      // Index 0 puts cells behind the footers, headers and index bar, whatever order they were
      // added in.
      insertSubview(cell, 0);
      visible_[{p.section, p.row}] = cell;
    }
  }
  for (size_t s = 0; s < sections_.size(); ++s) {
    const Section& sec = sections_[s];
    if (!sec.footer) continue;
    sec.footer->setFrame(rectForFooterInSection(int64_t(s)));
    if (sec.footer->superview() != this) addSubview(sec.footer);
  }
  // Headers: a band per titled section with its title inset.
  headers_.resize(sections_.size());
  for (size_t s = 0; s < sections_.size(); ++s) {
    const Section& sec = sections_[s];
    auto& h = headers_[s];
    if (sec.title.empty()) {
      if (h) h->removeFromSuperview(), h.reset();
      continue;
    }
    // Header views are kept by section number and reused after a reload; only the frame and text
    // are set anew on each layout.
    if (!h) {
      h = std::make_shared<UIView>();
      h->setUserInteractionEnabled(false);
      if (style_ == TableViewStyle::Plain) h->setBackgroundColor(Color::white(0.93));
      auto title = std::make_shared<UILabel>();
      title->setFont(Font::boldSystemFont(style_ == TableViewStyle::Grouped ? 15 : 17));
      title->setTextColor(style_ == TableViewStyle::Grouped ? Color::white(0.43) : Color::black());
      h->addSubview(title);
      addSubview(h);
    }
    h->setFrame({0, sec.top, bounds().width(), sec.headerHeight});
    // The cast relies on the label being the header's first subview; anything put in before it
    // would break this.
    auto& title = static_cast<UILabel&>(*h->subviews().front());
    title.setText(sec.title);
    title.setFrame({kHeaderInset, 0, bounds().width() - 2 * kHeaderInset, sec.headerHeight});
  }
  if (indexTitles_.empty()) {
    if (indexBar_) indexBar_->removeFromSuperview(), indexBar_.reset();
  } else {
    if (!indexBar_) indexBar_ = std::make_shared<SectionIndexBar>(*this);
    indexBar_->setFrame(sectionIndexRect());
    // Headers and footers added earlier in this layout would cover the bar, so it is brought to
    // the front each time.
    if (indexBar_->superview() != this) addSubview(indexBar_);
    else bringSubviewToFront(indexBar_.get());
    indexBar_->setNeedsDisplay();
  }
}

void UITableView::touchesEnded(const TouchSet& touches, const UIEvent&) {
  // The touch that ends a drag is not a tap and must not select the row beneath it.
  if (touches.empty() || isDragging()) return;
  CGPoint p = touches.front()->locationInView(this);
  std::optional<IndexPath> path = indexPathForRowAtPoint(p);
  if (!path) return;
  if (editing_) {
    // A row asking to delete: any other tap takes the question back.
    if (hideDeleteConfirmation()) return;
    // While editing, a tap in the left 38 points of a deletable row asks for confirmation;
    // elsewhere it selects only if selectsWhileEditing_ allows.
    if (p.x < kDeleteMarkWidth && editingStyleForRow(*path) == TableViewCellEditingStyle::Delete) {
      showDeleteConfirmation(*path);
      return;
    }
    if (!selectsWhileEditing_) return;
  }
  select(*path);
}

void UITableView::showDeleteConfirmation(const IndexPath& path) {
  std::shared_ptr<UITableViewCell> cell = cellForRowAtIndexPath(path);
  if (!cell) return;
  confirming_ = cell;
  // The cell is captured weakly, since a callback kept by the cell itself would otherwise keep it
  // alive for good.
  cell->showDeleteConfirmation([this, shown = std::weak_ptr<UITableViewCell>(cell)] {
    std::shared_ptr<UITableViewCell> c = shown.lock();
    if (!c || !editing_) return;
    // The row is looked up when the button is pressed, not remembered from when it was shown,
    // because rows may have shifted or the cell may have left the table.
    std::optional<IndexPath> at = indexPathForCell(*c);
    hideDeleteConfirmation();
    // The style is asked again, as the answer may have changed since the button appeared. The
    // button is already hidden by now, so the commit is free to reload the table.
    if (at && dataSource_ && editingStyleForRow(*at) == TableViewCellEditingStyle::Delete) {
      dataSource_->commitEditingStyle(*this, TableViewCellEditingStyle::Delete, *at);
    }
  });
}

bool UITableView::hideDeleteConfirmation() {
  std::shared_ptr<UITableViewCell> cell = confirming_.lock();
  confirming_.reset();
  // True only if a question was really open, which is how touchesEnded knows the tap is used up; a
  // cell recycled meanwhile has lost its button and does not count.
  if (!cell || !cell->deleteConfirmationButton()) return false;
  cell->hideDeleteConfirmation();
  return true;
}

void UITableView::select(const IndexPath& path) {
  if (selected_ && *selected_ != path) {
    // Copied because deselecting empties selected_, while the delegate still needs the path.
    // Tapping the row already selected skips this block and reports only another selection.
    IndexPath old = *selected_;
    deselectRowAtIndexPath(old, false);
    if (delegate_) delegate_->didDeselectRowAtIndexPath(*this, old);
  }
  selectRowAtIndexPath(path, false);
  if (delegate_) delegate_->didSelectRowAtIndexPath(*this, path);
}

}  // namespace plat
