/*
 * Draws a like count inside a rounded box whose caret can point to any of four sides. The outer
 * view owns a border view, which in turn holds the count's label as its content, and hands it the
 * caret side, its bounds and the sizing questions. One chain of insets ties measuring, layout and
 * drawing together: half the stroke, room for the caret, then padding. The setters ignore an
 * unchanged value and otherwise only mark the view for layout or display, so the work happens in
 * the later layout and draw passes.
 */
#include "plaza/dialogs/PZLikeBoxView.h"

#include <cmath>
#include <string>

#include "graphics/GraphicsContext.h"
#include "graphics/Text.h"
#include "plaza/dialogs/PZColorFromRGBComponents.h"
#include "ui/UILabel.h"

namespace {

// Twice the caret's height, so the tip stays 3 points inside the margin left for the stroke.
constexpr double kCaretRoom = 6;    // added to the caret edge's inset
constexpr double kCaretHalf = 3;    // half the caret's base, and its height
constexpr double kContentPad = 4;   // between the border and the content
constexpr double kUnbounded = 1e6;  // a size that constrains nothing

// The outline and the count's text both start in this grey.
plat::Color textGrey() { return PZColorFromRGBComponents(106, 113, 128); }

plat::CGRect inset(const plat::CGRect& r, const plat::UIEdgeInsets& i) {
  return {r.origin.x + i.left, r.origin.y + i.top, r.size.width - i.left - i.right, r.size.height - i.top - i.bottom};
}

}  // namespace

// ---- the border

PZLikeBoxBorderView::PZLikeBoxBorderView(const plat::CGRect& frame)
    : UIView(frame), fillColor_(plat::Color::white(1)), foregroundColor_(textGrey()) {
  // With a clear background drawRect paints only the outlined shape, so the strips beside the
  // caret stay transparent.
  setBackgroundColor(plat::Color::clear());
}

void PZLikeBoxBorderView::setBorderCornerRadius(double radius) {
  if (radius == borderCornerRadius_) return;
  borderCornerRadius_ = radius;
  setNeedsDisplay();
}

void PZLikeBoxBorderView::setBorderWidth(double width) {
  if (width == borderWidth_) return;
  borderWidth_ = width;
  setNeedsDisplay();
}

void PZLikeBoxBorderView::setCaretPosition(uint64_t position) {
  if (position == caretPosition_) return;
  caretPosition_ = position;
  // The caret's room moves to another side, so the content's frame changes as well as the drawing.
  setNeedsLayout();
  setNeedsDisplay();
}

void PZLikeBoxBorderView::setContentView(std::shared_ptr<plat::UIView> view) {
  if (view == contentView_) return;
  if (contentView_) contentView_->removeFromSuperview();
  // The old view has left the hierarchy by now. A null view is allowed and leaves an empty border
  // whose content measures zero.
  contentView_ = std::move(view);
  if (contentView_) addSubview(contentView_);
  setNeedsLayout();
}

void PZLikeBoxBorderView::setFillColor(const plat::Color& color) {
  if (color == fillColor_) return;
  fillColor_ = color;
  setNeedsDisplay();
}

void PZLikeBoxBorderView::setForegroundColor(const plat::Color& color) {
  if (color == foregroundColor_) return;
  foregroundColor_ = color;
  setNeedsDisplay();
}

plat::UIEdgeInsets PZLikeBoxBorderView::borderInsets() const {
  const double scale = contentScaleFactor();
  // A stroke is centred on its path, so half its width falls outside; that half is rounded up to
  // whole pixels. At scale 2 a width of 1.5 gives ceil(1.5) / 2 = 1 point. The cast to float drops
  // tiny double errors that would otherwise push ceil up a pixel.
  const double b = std::ceil(static_cast<float>(scale * borderWidth_ * 0.5)) / scale;
  plat::UIEdgeInsets insets{b, b, b, b};
  switch (caretPosition_) {
    case PZLikeBoxCaretPositionTop: insets.top += kCaretRoom; break;
    case PZLikeBoxCaretPositionLeft: insets.left += kCaretRoom; break;
    case PZLikeBoxCaretPositionBottom: insets.bottom += kCaretRoom; break;
    case PZLikeBoxCaretPositionRight: insets.right += kCaretRoom; break;
    default: break;
  }
  return insets;
}

plat::UIEdgeInsets PZLikeBoxBorderView::contentInsets() const {
  // With scale 2, width 1 and a top caret, the border insets are 6.5 at the top and 0.5 elsewhere,
  // so the content's are 10.5 and 4.5.
  plat::UIEdgeInsets i = borderInsets();
  return {i.top + kContentPad, i.left + kContentPad, i.bottom + kContentPad, i.right + kContentPad};
}

plat::CGSize PZLikeBoxBorderView::intrinsicContentSize() const {
  const plat::UIEdgeInsets i = contentInsets();
  plat::CGSize content = contentView_ ? contentView_->sizeThatFits({kUnbounded, kUnbounded}) : plat::CGSize{0, 0};
  return {content.width + i.left + i.right, content.height + i.top + i.bottom};
}

plat::CGSize PZLikeBoxBorderView::sizeThatFits(plat::CGSize size) const {
  const plat::UIEdgeInsets i = contentInsets();
  // The content is offered only what the insets leave, and the insets are added back to its
  // answer. With the insets 10.5 and 4.5, content of 20 by 13 gives 29 by 28.
  plat::CGSize content = contentView_ ? contentView_->sizeThatFits({size.width - i.left - i.right,
                                                              size.height - i.top - i.bottom})
                                : plat::CGSize{0, 0};
  return {content.width + i.left + i.right, content.height + i.top + i.bottom};
}

