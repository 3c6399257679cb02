/*
 * Draws shapes, images, gradients and text through a cairo context, with a state of its own beside
 * cairo's. Transform, clip, line settings and operator live in cairo, while colours, alpha, shadow
 * and image clips live in State, so saving and restoring must move both stacks together. Shapes
 * gather in cairo's current path until a fill, stroke or clip uses them up. Fills, strokes and
 * images pass through withImageClips and, inside it, withShadow, so a mask cuts the shadow along
 * with the shape. What they paint is a callback, which withShadow may run on an offscreen context
 * before the real one.
 */
#include "graphics/GraphicsContext.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "graphics/LaidOutText.h"
#include "graphics/Path.h"
#include "graphics/TextLayout.h"

namespace plat {

// Copied whole on every save, image clips included, so clips added after a save vanish with the
// matching restore.
struct GraphicsContext::State {
  Color fill = Color::black();
  Color stroke = Color::black();
  double alpha = 1.0;
  CGSize shadowOffset;
  double shadowBlur = 0;
  Color shadowColor = Color::clear();
  // Image clips, outermost first, each with the transform it was given in.
  struct ImageClip {
    Image image;
    CGRect rect;
    cairo_matrix_t matrix;
  };
  std::vector<ImageClip> imageClips;
};

namespace {

// The two alphas multiply: a colour of alpha 0.5 drawn at a global alpha of 0.5 paints at 0.25.
void setSource(cairo_t* cr, const Color& c, double alpha) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * alpha); }

// Three passes of a box blur on the alpha channel come close to a gaussian.
void blurAlpha(cairo_surface_t* s, int radius) {
  if (radius < 1) return;
  // Cairo must finish pending drawing before the pixels are touched directly, and be told
  // afterwards that they changed.
  cairo_surface_flush(s);
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  // Cairo gives the stride in bytes; ARGB32 pixels take four, so this is the step between rows in
  // pixels.
  int stride = cairo_image_surface_get_stride(s) / 4;
  auto* px = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
  std::vector<int> line(static_cast<size_t>(std::max(w, h)));
  // Blurs `count` lines of `length` pixels each; `step` leads to the next pixel of a line and
  // `lineStep` to the next line, so the same code serves rows and columns.
  auto pass = [&](int count, int length, int step, int lineStep) {
    for (int l = 0; l < count; ++l) {
      uint32_t* p = px + l * lineStep;
      // The line is copied first because results are written over the pixels that later windows
      // still need.
      for (int i = 0; i < length; ++i) line[size_t(i)] = int(p[i * step] >> 24);
      int sum = 0;
      // The window around pixel 0, with everything beyond the line's ends counted as transparent.
      for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < length) ? line[size_t(i)] : 0;
      for (int i = 0; i < length; ++i) {
        // The window slides by dropping one value and adding one, so the cost does not grow with
        // the radius. With radius 1, the alphas 0 0 255 0 0 become 0 85 85 85 0. The colour bits
        // end up zero, which suits a surface used only as a mask.
        p[i * step] = uint32_t(sum / (2 * radius + 1)) << 24;
        int out = i - radius, in = i + radius + 1;
        if (out >= 0) sum -= line[size_t(out)];
        if (in < length) sum += line[size_t(in)];
      }
    }
  };
  // Each round spreads coverage by `radius` pixels in both directions, three times the radius in
  // all; withShadow leaves a margin of that size.
  for (int k = 0; k < 3; ++k) {
    pass(h, w, 1, stride);
    pass(w, h, stride, 1);
  }
  cairo_surface_mark_dirty(s);
}

}  // namespace

// Scaling once here lets callers work in points: on an image of scale 2, a rectangle 10 wide
// covers 20 pixels.
GraphicsContext::GraphicsContext(Image& target)
    : cr_(cairo_create(target.surface())), owned_(true), state_(std::make_unique<State>()) {
  cairo_scale(cr_, target.scale(), target.scale());
}

// The context is borrowed: it keeps the transform it came with, is not destroyed here, and has to
// outlive this object.
GraphicsContext::GraphicsContext(cairo_t* cr) : cr_(cr), owned_(false), state_(std::make_unique<State>()) {}

GraphicsContext::~GraphicsContext() {
  if (owned_) cairo_destroy(cr_);
}

void GraphicsContext::saveGState() {
  cairo_save(cr_);
  saved_.push_back(*state_);
}

