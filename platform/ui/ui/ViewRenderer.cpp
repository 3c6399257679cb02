#include "ui/ViewRenderer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "graphics/GraphicsContext.h"
#include "ui/UIView.h"

namespace plat {

namespace {

// Redraws the view's content into its backing when it is stale.
void updateBacking(UIView& view, double scale) {
  UIView::Backing& b = view.backing();
  if (b.drawsNothing) return;
  CGRect bounds = view.bounds();
  int w = int(std::ceil(bounds.width() * scale)), h = int(std::ceil(bounds.height() * scale));
  bool fits = !b.image.isNull() && b.image.pixelWidth() == w && b.image.pixelHeight() == h && b.image.scale() == scale;
  if (fits && !view.needsDisplay()) return;
  view.markContentDrawn();
  if (w < 1 || h < 1) {
    b.image = Image();
    return;
  }
  Image image(w, h, scale);
  {
    GraphicsContext ctx(image);
    ctx.translate(-bounds.minX(), -bounds.minY());
    view.drawRect(ctx, bounds);
  }
  b.image = b.drawsNothing ? Image() : image;
}

void layerPath(GraphicsContext& ctx, const CGRect& r, double radius) {
  ctx.beginPath();
  ctx.addRoundedRect(r, radius);
}

// The layer's shadow falls from its rounded shape, under everything the view
// draws; the shape itself is cut out of it. Blurring is the costly part of a
// frame, so the picture is kept until the shape or the shadow changes.
const Image& shadowOf(UIView& view, CGSize size, double scale, double& margin) {
  const Layer& layer = view.layer();
  Color color = layer.shadowColor().withAlpha(layer.shadowColor().a * layer.shadowOpacity());
  CGSize offset = layer.shadowOffset();
  double blur = layer.shadowRadius() * 2;
  margin = 1.5 * blur + std::max(std::fabs(offset.width), std::fabs(offset.height)) + 1;
  std::vector<double> key{size.width, size.height, layer.cornerRadius(), blur, offset.width, offset.height,
                          color.r, color.g, color.b, color.a, scale};
  UIView::Backing& b = view.backing();
  if (b.shadowKey == key && !b.shadow.isNull()) return b.shadow;
  Image image(int(std::ceil((size.width + 2 * margin) * scale)), int(std::ceil((size.height + 2 * margin) * scale)),
              scale);
  if (!image.isNull()) {
    GraphicsContext ctx(image);
    CGRect shape{margin, margin, size.width, size.height};
    ctx.setShadow(offset, blur, color);
    ctx.setFillColor(Color::black());
    layerPath(ctx, shape, layer.cornerRadius());
    ctx.fillPath();
    ctx.setShadow({}, 0, Color::clear());
    layerPath(ctx, shape, layer.cornerRadius());
    cairo_set_operator(ctx.cairo(), CAIRO_OPERATOR_CLEAR);
    cairo_fill(ctx.cairo());
  }
  b.shadow = image;
  b.shadowKey = std::move(key);
  return b.shadow;
}

void drawTree(UIView& view, GraphicsContext& ctx, double scale, bool isRoot) {
  double alpha = view.presentationAlpha();
  if (view.isHidden() || alpha <= 0) return;
  CGRect bounds = view.presentationBounds();
  cairo_t* cr = ctx.cairo();
  ctx.saveGState();
  if (!isRoot) {
    CGPoint c = view.presentationCenter();
    ctx.translate(c.x, c.y);
    ctx.concat(view.presentationTransform());
    ctx.translate(-bounds.midX(), -bounds.midY());
  }
  bool group = alpha < 1;
  if (group) cairo_push_group(cr);

  const Layer& layer = view.layer();
  CGRect area{bounds.origin, view.bounds().size};
  updateBacking(view, scale);
  const Image& content = view.backing().image;
  Color background = view.presentationBackgroundColor();

  if (layer.shadowOpacity() > 0 && !layer.shadowColor().isClear()) {
    double margin = 0;
    const Image& shadow = shadowOf(view, area.size, scale, margin);
    ctx.drawImage(shadow, {area.minX() - margin, area.minY() - margin, area.width() + 2 * margin,
                           area.height() + 2 * margin});
  }
  if (!background.isClear()) {
    ctx.setFillColor(background);
    layerPath(ctx, area, layer.cornerRadius());
    ctx.fillPath();
  }
  ctx.saveGState();
  if (view.clipsToBounds()) {
    layerPath(ctx, area, layer.cornerRadius());
    ctx.clip();
  }
  if (!content.isNull()) ctx.drawImage(content, area);
  for (size_t i = 0; i < view.subviews().size(); ++i) {
    std::shared_ptr<UIView> sub = view.subviews()[i];
    drawTree(*sub, ctx, scale, false);
  }
  ctx.restoreGState();

  if (layer.borderWidth() > 0 && !layer.borderColor().isClear()) {
    double w = layer.borderWidth();
    ctx.setStrokeColor(layer.borderColor());
    ctx.setLineWidth(w);
    layerPath(ctx, area.insetBy(w / 2, w / 2), std::max(0.0, layer.cornerRadius() - w / 2));
    ctx.strokePath();
  }
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, alpha);
  }
  ctx.restoreGState();
}

}  // namespace

void renderViewInto(UIView& view, Image& target) {
  view.layoutIfNeeded();
  cairo_t* cr = cairo_create(target.surface());
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_scale(cr, target.scale(), target.scale());
  CGRect b = view.presentationBounds();
  cairo_translate(cr, -b.minX(), -b.minY());
  {
    GraphicsContext ctx(cr);
    drawTree(view, ctx, target.scale(), true);
  }
  cairo_destroy(cr);
  cairo_surface_mark_dirty(target.surface());
}

Image renderView(UIView& view, double scale) {
  CGRect b = view.bounds();
  Image image(int(std::ceil(b.width() * scale)), int(std::ceil(b.height() * scale)), scale);
  if (!image.isNull()) renderViewInto(view, image);
  return image;
}

bool writeViewPNG(UIView& view, double scale, const std::string& path) {
  return renderView(view, scale).writePNG(path);
}

}  // namespace plat
