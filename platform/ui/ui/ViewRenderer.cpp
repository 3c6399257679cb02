#include "ui/ViewRenderer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "graphics/GraphicsContext.h"
#include "ui/ShapeMask.h"
#include "ui/UIView.h"
#include "ui/UIWindow.h"

namespace plat {

namespace {

// While a snapshot is drawn (main thread only): the view it leaves out.
const UIView* gLeaveOut = nullptr;
bool gSnapshot = false;

// The device-space box a rectangle of the current user space covers.
CGRect deviceBox(const cairo_matrix_t& m, const CGRect& r) {
  return CGAffineTransform{m.xx, m.yx, m.xy, m.yy, m.x0, m.y0}.applyToRect(r);
}

// Views larger than this many pixels a side keep a backing of the part that
// reaches the picture only: cairo makes no image beyond 32767 pixels a side
// (a text view holding a long paste is many times that tall), and one that
// large would hold far more than any window shows.
constexpr int kLargestBacking = 8192;

// The part of `area` (the view's bounds in the current user space) that
// can reach the target's pixels, from the bounds' origin, in whole pixels
// of `scale`.
CGRect reachablePart(cairo_t* cr, const CGRect& area, double scale) {
  cairo_surface_t* target = cairo_get_target(cr);
  if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) return {};
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  if (cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS) return {};
  const CGRect device{0, 0, double(cairo_image_surface_get_width(target)),
                      double(cairo_image_surface_get_height(target))};
  const CGRect shown = deviceBox(m, device).intersection(area);
  if (shown.isEmpty()) return {};
  const double x0 = std::floor((shown.minX() - area.minX()) * scale) / scale;
  const double y0 = std::floor((shown.minY() - area.minY()) * scale) / scale;
  const double x1 = std::ceil((shown.maxX() - area.minX()) * scale) / scale;
  const double y1 = std::ceil((shown.maxY() - area.minY()) * scale) / scale;
  return {x0, y0, x1 - x0, y1 - y0};
}

// Redraws the view's content into its backing when it is stale. `area` is
// where the bounds lie in the current user space.
void updateBacking(UIView& view, cairo_t* cr, const CGRect& area, double scale) {
  UIView::Backing& b = view.backing();
  if (b.drawsNothing) return;
  const CGRect bounds = view.bounds();
  CGRect part{0, 0, bounds.width(), bounds.height()};
  if (std::ceil(bounds.width() * scale) > kLargestBacking || std::ceil(bounds.height() * scale) > kLargestBacking) {
    part = reachablePart(cr, area, scale);
  }
  int w = int(std::ceil(part.width() * scale)), h = int(std::ceil(part.height() * scale));
  bool fits = !b.image.isNull() && b.image.pixelWidth() == w && b.image.pixelHeight() == h &&
              b.image.scale() == scale && b.part == part;
  if (fits && !view.needsDisplay()) return;
  view.markContentDrawn();
  b.part = part;
  if (w < 1 || h < 1 || w > kLargestBacking || h > kLargestBacking) {
    b.image = Image();
    return;
  }
  // The old picture is drawn over when it fits and is ours alone.
  Image image = fits ? std::move(b.image) : Image();
  b.image = Image();
  if (!fits || image.isShared()) {
    image = Image(w, h, scale);
    if (image.isNull()) return;
  } else {
    cairo_t* c = cairo_create(image.surface());
    cairo_set_operator(c, CAIRO_OPERATOR_CLEAR);
    cairo_paint(c);
    cairo_destroy(c);
  }
  {
    GraphicsContext ctx(image);
    const CGRect drawn = part.offsetBy(bounds.minX(), bounds.minY());
    ctx.translate(-drawn.minX(), -drawn.minY());
    view.drawRect(ctx, drawn);
  }
  b.image = b.drawsNothing ? Image() : image;
  ++b.contentVersion;
}

// Beyond this shrinking, cairo's good filter averages boxes of pixels
// instead of interpolating four: many times the cost.
constexpr double kBoxFilterShrink = 1.35;

// Draws a moving view's content that lands shrunk on the picture from a
// copy shrunk once to the density it lands at, so that each frame only
// interpolates; false when the content does not shrink that much.
bool drawShrunk(UIView& view, GraphicsContext& ctx, const Image& content, const CGRect& area,
                const cairo_matrix_t& m) {
  const double density = std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx));  // picture pixels a point
  const int w = int(std::ceil(area.width() * density)), h = int(std::ceil(area.height() * density));
  if (w < 1 || h < 1 || (w * kBoxFilterShrink > content.pixelWidth() && h * kBoxFilterShrink > content.pixelHeight())) {
    return false;
  }
  UIView::Backing& b = view.backing();
  if (b.shrunk.isNull() || b.shrunkVersion != b.contentVersion || b.shrunk.pixelWidth() != w ||
      b.shrunk.pixelHeight() != h) {
    Image shrunk(w, h, 1.0);
    if (shrunk.isNull()) return false;
    {
      GraphicsContext g(shrunk);
      g.drawImage(content, {0, 0, double(w), double(h)});
    }
    b.shrunk = shrunk;
    b.shrunkVersion = b.contentVersion;
  }
  ctx.drawImage(b.shrunk, area);
  return true;
}