void GraphicsContext::restoreGState() {
  // A restore without a save is ignored; passing it on would put the cairo context into its error
  // state, after which it draws nothing.
  if (saved_.empty()) return;
  cairo_restore(cr_);
  *state_ = saved_.back();
  saved_.pop_back();
}

void GraphicsContext::translate(double tx, double ty) { cairo_translate(cr_, tx, ty); }
void GraphicsContext::scale(double sx, double sy) { cairo_scale(cr_, sx, sy); }
void GraphicsContext::rotate(double radians) { cairo_rotate(cr_, radians); }

void GraphicsContext::concat(const CGAffineTransform& t) {
  cairo_matrix_t m;
  // Cairo's order xx, yx, xy, yy, x0, y0 matches a, b, c, d, tx, ty. The new transform applies to
  // coordinates before the one already set.
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
  cairo_transform(cr_, &m);
}

void GraphicsContext::beginPath() { cairo_new_path(cr_); }
void GraphicsContext::moveTo(double x, double y) { cairo_move_to(cr_, x, y); }
void GraphicsContext::addLineTo(double x, double y) { cairo_line_to(cr_, x, y); }

void GraphicsContext::addArc(double cx, double cy, double radius, double start, double end, bool clockwise) {
  // Clockwise selects falling angles, which run anticlockwise on screen while y grows down. Either
  // call first joins an existing current point to the start of the arc with a line.
  if (clockwise) {
    cairo_arc_negative(cr_, cx, cy, radius, start, end);
  } else {
    cairo_arc(cr_, cx, cy, radius, start, end);
  }
}

void GraphicsContext::addArcToPoint(double x1, double y1, double x2, double y2, double radius) {
  // Without a current point there is no first leg to round, so the path just starts at the corner.
  if (!cairo_has_current_point(cr_)) {
    cairo_move_to(cr_, x1, y1);
    return;
  }
  double x0 = 0, y0 = 0;
  cairo_get_current_point(cr_, &x0, &y0);
  // Unit vectors from the corner along both legs.
  double ax = x0 - x1, ay = y0 - y1, bx = x2 - x1, by = y2 - y1;
  const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
  const double cross = ax * by - ay * bx;
  // The cross product is la * lb * sin(angle), so dividing out the lengths makes this a test of
  // the angle alone. Legs in one line have no corner to round, and the divisions below would fail
  // on a zero length.
  if (radius <= 0 || la == 0 || lb == 0 || std::fabs(cross) < 1e-12 * la * lb) {
    cairo_line_to(cr_, x1, y1);
    return;
  }
  ax /= la, ay /= la, bx /= lb, by /= lb;
  // For a path at (0, 0) with corner (10, 0), next point (10, 10) and radius 2, the angle is 90
  // degrees and the reach 2. The arc touches at (8, 0) and (10, 2), around the centre (8, 2).
  const double angle = std::acos(std::clamp(ax * bx + ay * by, -1.0, 1.0));  // between the legs
  const double reach = radius / std::tan(angle / 2);                        // corner to each touching point
  const double tx0 = x1 + ax * reach, ty0 = y1 + ay * reach;
  const double tx1 = x1 + bx * reach, ty1 = y1 + by * reach;
  // The centre lies on the bisector, radius / sin(angle / 2) from the corner.
  double mx = ax + bx, my = ay + by;
  const double lm = std::hypot(mx, my);
  mx /= lm, my /= lm;
  const double d = radius / std::sin(angle / 2);
  const double cx = x1 + mx * d, cy = y1 + my * d;
  cairo_line_to(cr_, tx0, ty0);
  // In the example above these are -90 and 0 degrees, and the cross product is -100, so the arc
  // runs through growing angles.
  const double start = std::atan2(ty0 - cy, tx0 - cx), end = std::atan2(ty1 - cy, tx1 - cx);
  // Turning right on screen (y down) is a growing angle.
  if (cross < 0) {
    cairo_arc(cr_, cx, cy, radius, start, end);
  } else {
    cairo_arc_negative(cr_, cx, cy, radius, start, end);
  }
}

void GraphicsContext::addRect(const CGRect& r) { cairo_rectangle(cr_, r.minX(), r.minY(), r.width(), r.height()); }

