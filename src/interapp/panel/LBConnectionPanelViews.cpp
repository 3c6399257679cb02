/*
 * Paints the panel's body, the inset and the divider with paths, gradients and shadows. The edge
 * stored as the position picks the outline; the body clips to it first, so the gradient, rim, grip
 * and separator that follow stay within it. Rim lines are stroked on or outside the outline, so
 * that the clip trims them and lets their glow fall inwards. A new frame or position also updates
 * the stretchable part.
 */
#include "interapp/panel/LBConnectionPanelViews.h"

#include <cmath>
#include <numbers>

#include "graphics/GraphicsContext.h"

namespace {

using plat::CGRect;
using plat::Color;
constexpr double kViewsPi = std::numbers::pi;

Color viewsGrey(double level, double alpha = 1) { return Color{level, level, level, alpha}; }

}  // namespace

LBLinkbusConnectionPanelView::LBLinkbusConnectionPanelView(const CGRect& frame) : plat::UIView(frame) {
  handleView_ = std::make_shared<plat::UIView>(CGRect{0, 0, kLBPanelHandleLength, kLBPanelHandleLength});
  addSubview(handleView_);
  setBackgroundColor(Color::clear());
  layer().setShadowOpacity(0.3);
  layer().setShadowOffset({0, 1});
  layer().setShadowRadius(2);
  // The base constructor took the frame without passing through setFrame(), so the stretch has to
  // be worked out here.
  updateContentStretch();
}

void LBLinkbusConnectionPanelView::setFrame(const CGRect& frame) {
  plat::UIView::setFrame(frame);
  updateContentStretch();
}

void LBLinkbusConnectionPanelView::setPosition(int32_t position) {
  position_ = position;
  setNeedsDisplay();
  updateContentStretch();
}

void LBLinkbusConnectionPanelView::updateContentStretch() {
  if (handleTabMode_) return;
  const CGRect f = frame();
  const double w = f.width(), h = f.height();
  const double unstretched = kLBPanelHandleLength + 1 + kLBPanelCornerRadius;  // 59.77…
  // For a 200-point wide panel at the bottom the part starts at 51 / 200 = 0.255 and is (200 -
  // 59.77) / 200 = 0.701 wide, which leaves out the last 8.77 points, the rounded corner.
  if (position_ == LBPanelEdgeBottom) {
    // An empty frame, as the view has when the panel makes it, would divide by zero; the earlier
    // stretch stays.
    if (w > 0) contentStretch_ = {(kLBPanelHandleLength + 1) / w, 0, (w - unstretched) / w, 1};
  } else if (h > 0) {
    contentStretch_ = {0, (kLBPanelHandleLength + 1) / h, 1, (h - unstretched) / h};
  }
}

CGRect LBLinkbusConnectionPanelView::gripArea() const {
  if (handleTabMode_) return bounds().insetBy(5, 5);
  return CGRect{0, 0, kLBPanelHandleLength, kLBPanelHandleLength}.insetBy(10, 15);
}

