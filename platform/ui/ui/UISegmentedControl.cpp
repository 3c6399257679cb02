/*
 * Shares its width evenly among the titles, when drawing and when finding the segment under a
 * touch. A tap selects through the same setter as code does and then sends the action; a touch
 * that ends outside, or on the segment already selected, changes nothing.
 */
#include "ui/UISegmentedControl.h"

#include "graphics/GraphicsContext.h"
#include "ui/UITouch.h"

namespace plat {

UISegmentedControl::UISegmentedControl(std::vector<std::string> titles, const CGRect& frame)
    : UIControl(frame), titles_(std::move(titles)), tint_(kTintColor) {}

const std::string& UISegmentedControl::titleForSegment(int64_t index) const {
  // The result is a reference, so the empty title must outlive the call.
  static const std::string none;
  return index >= 0 && index < numberOfSegments() ? titles_[size_t(index)] : none;
}

void UISegmentedControl::setSelectedSegmentIndex(int64_t index) {
  selected_ = index;
  setNeedsDisplay();
}

void UISegmentedControl::setTintColor(const Color& c) {
  tint_ = c;
  setNeedsDisplay();
}

int64_t UISegmentedControl::segmentAtPoint(CGPoint p) const {
  CGRect b = bounds();
  if (titles_.empty() || !b.contains(p)) return kNoSegment;
  // With three titles over 300 points, x = 150 gives 150 / 100, segment 1. The min below covers
  // rounding at the right edge that would give an index one past the last.
  int64_t i = int64_t((p.x - b.minX()) / (b.width() / double(titles_.size())));
  return std::min(i, numberOfSegments() - 1);
}

void UISegmentedControl::touchesEnded(const TouchSet& touches, const UIEvent& event) {
  UIControl::touchesEnded(touches, event);
  if (touches.empty() || !isEnabled()) return;
  int64_t i = segmentAtPoint(touches.front()->locationInView(this));
  if (i == kNoSegment || i == selected_) return;
  setSelectedSegmentIndex(i);
  sendActionsForControlEvents(kControlEventValueChanged);
}

void UISegmentedControl::drawRect(GraphicsContext& ctx, const CGRect&) {
  // The outline is centred on its path, so half a point of inset keeps its 1-point width inside
  // the bounds.
  CGRect b = bounds().insetBy(0.5, 0.5);
  if (titles_.empty() || b.isEmpty()) return;
  const double w = b.width() / double(titles_.size());
  ctx.saveGState();
  ctx.addRoundedRect(b, 4);
  // Clipping rounds the outer corners of a selected end segment. It is undone before the outline
  // is stroked, or the outer half of that line would be cut off.
  ctx.clip();
  for (size_t i = 0; i < titles_.size(); ++i) {
    CGRect seg{b.minX() + w * double(i), b.minY(), w, b.height()};
    const bool on = int64_t(i) == selected_;
    if (on) {
      ctx.setFillColor(tint_);
      ctx.fillRect(seg);
    }
    TextStyle style{Font::systemFont(13), TextAlignment::Center, LineBreakMode::TruncateTail, 1};
    CGSize s = measureText(titles_[i], style, seg.width());
    ctx.drawText(titles_[i], {seg.minX(), seg.midY() - s.height / 2, seg.width(), s.height}, style,
                 on ? Color::white(1) : tint_);
    if (i > 0) {
      ctx.setFillColor(tint_);
      ctx.fillRect({seg.minX() - 0.5, seg.minY(), 1, seg.height()});
    }
  }
  ctx.restoreGState();
  ctx.setStrokeColor(tint_);
  ctx.setLineWidth(1);
  ctx.addRoundedRect(b, 4);
  ctx.strokePath();
}

}  // namespace plat