void GraphicsContext::addRoundedRect(const CGRect& r, double radius) {
  // The radius stops at half the shorter side, so opposite corners never overlap: 100 by 20 with
  // radius 30 gets radius 10 and round ends.
  radius = std::min({radius, r.width() / 2, r.height() / 2});
  if (radius <= 0) return addRect(r);
  // Starts a separate figure; otherwise cairo would draw a line from the current point to the
  // first arc. The straight sides need no calls, as each arc is joined to the end of the one
  // before.
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, r.maxX() - radius, r.minY() + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr_, r.maxX() - radius, r.maxY() - radius, radius, 0, M_PI / 2);
  cairo_arc(cr_, r.minX() + radius, r.maxY() - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr_, r.minX() + radius, r.minY() + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr_);
}

void GraphicsContext::addPath(const Path& path) {
  for (const Path::Element& element : path.elements) {
    // Whatever is not a Rect is added as an ellipse, so a further shape would need a branch of its
    // own.
    if (element.shape == Path::Shape::Rect) {
      addRect(element.rect);
    } else {
      addEllipseInRect(element.rect);
    }
  }
}

void GraphicsContext::addEllipseInRect(const CGRect& r) {
  // A zero width or height would give a scale of zero, which cairo rejects as an invalid matrix.
  if (r.isEmpty()) return;
  cairo_save(cr_);
  cairo_translate(cr_, r.midX(), r.midY());
  cairo_scale(cr_, r.width() / 2, r.height() / 2);
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
  cairo_close_path(cr_);
  // This brings back the transform but keeps the path, which is not part of cairo's saved state. A
  // later stroke therefore has an even width rather than one stretched with the ellipse.
  cairo_restore(cr_);
}

void GraphicsContext::closePath() { cairo_close_path(cr_); }

// Draws once more offscreen, blurs that copy's coverage and lays it under
// the real drawing in the shadow colour. The path survives for `draw` on cr_.
template <class Draw>
void GraphicsContext::withShadow(Draw&& draw) {
  // `draw` must paint on the context it is handed, not on cr_ directly, because with a shadow it
  // runs on both the copy and the target.
  const State& s = *state_;
  if (s.shadowColor.isClear()) {
    draw(cr_);
    return;
  }
  cairo_matrix_t m;
  cairo_get_matrix(cr_, &m);
  // The root of the determinant is the mean scale of the transform. Only this size is applied to
  // the offset, so the shadow falls in the same device direction however the drawing is rotated.
  double deviceScale = std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx));
  double ox = s.shadowOffset.width * deviceScale, oy = s.shadowOffset.height * deviceScale;
  // Half the blur, in device pixels: a blur of 6 at scale 2 gives radius 6.
  int radius = static_cast<int>(std::lround(s.shadowBlur * deviceScale / 2));

  // The offscreen copy covers the shape (with room for a stroke), where its
  // moved shadow can still land inside the clip, plus the blur.
  double px0, py0, px1, py1;
  // These extents leave out the stroke, hence the padding by the line width. They come from the
  // current path, which is why drawImage lays its rectangle down as a path before drawing.
  cairo_path_extents(cr_, &px0, &py0, &px1, &py1);
  double pad = cairo_get_line_width(cr_);
  CGRect shape = CGAffineTransform{m.xx, m.yx, m.xy, m.yy, m.x0, m.y0}.applyToRect(
      {px0 - pad, py0 - pad, px1 - px0 + 2 * pad, py1 - py0 + 2 * pad});
  double x0, y0, x1, y1;
  cairo_save(cr_);
  // With the identity matrix the clip's extents come out in device pixels, the units of the
  // transformed shape.
  cairo_identity_matrix(cr_);
  cairo_clip_extents(cr_, &x0, &y0, &x1, &y1);
  cairo_restore(cr_);
  // Moving the clip back by the offset finds the part whose shadow will be seen. With a shape at
  // 10..110, a clip at 0..100, an offset of 20 and radius 2, the copy spans 4..86.
  x0 = std::max(shape.minX(), x0 - ox) - 3 * radius, y0 = std::max(shape.minY(), y0 - oy) - 3 * radius;
  x1 = std::min(shape.maxX(), x1 - ox) + 3 * radius, y1 = std::min(shape.maxY(), y1 - oy) + 3 * radius;
  x0 = std::floor(x0), y0 = std::floor(y0), x1 = std::ceil(x1), y1 = std::ceil(y1);
  int w = int(x1 - x0), h = int(y1 - y0);
  // When the copy would be empty or exceed 16384 pixels on a side, only the shadow is left out;
  // the drawing itself still follows.
  if (w > 0 && h > 0 && w <= 16384 && h <= 16384) {
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* c2 = cairo_create(copy);
    cairo_matrix_t shifted = m;
    // Device pixel (x0, y0) becomes pixel (0, 0) of the copy.
    shifted.x0 -= x0, shifted.y0 -= y0;
    cairo_set_matrix(c2, &shifted);
    cairo_path_t* path = cairo_copy_path(cr_);
    cairo_append_path(c2, path);
    cairo_path_destroy(path);
    // A new cairo context starts with default line settings, so those that shape a stroke are
    // carried over one by one; a setting added to the class that changes coverage belongs here
    // too.
    cairo_set_line_width(c2, cairo_get_line_width(cr_));
    cairo_set_line_cap(c2, cairo_get_line_cap(cr_));
    cairo_set_line_join(c2, cairo_get_line_join(cr_));
    cairo_set_fill_rule(c2, cairo_get_fill_rule(cr_));
    int dashes = cairo_get_dash_count(cr_);
    if (dashes > 0) {
      std::vector<double> d(static_cast<size_t>(dashes));
      double phase = 0;
      cairo_get_dash(cr_, d.data(), &phase);
      cairo_set_dash(c2, d.data(), dashes, phase);
    }
    draw(c2);
    cairo_destroy(c2);
    blurAlpha(copy, radius);
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    setSource(cr_, s.shadowColor, s.alpha);
    // Only the copy's alpha counts here, so the colours `draw` used do not show in the shadow. The
    // position is in device pixels, hence the identity matrix.
    cairo_mask_surface(cr_, copy, x0 + ox, y0 + oy);
    cairo_restore(cr_);
    cairo_surface_destroy(copy);
  }
  draw(cr_);
}