// Draws the view's content over its area. Scaled or turned, the content
// would be resampled at every frame (costly when it shrinks); so once the
// view holds still it is resampled once into a picture at the target's
// pixels and copied from there, which gives the same pixels. While it moves,
// a frame (not a full render) draws shrunk content from a copy at its
// density, and asks to draw it again as placed once it holds still.
void drawContent(UIView& view, GraphicsContext& ctx, const Image& content, const CGRect& area, bool frame) {
  cairo_t* cr = ctx.cairo();
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  UIView::Backing& b = view.backing();
  const bool straight = m.xy == 0 && m.yx == 0 && std::fabs(m.xx * area.width() - content.pixelWidth()) < 1e-6 &&
                        std::fabs(m.yy * area.height() - content.pixelHeight()) < 1e-6;
  if (straight) {
    b.placed = Image();
    ctx.drawImage(content, area);
    return;
  }
  const CGRect box = deviceBox(m, area);
  const double ix = std::floor(box.minX()), iy = std::floor(box.minY());
  const int w = int(std::ceil(box.maxX()) - ix), h = int(std::ceil(box.maxY()) - iy);
  std::vector<double> key{m.xx, m.yx, m.xy, m.yy, m.x0 - ix, m.y0 - iy, area.minX(), area.minY(), area.width(),
                          area.height(), double(b.contentVersion), double(w), double(h)};
  if (b.placedKey != key || b.placed.isNull()) {
    const bool still = key == b.lastKey;
    const bool moving = !still && !b.lastKey.empty();
    b.lastKey = key;
    if (moving && frame && drawShrunk(view, ctx, content, area, m)) {
      view.addDamage(view.ownDrawnExtent());
      return;
    }
    if (!still || w < 1 || h < 1) {
      ctx.drawImage(content, area);
      return;
    }
    Image placed(w, h, 1.0);
    cairo_t* c = cairo_create(placed.surface());
    cairo_matrix_t shifted = m;
    shifted.x0 -= ix, shifted.y0 -= iy;
    cairo_set_matrix(c, &shifted);
    {
      GraphicsContext g(c);
      g.drawImage(content, area);
    }
    cairo_destroy(c);
    b.placed = placed;
    b.placedKey = std::move(key);
  }
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_set_source_surface(cr, b.placed.surface(), ix, iy);
  cairo_rectangle(cr, ix, iy, w, h);
  cairo_fill(cr);
  cairo_restore(cr);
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

// The scale a view's content is drawn at: the picture's, or more where the
// view is shown much enlarged (the tablet shows the phone layout at twice
// its size), so that its text is as sharp as the window's. A mild zoom (the
// tile chooser's) keeps the picture's scale and the look it always had.
// Steps of a half keep a growing animation from drawing the content again
// at every frame.
double drawnScale(cairo_t* cr, double scale) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  const double device = std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx));
  return device >= scale * 1.5 ? std::ceil(device * 2) / 2 : scale;
}

// Whether a rectangle in the current user space reaches the pixels drawn.
bool reaches(cairo_t* cr, const CGRect& r, const PixelRect* clip) {
  if (!clip) return true;
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  const CGRect box = deviceBox(m, r);
  return box.maxX() + 1 > clip->x && box.minX() - 1 < clip->x + clip->width && box.maxY() + 1 > clip->y &&
         box.minY() - 1 < clip->y + clip->height;
}