void PZLikeBoxBorderView::layoutSubviews() {
  if (contentView_) contentView_->setFrame(inset(bounds(), contentInsets()));
}

void PZLikeBoxBorderView::drawRect(plat::GraphicsContext& ctx, const plat::CGRect&) {
  ctx.saveGState();
  if (backgroundColor().a > 0) {
    ctx.setFillColor(backgroundColor());
    ctx.fillRect(bounds());
  }
  // A position past the last side draws no shape at all, only the background; the saved state must
  // still be restored before leaving.
  if (caretPosition_ > PZLikeBoxCaretPositionRight) {
    ctx.restoreGState();
    return;
  }
  ctx.setFillColor(fillColor_);
  ctx.setStrokeColor(foregroundColor_);
  ctx.setLineWidth(borderWidth_);
  // The path runs along the border insets, so the outer half of the stroke and the caret fit
  // within the bounds.
  const plat::CGRect r = inset(bounds(), borderInsets());
  const double L = r.minX(), T = r.minY(), Rt = r.maxX(), B = r.maxY(), mx = r.midX(), my = r.midY();
  const double radius = borderCornerRadius_;
  const double s = contentScaleFactor();
  // Floors to a whole pixel to keep the caret sharp: at scale 2, 20.25 becomes 40 / 2 = 20.
  auto snap = [s](double v) { return std::floor(static_cast<float>(s * v)) / s; };
  const plat::CGPoint TL{L, T}, BL{L, B}, BR{Rt, B}, TR{Rt, T};
  // The caret's three points, then the corners in turn, counter-clockwise
  // on screen; each corner is rounded towards the next.
  plat::CGPoint caret[3];
  plat::CGPoint corners[4];
  // The first corner is the one reached after the caret's third point, and the last one leads back
  // to its first point. For a top caret the path leaves leftwards to TL and returns from TR.
  switch (caretPosition_) {
    case PZLikeBoxCaretPositionTop:
      caret[0] = {snap(mx + kCaretHalf), T}, caret[1] = {snap(mx), T - kCaretHalf}, caret[2] = {snap(mx - kCaretHalf), T};
      corners[0] = TL, corners[1] = BL, corners[2] = BR, corners[3] = TR;
      break;
    case PZLikeBoxCaretPositionLeft:
      caret[0] = {L, snap(my - kCaretHalf)}, caret[1] = {L - kCaretHalf, snap(my)}, caret[2] = {L, snap(my + kCaretHalf)};
      corners[0] = BL, corners[1] = BR, corners[2] = TR, corners[3] = TL;
      break;
    case PZLikeBoxCaretPositionBottom:
      caret[0] = {snap(mx - kCaretHalf), B}, caret[1] = {snap(mx), B + kCaretHalf}, caret[2] = {snap(mx + kCaretHalf), B};
      corners[0] = BR, corners[1] = TR, corners[2] = TL, corners[3] = BL;
      break;
    default:
      caret[0] = {Rt, snap(my + kCaretHalf)}, caret[1] = {Rt + kCaretHalf, snap(my)}, caret[2] = {Rt, snap(my - kCaretHalf)};
      corners[0] = TR, corners[1] = TL, corners[2] = BL, corners[3] = BR;
      break;
  }
  auto outline = [&] {
    ctx.beginPath();
    ctx.moveTo(caret[0].x, caret[0].y);
    ctx.addLineTo(caret[1].x, caret[1].y);
    ctx.addLineTo(caret[2].x, caret[2].y);
    for (int i = 0; i < 4; ++i) {
      const plat::CGPoint& next = corners[(i + 1) % 4];
      ctx.addArcToPoint(corners[i].x, corners[i].y, next.x, next.y, radius);
    }
    ctx.closePath();
  };
  // The fill comes first so that the inner half of the stroke lies on top of it. The path is built
  // again for the stroke, which then does not depend on what fillPath leaves behind.
  outline();
  ctx.fillPath();
  outline();
  ctx.strokePath();
  ctx.restoreGState();
}

// ---- the box

PZLikeBoxView::PZLikeBoxView(const plat::CGRect& frame)
    : UIView(frame),
      borderView_(std::make_shared<PZLikeBoxBorderView>()),
      likeCountLabel_(std::make_shared<plat::UILabel>()) {
  addSubview(borderView_);
  likeCountLabel_->setFont(plat::Font::systemFont(11));
  likeCountLabel_->setTextAlignment(plat::TextAlignment::Center);
  likeCountLabel_->setTextColor(textGrey());
  borderView_->setContentView(likeCountLabel_);
}

void PZLikeBoxView::setCaretPosition(uint64_t position) {
  if (position == caretPosition_) return;
  caretPosition_ = position;
  borderView_->setCaretPosition(position);
  setNeedsLayout();
}

// The second argument is ignored: a new count shows without animation.
void PZLikeBoxView::setLikeCount(uint64_t count, bool) {
  if (count == likeCount_) return;
  likeCount_ = count;
  likeCountLabel_->setText(std::to_string(count));
  setNeedsLayout();
}

plat::CGSize PZLikeBoxView::intrinsicContentSize() const { return borderView_->intrinsicContentSize(); }

plat::CGSize PZLikeBoxView::sizeThatFits(plat::CGSize size) const { return borderView_->sizeThatFits(size); }

// The border fills the whole box, and its own layout then places the label.
void PZLikeBoxView::layoutSubviews() { borderView_->setFrame(bounds()); }