namespace {

// Places an image's pixels over `rect` with the first row at its larger y.
void placeFlipped(cairo_t* cr, const CGRect& rect, int pixelWidth, int pixelHeight) {
  // For a rectangle at (10, 20) sized 50 by 40 and an image of 100 by 80 pixels, row 0 lies at y =
  // 60 and the image's far edge at y = 20.
  cairo_translate(cr, rect.minX(), rect.maxY());
  cairo_scale(cr, rect.width() / pixelWidth, -rect.height() / pixelHeight);
}

// Masks with the surface's alpha at the origin, its edge pixels continued
// (so that scaling does not fade the rim).
void maskWith(cairo_t* cr, cairo_surface_t* surface, cairo_filter_t filter) {
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(pattern, filter);
  cairo_mask(cr, pattern);
  cairo_pattern_destroy(pattern);
}

}  // namespace

// Draws into a group for each image clip, innermost first, and lays each
// group down through its clip's alpha. The path survives for `draw`.
template <class Draw>
void GraphicsContext::withImageClips(Draw&& draw, size_t level) {
  const auto& clips = state_->imageClips;
  // Past the last clip the drawing itself runs; with no image clips it runs at once, without any
  // group.
  if (level == clips.size()) {
    draw();
    return;
  }
  cairo_path_t* path = cairo_copy_path(cr_);
  cairo_push_group(cr_);
  cairo_append_path(cr_, path);
  cairo_path_destroy(path);
  withImageClips(draw, level + 1);
  cairo_pattern_t* group = cairo_pop_group(cr_);
  const auto& clip = clips[level];
  cairo_save(cr_);
  // Cairo ties a source to the transform in force when it is set. Setting the group before the
  // matrix changes keeps the drawing in place while the mask is positioned.
  cairo_set_source(cr_, group);
  // The transform from the time of clipToMask, so later moves of the context do not drag the mask
  // along.
  cairo_set_matrix(cr_, &clip.matrix);
  placeFlipped(cr_, clip.rect, clip.image.pixelWidth(), clip.image.pixelHeight());
  cairo_new_path(cr_);
  // maskWith continues the edge pixels without end, so this clip is what stops paint outside the
  // image's rectangle.
  cairo_rectangle(cr_, 0, 0, clip.image.pixelWidth(), clip.image.pixelHeight());
  cairo_clip(cr_);
  maskWith(cr_, clip.image.surface(), CAIRO_FILTER_GOOD);
  cairo_restore(cr_);
  cairo_pattern_destroy(group);
}