void LBLinkbusConnectionPanelView::drawRect(plat::GraphicsContext& ctx, const CGRect& dirty) {
  const int32_t edge = position_;
  const double w = bounds().width(), h = bounds().height();
  const double r = kLBPanelCornerRadius, R = kLBPanelRimRadius;

  ctx.beginPath();
  switch (edge) {
    case LBPanelEdgeRight:
      ctx.addArc(r, r, r, kViewsPi, -kViewsPi / 2, false);
      ctx.addLineTo(w, 0);
      ctx.addLineTo(w, h);
      ctx.addArc(r, h - r, r, kViewsPi / 2, kViewsPi, false);
      ctx.closePath();
      break;
    case LBPanelEdgeLeft:
      ctx.moveTo(0, 0);
      ctx.addArc(w - r, r, r, -kViewsPi / 2, 0, false);
      ctx.addArc(w - r, h - r, r, 0, kViewsPi / 2, false);
      ctx.addLineTo(0, h);
      ctx.closePath();
      break;
    case LBPanelEdgeBottom:
      ctx.addArc(r, r, r, kViewsPi, -kViewsPi / 2, false);
      ctx.addArc(w - r, r, r, -kViewsPi / 2, 0, false);
      ctx.addLineTo(w, h);
      ctx.addLineTo(0, h);
      ctx.closePath();
      break;
    default:
      break;
  }
  // With no outline (an unknown edge) the clip is left as it is.
  if (edge >= LBPanelEdgeRight && edge <= LBPanelEdgeBottom) ctx.clip();
  // The clip isn't saved or restored here, so it also bounds everything painted after the
  // gradient.
  ctx.drawLinearGradient({0, 0}, {0, h}, {{0, viewsGrey(0.9)}, {1, viewsGrey(0.7)}}, false);

  ctx.setLineWidth(3);
  ctx.saveGState();
  ctx.setStrokeColor(viewsGrey(1));
  ctx.setShadow({0, 0}, 5, viewsGrey(1));
  ctx.beginPath();
  bool highlight = true;
  switch (edge) {
    case LBPanelEdgeRight:
      // The arc's centre is at (r, R) with R = r + 3: it starts 3 points left of the view, outside
      // the clip, and meets the top edge at y = 0, where the clip keeps the lower half of the
      // 3-point line.
      ctx.addArc(r, R, R, kViewsPi, -kViewsPi / 2, false);
      ctx.addLineTo(w, 0);
      break;
    case LBPanelEdgeLeft:
      ctx.moveTo(0, 0);
      ctx.addArc(w - r, R, R, -kViewsPi / 2, 0, false);
      break;
    case LBPanelEdgeBottom:
      ctx.addArc(r, R, R, kViewsPi, -kViewsPi / 2, false);
      ctx.addArc(w - r, R, R, -kViewsPi / 2, 0, false);
      break;
    default:
      highlight = false;
  }
  if (highlight) ctx.strokePath();
  ctx.setStrokeColor(Color{0, 0, 0, 0.3});
  ctx.setShadow({0, 0}, 5, Color::black());
  ctx.beginPath();
  bool shade = true;
  switch (edge) {
    case LBPanelEdgeRight:
      ctx.addArc(r, h - R, R, kViewsPi, kViewsPi / 2, true);
      ctx.addLineTo(w, h);
      break;
    case LBPanelEdgeLeft:
      ctx.moveTo(0, h);
      ctx.addArc(w - r, h - R, R, kViewsPi / 2, 0, true);
      break;
    default:
      shade = false;
  }
  if (shade) ctx.strokePath();
  ctx.beginPath();
  ctx.restoreGState();

  if (edge == LBPanelEdgeBottom) return;

  const CGRect grip = gripArea();
  if (dirty.intersects(grip)) {
    ctx.saveGState();
    ctx.setFillColor(viewsGrey(0.5));
    ctx.setShadow({0, 1}, 0, viewsGrey(1, 0.8));
    // For the usual 30 x 20 area this gives 30 / 7 = 4 columns and 20 / 5 = 4 rows. The block is 4
    // * 7 - 5 = 23 wide, so it starts at 10 + round(3.5) = 14 and the dots stand at 14, 21, 28 and
    // 35.
    const int columns = int(grip.width() / 7), rows = int(grip.height() / 5);
    const double x0 = grip.minX() + std::round((grip.width() - (columns * 7 - 5)) * 0.5);
    const double y0 = grip.minY() + std::round((grip.height() - (rows * 5 - 3)) * 0.5);
    for (double y = y0; y < grip.maxY(); y += 5)
      for (double x = x0; x < grip.maxX(); x += 7) ctx.fillRect({x, y, 2, 2});
    ctx.restoreGState();
  }
  if (!handleTabMode_) {
    const CGRect separator{0, 49, w, 1};
    if (dirty.intersects(separator)) {
      ctx.setFillColor(Color{0, 0, 0, 0.25});
      ctx.fillRect(separator);
      ctx.setFillColor(viewsGrey(1, 0.8));
      ctx.fillRect(separator.offsetBy(0, 1));
    }
  }
}