void drawTree(UIView& view, GraphicsContext& ctx, double scale, bool isRoot, const PixelRect* clip) {
  const UIView::DrawnValues drawn = view.drawnValues();
  double alpha = drawn.alpha;
  if (view.isHidden() || alpha <= 0 || &view == gLeaveOut) return;
  CGRect bounds = drawn.bounds;
  cairo_t* cr = ctx.cairo();
  ctx.saveGState();
  if (!isRoot) {
    ctx.translate(drawn.center.x, drawn.center.y);
    ctx.concat(drawn.transform);
    const CGPoint anchor = drawn.anchorIn();
    ctx.translate(-anchor.x, -anchor.y);
  }
  const Layer& layer = view.layer();
  CGRect area{bounds.origin, view.bounds().size};
  const bool shadowed = layer.shadowOpacity() > 0 && !layer.shadowColor().isClear();
  // Only what reaches the pixels drawn is drawn (a view's own drawing with
  // its shadow's reach; all of a clipping view).
  const double reach = shadowed ? layer.shadowReach() : 0;
  const bool own = reaches(cr, area.insetBy(-reach, -reach), clip);
  if (!own && (view.clipsToBounds() || view.subviews().empty())) {
    ctx.restoreGState();
    return;
  }
  const ShapeMask* mask = layer.mask().get();
  bool group = alpha < 1 || mask;
  if (group) cairo_push_group(cr);

  const Image& layerContents = layer.contents();
  // A snapshot uses a backing that is up to date whatever its scale, so the
  // window's next frame need not draw it again.
  const bool backingCurrent = gSnapshot && !view.backing().image.isNull() && !view.needsDisplay() &&
                              view.backing().part.size == view.bounds().size;
  if (own && layerContents.isNull() && !backingCurrent) updateBacking(view, cr, area, drawnScale(cr, scale));
  const Image& content = layerContents.isNull() ? view.backing().image : layerContents;
  // A backing of a part of a large view lands on that part.
  const CGRect contentArea = layerContents.isNull() ? view.backing().part.offsetBy(area.minX(), area.minY()) : area;
  Color background = drawn.background;

  if (own && shadowed) {
    double margin = 0;
    const Image& shadow = shadowOf(view, area.size, scale, margin);
    ctx.drawImage(shadow, {area.minX() - margin, area.minY() - margin, area.width() + 2 * margin,
                           area.height() + 2 * margin});
  }
  if (own && !background.isClear()) {
    ctx.setFillColor(background);
    layerPath(ctx, area, layer.cornerRadius());
    ctx.fillPath();
  }
  if (own && !layer.backgroundPattern().isNull()) {
    ctx.saveGState();
    layerPath(ctx, area, layer.cornerRadius());
    ctx.clip();
    ctx.drawTiledImage(layer.backgroundPattern(), area, area.origin);
    ctx.restoreGState();
  }
  ctx.saveGState();
  if (view.clipsToBounds()) {
    layerPath(ctx, area, layer.cornerRadius());
    ctx.clip();
  }
  if (own && !content.isNull()) {
    // A set picture and a snapshot's drawing are resampled directly: the
    // kept placement is for the window's frames and its content version.
    if (gSnapshot || !layerContents.isNull()) {
      ctx.drawImage(content, contentArea);
    } else {
      drawContent(view, ctx, content, contentArea, clip != nullptr);
    }
  }
  for (size_t i = 0; i < view.subviews().size(); ++i) {
    std::shared_ptr<UIView> sub = view.subviews()[i];
    drawTree(*sub, ctx, scale, false, clip);
  }
  ctx.restoreGState();

  if (own && layer.borderWidth() > 0 && !layer.borderColor().isClear()) {
    double w = layer.borderWidth();
    ctx.setStrokeColor(layer.borderColor());
    ctx.setLineWidth(w);
    layerPath(ctx, area.insetBy(w / 2, w / 2), std::max(0.0, layer.cornerRadius() - w / 2));
    ctx.strokePath();
  }
  if (group) {
    cairo_pop_group_to_source(cr);
    if (mask) {
      // Painted only where the mask's path is filled.
      cairo_save(cr);
      cairo_translate(cr, mask->frame.minX(), mask->frame.minY());
      ctx.beginPath();
      ctx.addPath(mask->path);
      ctx.clip(mask->evenOdd);
      cairo_paint_with_alpha(cr, alpha * mask->fillColor.a);
      cairo_restore(cr);
    } else {
      cairo_paint_with_alpha(cr, alpha);
    }
  }
  ctx.restoreGState();
}

}  // namespace