void GraphicsContext::fillPath(bool evenOdd) {
  // Set on cr_ before the callbacks run, since withShadow copies the rule from there. With
  // even-odd, a rectangle inside another leaves a hole.
  cairo_set_fill_rule(cr_, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  withImageClips([&] {
    withShadow([&](cairo_t* cr) {
      setSource(cr, state_->fill, state_->alpha);
      cairo_fill_preserve(cr);
    });
  });
  cairo_new_path(cr_);
}

void GraphicsContext::strokePath() {
  withImageClips([&] {
    withShadow([&](cairo_t* cr) {
      setSource(cr, state_->stroke, state_->alpha);
      cairo_stroke_preserve(cr);
    });
  });
  cairo_new_path(cr_);
}

void GraphicsContext::clipToMask(const Image& image, const CGRect& rect) {
  // The empty clip lasts until a restoreGState, as cairo clips can only shrink.
  if (image.isNull() || rect.isEmpty()) {
    // Nothing lets paint through.
    cairo_new_path(cr_);
    cairo_rectangle(cr_, 0, 0, 0, 0);
    cairo_clip(cr_);
    return;
  }
  State::ImageClip clip{image, rect, {}};
  cairo_get_matrix(cr_, &clip.matrix);
  // Nothing is drawn yet: the clip is recorded with its transform, and withImageClips applies it
  // to each drawing that goes through there.
  state_->imageClips.push_back(std::move(clip));
}

void GraphicsContext::drawImageMask(const ImageMask& mask, const CGRect& rect) {
  // The sample count is checked first because the loop below reads width times height bytes.
  if (mask.width < 1 || mask.height < 1 || mask.samples.size() < size_t(mask.width) * size_t(mask.height) ||
      rect.isEmpty())
    return;
  cairo_surface_t* coverage = cairo_image_surface_create(CAIRO_FORMAT_A8, mask.width, mask.height);
  const int stride = cairo_image_surface_get_stride(coverage);
  uint8_t* data = cairo_image_surface_get_data(coverage);
  // Samples are inverted into coverage: 0 paints fully and 255 not at all. Rows are addressed
  // through the stride, as cairo may pad them beyond the width.
  for (int y = 0; y < mask.height; ++y)
    for (int x = 0; x < mask.width; ++x)
      data[size_t(y) * size_t(stride) + size_t(x)] =
          uint8_t(255 - mask.samples[size_t(y) * size_t(mask.width) + size_t(x)]);
  cairo_surface_mark_dirty(coverage);
  cairo_new_path(cr_);
  // This path gives withShadow the extents of the mask; the callback then replaces it with a clip
  // in mask pixels.
  cairo_rectangle(cr_, rect.minX(), rect.minY(), rect.width(), rect.height());
  withImageClips([&] {
    withShadow([&](cairo_t* cr) {
      cairo_save(cr);
      setSource(cr, state_->fill, state_->alpha);
      placeFlipped(cr, rect, mask.width, mask.height);
      cairo_new_path(cr);
      cairo_rectangle(cr, 0, 0, mask.width, mask.height);
      cairo_clip(cr);
      maskWith(cr, coverage, CAIRO_FILTER_NEAREST);  // masks are not interpolated
      cairo_restore(cr);
    });
  });
  cairo_new_path(cr_);
  cairo_surface_destroy(coverage);
}

void GraphicsContext::clearRect(const CGRect& r) {
  cairo_save(cr_);
  cairo_new_path(cr_);
  cairo_rectangle(cr_, r.minX(), r.minY(), r.width(), r.height());
  cairo_clip(cr_);
  // Without image clips the area is simply erased; the save above brings the operator back
  // afterwards.
  if (state_->imageClips.empty()) {
    cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr_);
  } else {
    // What the image clips let through, taken out of what is there.
    cairo_push_group(cr_);
    withImageClips([&] {
      cairo_set_source_rgba(cr_, 0, 0, 0, 1);
      cairo_paint(cr_);
    });
    cairo_pattern_t* through = cairo_pop_group(cr_);
    // Removes as much as the group is opaque: where the masks let a quarter through, three
    // quarters of the old content stay.
    cairo_set_operator(cr_, CAIRO_OPERATOR_DEST_OUT);
    cairo_set_source(cr_, through);
    cairo_paint(cr_);
    cairo_pattern_destroy(through);
  }
  cairo_restore(cr_);
  cairo_new_path(cr_);
}