LBLinkbusConnectionPanelInsetView::LBLinkbusConnectionPanelInsetView(const CGRect& frame) : plat::UIView(frame) {
  setBackgroundColor(Color::clear());
}

void LBLinkbusConnectionPanelInsetView::renderPathInContext(plat::GraphicsContext& ctx, const CGRect& rect) const {
  const double W = rect.width(), H = rect.height();
  const double k = (position_ == LBPanelEdgeBottom ? H : W) * kLBPanelCornerFactor;
  // Starts a new path, so a pending one is dropped. The notch takes 6 points from the side it
  // stands on: at the bottom edge the body begins at x = 6 with the tip at (0, H / 2), elsewhere
  // it begins at y = 6 with the tip at (W / 2, 0).
  ctx.beginPath();
  if (position_ == LBPanelEdgeBottom) {
    ctx.addArc(k + 6, k, k, kViewsPi, -kViewsPi / 2, false);
    ctx.addArc(W - k, k, k, -kViewsPi / 2, 0, false);
    ctx.addArc(W - k, H - 1 - k, k, 0, kViewsPi / 2, false);
    ctx.addArc(k + 6, H - 1 - k, k, kViewsPi / 2, kViewsPi, false);
    ctx.addLineTo(6, H / 2 + 6);
    ctx.addLineTo(0, H / 2);
    ctx.addLineTo(6, H / 2 - 6);
  } else {
    ctx.addArc(k, k + 6, k, kViewsPi, -kViewsPi / 2, false);
    ctx.addLineTo(W / 2 - 6, 6);
    ctx.addLineTo(W / 2, 0);
    ctx.addLineTo(W / 2 + 6, 6);
    ctx.addArc(W - k, k + 6, k, -kViewsPi / 2, 0, false);
    ctx.addArc(W - k, H - 1 - k, k, 0, kViewsPi / 2, false);
    ctx.addArc(k, H - 1 - k, k, kViewsPi / 2, kViewsPi, false);
  }
  ctx.closePath();
}

void LBLinkbusConnectionPanelInsetView::drawRect(plat::GraphicsContext& ctx, const CGRect&) {
  const CGRect b = bounds();
  const double w = b.width(), h = b.height();
  const double k = (position_ == LBPanelEdgeBottom ? h : w) * kLBPanelCornerFactor;
  renderPathInContext(ctx, b);
  ctx.clip();
  ctx.setFillColor(viewsGrey(0.7));
  ctx.fillRect(b);
  ctx.setLineWidth(2);
  ctx.setStrokeColor(Color{0, 0, 0, 0.3});
  ctx.setShadow({0, 0}, 4, Color::black());
  // One point shorter than the clip, so that the whole 2-point line shows at the bottom (h - 3 to
  // h - 1), while at the sides the clip cuts off its outer half.
  renderPathInContext(ctx, {0, 0, w, h - 1});
  ctx.strokePath();
  ctx.setLineWidth(2);
  ctx.setStrokeColor(viewsGrey(1, 0.8));
  ctx.setShadow({0, 0}, 3, viewsGrey(1));
  ctx.beginPath();
  // These arcs reach y = h - 1, the clip's lower edge, so the upper half of the line shows.
  ctx.addArc(k, h - k - 3, k + 2, kViewsPi, kViewsPi / 2, true);
  ctx.addArc(w - k, h - k - 3, k + 2, kViewsPi / 2, 0, true);
  ctx.strokePath();
}

void LBLinkbusConnectionPanelDivider::drawRect(plat::GraphicsContext& ctx, const CGRect&) {
  const double w = bounds().width(), h = bounds().height();
  const bool vertical = w <= h;
  const CGRect line = vertical ? CGRect{0, 0, 1, h} : CGRect{0, 0, w, 1};
  ctx.setFillColor(Color{0, 0, 0, 0.3});
  ctx.fillRect(line);
  ctx.setFillColor(viewsGrey(1));
  ctx.fillRect(vertical ? line.offsetBy(1, 0) : line.offsetBy(0, 1));
}
