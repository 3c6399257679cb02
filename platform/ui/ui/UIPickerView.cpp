/*
 * Draws columns of rows around a fixed middle band and turns a tap into a selection. Counts and
 * titles are asked of the data source and delegate each time they are needed; only the selected
 * row of each column is stored. Drawing and tapping share the same geometry, so a change to one
 * needs the other.
 */
#include "ui/UIPickerView.h"

#include <algorithm>
#include <cmath>

#include "graphics/GraphicsContext.h"

namespace plat {

UIPickerView::UIPickerView(const CGRect& frame) : UIView(frame) {
  setBackgroundColor(Color::white(1));
  setClipsToBounds(true);
}

int UIPickerView::numberOfComponents() const {
  return dataSource_ ? std::max(0, dataSource_->numberOfComponentsInPickerView(const_cast<UIPickerView&>(*this))) : 0;
}

int UIPickerView::numberOfRowsInComponent(int component) const {
  if (!dataSource_ || component < 0 || component >= numberOfComponents()) return 0;
  return std::max(0, dataSource_->numberOfRowsInComponent(const_cast<UIPickerView&>(*this), component));
}

int UIPickerView::selectedRowInComponent(int component) const {
  // Also covers a column out of range, which has no rows, so the index below is never negative.
  if (numberOfRowsInComponent(component) == 0) return -1;
  // A column without a stored entry yet counts as being at row 0.
  return component < int(selected_.size()) ? selected_[size_t(component)] : 0;
}

void UIPickerView::selectRow(int row, int component, bool) {
  const int rows = numberOfRowsInComponent(component);
  if (rows == 0) return;
  if (int(selected_.size()) <= component) selected_.resize(size_t(component) + 1, 0);
  selected_[size_t(component)] = std::clamp(row, 0, rows - 1);
  setNeedsDisplay();
}

void UIPickerView::reloadAllComponents() {
  // New columns start at row 0; dropped ones lose their selection.
  selected_.resize(size_t(numberOfComponents()), 0);
  for (size_t c = 0; c < selected_.size(); ++c) {
    const int rows = numberOfRowsInComponent(int(c));
    selected_[c] = rows == 0 ? 0 : std::min(selected_[c], rows - 1);
  }
  setNeedsDisplay();
}

void UIPickerView::drawRect(GraphicsContext& ctx, const CGRect&) {
  const CGRect b = bounds();
  const int columns = numberOfComponents();
  const double mid = b.midY() - kRowHeight / 2;
  ctx.setFillColor(Color::white(0.92));
  ctx.fillRect({b.minX(), mid, b.width(), kRowHeight});
  if (columns == 0 || !delegate_) return;
  const double width = b.width() / columns;
  TextStyle style{Font::systemFont(20), TextAlignment::Center, LineBreakMode::TruncateTail, 1};
  for (int c = 0; c < columns; ++c) {
    const int rows = numberOfRowsInComponent(c);
    const int selected = selectedRowInComponent(c);
    for (int r = 0; r < rows; ++r) {
      const double y = mid + (r - selected) * kRowHeight;
      // Rows wholly outside the view are skipped before their title is asked for.
      if (y + kRowHeight < b.minY() || y > b.maxY()) continue;
      const std::string title = delegate_->titleForRow(*this, r, c);
      const Color color = r == selected ? Color::black() : Color::white(0.6);
      ctx.drawText(title, {b.minX() + width * c + 4, y + 5, width - 8, kRowHeight - 5}, style, color);
    }
  }
}

void UIPickerView::touchesEnded(const TouchSet& touches, const UIEvent& event) {
  const int columns = numberOfComponents();
  if (touches.empty() || columns == 0) {
    UIView::touchesEnded(touches, event);
    return;
  }
  const CGPoint at = touches.front()->locationInView(this);
  const CGRect b = bounds();
  const int c = std::clamp(int((at.x - b.minX()) / (b.width() / columns)), 0, columns - 1);
  const int selected = selectedRowInComponent(c);
  if (selected < 0) return;
  const double mid = b.midY() - kRowHeight / 2;
  // With the band's top at 92, a tap at 130 gives floor(38 / 32) = 1, the next row. One at 80
  // gives floor(-0.375) = -1, where plain truncation would give 0.
  const int row = selected + int(std::floor((at.y - mid) / kRowHeight));
  if (row < 0 || row >= numberOfRowsInComponent(c)) return;
  selectRow(row, c);
  // Told even when the row tapped was already selected.
  if (delegate_) delegate_->didSelectRow(*this, row, c);
}

}  // namespace plat