void GraphicsContext::fillRect(const CGRect& r) {
  // Any path begun before is discarded, here and in fillEllipseInRect.
  beginPath();
  addRect(r);
  fillPath();
}

void GraphicsContext::fillEllipseInRect(const CGRect& r) {
  beginPath();
  addEllipseInRect(r);
  fillPath();
}

void GraphicsContext::setFillColor(const Color& c) { state_->fill = c; }
void GraphicsContext::setStrokeColor(const Color& c) { state_->stroke = c; }
void GraphicsContext::setLineWidth(double width) { cairo_set_line_width(cr_, width); }

void GraphicsContext::setLineDash(double phase, const std::vector<double>& lengths) {
  // An empty list turns dashing off and gives solid lines. Cairo rejects negative lengths and
  // lists that are all zero.
  cairo_set_dash(cr_, lengths.data(), static_cast<int>(lengths.size()), phase);
}

void GraphicsContext::setAlpha(double alpha) { state_->alpha = std::clamp(alpha, 0.0, 1.0); }

void GraphicsContext::setShadow(CGSize offset, double blur, const Color& color) {
  state_->shadowOffset = offset;
  // A negative blur counts as none, which leaves a hard-edged shadow. A clear colour switches the
  // shadow off.
  state_->shadowBlur = std::max(0.0, blur);
  state_->shadowColor = color;
}