namespace {

// What one picture shows: a single tree in its own bounds, or several trees
// (windows) each at its drawn placement in a space of which the picture
// shows `area`.
struct Scene {
  UIView* single = nullptr;
  const std::vector<UIView*>* layered = nullptr;
  CGRect area;
};

// Draws the scene into the rectangle (the whole target without one).
void composeIn(const Scene& scene, Image& target, const PixelRect* clip) {
  cairo_t* cr = cairo_create(target.surface());
  if (clip) {
    cairo_rectangle(cr, clip->x, clip->y, clip->width, clip->height);
    cairo_clip(cr);
  }
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_scale(cr, target.scale(), target.scale());
  {
    GraphicsContext ctx(cr);
    if (scene.single) {
      CGRect b = scene.single->drawnValues().bounds;
      cairo_translate(cr, -b.minX(), -b.minY());
      drawTree(*scene.single, ctx, target.scale(), true, clip);
    } else {
      // Each tree placed like a subview of the area's space.
      cairo_translate(cr, -scene.area.minX(), -scene.area.minY());
      for (UIView* view : *scene.layered) drawTree(*view, ctx, target.scale(), false, clip);
    }
  }
  cairo_destroy(cr);
}

void compose(const Scene& scene, Image& target, const std::vector<PixelRect>* pixels) {
  // One rectangle at a time: a clip of one rectangle keeps cairo on its
  // fast paths, and each view outside it is passed over.
  if (pixels) {
    for (const PixelRect& p : *pixels) composeIn(scene, target, &p);
  } else {
    composeIn(scene, target, nullptr);
  }
  cairo_surface_mark_dirty(target.surface());
}

void compose(UIView& view, Image& target, const std::vector<PixelRect>* pixels) {
  compose(Scene{&view, nullptr, {}}, target, pixels);
}

}  // namespace

void renderViewInto(UIView& view, Image& target) {
  view.layoutIfNeeded();
  view.damageAnimations();
  view.takeDamage();
  compose(view, target, nullptr);
}

std::vector<PixelRect> damagePixels(const std::vector<CGRect>& damage, const CGRect& bounds, double scale, int w,
                                    int h) {
  std::vector<PixelRect> out;
  for (const CGRect& r : damage) {
    // Antialiased edges reach into the next pixel.
    int x0 = std::max(0, int(std::floor((r.minX() - bounds.minX()) * scale)) - 1);
    int y0 = std::max(0, int(std::floor((r.minY() - bounds.minY()) * scale)) - 1);
    int x1 = std::min(w, int(std::ceil((r.maxX() - bounds.minX()) * scale)) + 1);
    int y1 = std::min(h, int(std::ceil((r.maxY() - bounds.minY()) * scale)) + 1);
    if (x1 <= x0 || y1 <= y0) continue;
    out.push_back({x0, y0, x1 - x0, y1 - y0});
  }
  // Overlapping rectangles become their bounding box, until none overlap.
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < out.size() && !merged; ++i) {
      for (size_t j = i + 1; j < out.size() && !merged; ++j) {
        PixelRect& a = out[i];
        const PixelRect& b = out[j];
        if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height) {
          int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
          int x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
          a = {x0, y0, x1 - x0, y1 - y0};
          out.erase(out.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
        }
      }
    }
  }
  return out;
}

void renderViewRegion(UIView& view, Image& target, const std::vector<PixelRect>& pixels) {
  if (pixels.empty()) return;
  compose(view, target, &pixels);
}

void renderViewsRegion(const std::vector<UIView*>& views, const CGRect& area, Image& target,
                       const std::vector<PixelRect>& pixels) {
  if (pixels.empty()) return;
  compose(Scene{nullptr, &views, area}, target, &pixels);
}

Image renderScreen(UIWindow& main, double scale) {
  const CGRect area = main.frame();
  Image image(int(std::ceil(area.width() * scale)), int(std::ceil(area.height() * scale)), scale);
  if (image.isNull()) return image;
  std::vector<UIView*> shown;
  const std::vector<UIWindow*> all = UIWindow::windows();  // a layout may make a window
  for (UIWindow* w : all) {
    w->layoutIfNeeded();
    w->damageAnimations();
    w->takeDamage();
    if (!w->isHidden()) shown.push_back(w);
  }
  compose(Scene{nullptr, &shown, area}, image, nullptr);
  return image;
}

bool writeScreenPNG(UIWindow& main, double scale, const std::string& path, std::string* reason) {
  return renderScreen(main, scale).writePNG(path, reason);
}

Image renderView(UIView& view, double scale) {
  CGRect b = view.bounds();
  Image image(int(std::ceil(b.width() * scale)), int(std::ceil(b.height() * scale)), scale);
  if (!image.isNull()) renderViewInto(view, image);
  return image;
}

Image snapshotView(UIView& view, double scale, const UIView* leaveOut) {
  CGRect b = view.bounds();
  Image image(int(std::ceil(b.width() * scale)), int(std::ceil(b.height() * scale)), scale);
  if (image.isNull()) return image;
  view.layoutIfNeeded();
  gSnapshot = true;
  gLeaveOut = leaveOut;
  compose(view, image, nullptr);
  gSnapshot = false;
  gLeaveOut = nullptr;
  return image;
}

bool writeViewPNG(UIView& view, double scale, const std::string& path, std::string* reason) {
  return renderView(view, scale).writePNG(path, reason);
}

}  // namespace plat