void GraphicsContext::clip(bool evenOdd) {
  cairo_set_fill_rule(cr_, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  // Narrows the current clip and uses up the path; only a restoreGState widens it again.
  cairo_clip(cr_);
}

void GraphicsContext::clipToRect(const CGRect& r) {
  cairo_new_path(cr_);
  addRect(r);
  cairo_clip(cr_);
}

void GraphicsContext::setLineCap(LineCap cap) {
  cairo_set_line_cap(cr_, cap == LineCap::Round ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
}

void GraphicsContext::setBlendMode(BlendMode mode) {
  // Every mode but PlusLighter draws as plain OVER. The operator belongs to cairo's state, so
  // saveGState covers it.
  cairo_set_operator(cr_, mode == BlendMode::PlusLighter ? CAIRO_OPERATOR_ADD : CAIRO_OPERATOR_OVER);
}

void GraphicsContext::drawRadialGradient(CGPoint startCenter, double startRadius, CGPoint endCenter, double endRadius,
                                         const std::vector<GradientStop>& stops, bool extend) {
  paintGradient(
      cairo_pattern_create_radial(startCenter.x, startCenter.y, startRadius, endCenter.x, endCenter.y, endRadius),
      stops, extend);
}

void GraphicsContext::drawLinearGradient(CGPoint start, CGPoint end, const std::vector<GradientStop>& stops,
                                         bool extend) {
  paintGradient(cairo_pattern_create_linear(start.x, start.y, end.x, end.y), stops, extend);
}

// Takes ownership of the pattern and destroys it, so the callers can pass a newly created one
// straight in. The gradient fills the current clip rather than a path, and any pending path is
// dropped.
void GraphicsContext::paintGradient(cairo_pattern_t* pattern, const std::vector<GradientStop>& stops, bool extend) {
  for (const GradientStop& stop : stops) {
    // The global alpha is worked into each stop, as the plain paint below takes none.
    cairo_pattern_add_color_stop_rgba(pattern, stop.location, stop.color.r, stop.color.g, stop.color.b,
                                      stop.color.a * state_->alpha);
  }
  // Without `extend`, nothing is painted beyond the gradient's two ends.
  cairo_pattern_set_extend(pattern, extend ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
  cairo_new_path(cr_);
  withImageClips([&] {
    cairo_save(cr_);
    cairo_set_source(cr_, pattern);
    cairo_paint(cr_);
    cairo_restore(cr_);
  });
  cairo_pattern_destroy(pattern);
}

namespace {

// Paints the pixels `src` (whole pixels) of the image stretched over `dst`,
// inside the clip already set. A part is sampled on its own, so that its
// edges do not blend with the neighbouring part's pixels.
void paintImagePart(cairo_t* cr, const Image& image, const CGRect& src, const CGRect& dst, double alpha) {
  const bool whole = src.minX() == 0 && src.minY() == 0 && src.width() == image.pixelWidth() &&
                     src.height() == image.pixelHeight();
  // Both branches yield a reference owned here, so the one destroy at the end fits either.
  cairo_surface_t* part = whole ? cairo_surface_reference(image.surface())
                                : cairo_surface_create_for_rectangle(image.surface(), src.minX(), src.minY(),
                                                                     src.width(), src.height());
  cairo_save(cr);
  cairo_translate(cr, dst.minX(), dst.minY());
  // `src` must not be empty, as its size divides; drawImage skips empty parts before calling.
  cairo_scale(cr, dst.width() / src.width(), dst.height() / src.height());
  cairo_set_source_surface(cr, part, 0, 0);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
  cairo_surface_destroy(part);
}

}  // namespace

void GraphicsContext::drawTiledImage(const Image& image, const CGRect& rect, CGPoint origin) {
  if (image.isNull() || rect.isEmpty()) return;
  cairo_new_path(cr_);
  cairo_rectangle(cr_, rect.minX(), rect.minY(), rect.width(), rect.height());
  withImageClips([&] {
    withShadow([&](cairo_t* cr) {
      cairo_save(cr);
      // Uses the rectangle path laid above as the clip, on whichever context the callback was
      // given.
      cairo_clip(cr);
      cairo_translate(cr, origin.x, origin.y);
      // Brings image pixels to points, so a tile of 100 pixels at scale 2 repeats every 50 points,
      // with one corner at `origin`.
      cairo_scale(cr, 1.0 / image.scale(), 1.0 / image.scale());
      cairo_set_source_surface(cr, image.surface(), 0, 0);
      cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
      cairo_paint_with_alpha(cr, state_->alpha);
      cairo_restore(cr);
    });
  });
  cairo_new_path(cr_);
}

void GraphicsContext::drawImage(const Image& image, const CGRect& rect) {
  if (image.isNull() || rect.isEmpty()) return;
  cairo_new_path(cr_);
  cairo_rectangle(cr_, rect.minX(), rect.minY(), rect.width(), rect.height());
  withImageClips([&] {
    withShadow([&](cairo_t* cr) {
      if (image.capInsets().isZero()) {
        cairo_save(cr);
        cairo_clip(cr);
        paintImagePart(cr, image, {0, 0, double(image.pixelWidth()), double(image.pixelHeight())}, rect,
                       state_->alpha);
        cairo_restore(cr);
        return;
      }
      // Nine parts: columns and rows split at the insets, in pixels of the
      // image and in points of the rectangle (caps shrink together when the
      // rectangle is smaller than both caps).
      const UIEdgeInsets& in = image.capInsets();
      const double k = image.scale();
      const double pw = image.pixelWidth(), ph = image.pixelHeight();
      const double left = std::min(std::round(in.left * k), pw), top = std::min(std::round(in.top * k), ph);
      // For 40 pixels at scale 2 with insets of 8 on both sides the cuts are 0, 16, 24, 40. The
      // max keeps them in order when the caps overlap in a small image.
      const double sx[4] = {0, left, std::max(left, pw - std::round(in.right * k)), pw};
      const double sy[4] = {0, top, std::max(top, ph - std::round(in.bottom * k)), ph};
      const double capW = in.left + in.right, capH = in.top + in.bottom;
      // The same caps in a rectangle 8 wide need 16 points, so fx is 0.5 and each cap gets 4,
      // leaving no middle.
      const double fx = capW > rect.width() ? rect.width() / capW : 1.0;
      const double fy = capH > rect.height() ? rect.height() / capH : 1.0;
      const double dx[4] = {rect.minX(), rect.minX() + in.left * fx, rect.maxX() - in.right * fx, rect.maxX()};
      const double dy[4] = {rect.minY(), rect.minY() + in.top * fy, rect.maxY() - in.bottom * fy, rect.maxY()};
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
          CGRect src{sx[c], sy[r], sx[c + 1] - sx[c], sy[r + 1] - sy[r]};
          CGRect dst{dx[c], dy[r], dx[c + 1] - dx[c], dy[r + 1] - dy[r]};
          // Parts squeezed to nothing are passed over, since paintImagePart would divide by zero
          // or scale by it.
          if (src.width() <= 0 || src.height() <= 0 || dst.width() <= 0 || dst.height() <= 0) continue;
          cairo_save(cr);
          // On the first part the whole rectangle is still the current path and would otherwise
          // widen the clip.
          cairo_new_path(cr);
          cairo_rectangle(cr, dst.minX(), dst.minY(), dst.width(), dst.height());
          cairo_clip(cr);
          paintImagePart(cr, image, src, dst, state_->alpha);
          cairo_restore(cr);
        }
      }
    });
  });
  cairo_new_path(cr_);
}

CGSize GraphicsContext::drawText(const std::string& text, const CGRect& rect, const TextStyle& style,
                                 const Color& color) {
  detail::Layout l = detail::makeLayout(text, style, rect.width());
  // Text taller than the rectangle is cut at its bottom edge, and the size answered is cut
  // likewise.
  double height = std::min(l.height, rect.height());
  cairo_new_path(cr_);
  // Serves twice: withShadow measures this path, and the callback clips to it.
  cairo_rectangle(cr_, rect.minX(), rect.minY(), rect.width(), height);
  withShadow([&](cairo_t* cr) {
    cairo_save(cr);
    cairo_clip(cr);
    setSource(cr, color, state_->alpha);
    cairo_move_to(cr, rect.minX(), rect.minY());
    pango_cairo_show_layout(cr, l.layout);
    cairo_restore(cr);
  });
  cairo_new_path(cr_);
  g_object_unref(l.layout);
  return {std::ceil(std::min(l.width, rect.width())), std::ceil(height)};
}

void GraphicsContext::drawLaidOutText(const LaidOutText& text, CGPoint origin, double width, const Color& color,
                                      const CGRect& visible) {
  if (text.parts_.empty()) return;
  cairo_new_path(cr_);
  cairo_rectangle(cr_, origin.x, origin.y, width, text.size().height);
  withShadow([&](cairo_t* cr) {
    cairo_save(cr);
    cairo_clip(cr);
    setSource(cr, color, state_->alpha);
    // Line by line as a whole layout is drawn, passing over the lines that
    // lie outside the visible band.
    for (const LaidOutText::Part& part : text.parts_) {
      // Pango positions are integers in units of 1/PANGO_SCALE, so a top of 20480 is 20 points.
      const double partTop = origin.y + double(part.top) / PANGO_SCALE;
      // Stopping here relies on the parts being ordered from top to bottom.
      if (partTop > visible.maxY()) break;
      if (partTop + double(part.height) / PANGO_SCALE < visible.minY()) continue;
      PangoLayoutIter* iter = pango_layout_get_iter(part.layout);
      for (int i = 0; i < part.lines; ++i) {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iter, nullptr, &logical);
        const double top = partTop + logical.y / double(PANGO_SCALE);
        const double bottom = top + logical.height / double(PANGO_SCALE);
        if (top > visible.maxY()) break;
        if (bottom >= visible.minY()) {
          // A single line is drawn from its baseline, unlike a whole layout, which is placed by
          // its top left corner.
          const double baseline = partTop + pango_layout_iter_get_baseline(iter) / double(PANGO_SCALE);
          cairo_move_to(cr, origin.x + logical.x / double(PANGO_SCALE), baseline);
          pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(iter));
        }
        if (!pango_layout_iter_next_line(iter)) break;
      }
      pango_layout_iter_free(iter);
    }
    cairo_restore(cr);
  });
  cairo_new_path(cr_);
}

void GraphicsContext::showTextAtPoint(const std::string& text, CGPoint point, const Font& font, const Color& color,
                                      double characterSpacing) {
  detail::Layout l = detail::makeLayout(text, TextStyle{font}, 0);
  if (characterSpacing != 0) {
    PangoAttrList* attrs = pango_attr_list_new();
    // Letter spacing is also in Pango units: 1.5 points become 1536.
    pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(static_cast<int>(characterSpacing * PANGO_SCALE)));
    pango_layout_set_attributes(l.layout, attrs);
    pango_attr_list_unref(attrs);
  }
  const double baseline = static_cast<double>(pango_layout_get_baseline(l.layout)) / PANGO_SCALE;
  cairo_new_path(cr_);
  withShadow([&](cairo_t* cr) {
    cairo_save(cr);
    setSource(cr, color, state_->alpha);
    // `point` lies on the baseline, while Pango places a layout by its top: with y = 100 and a
    // baseline 12 down, the layout starts at 88.
    cairo_move_to(cr, point.x, point.y - baseline);
    pango_cairo_show_layout(cr, l.layout);
    cairo_restore(cr);
  });
  cairo_new_path(cr_);
  g_object_unref(l.layout);
}

}  // namespace plat
