/*
 * Lays the text out once, tags a byte range of the layout with a foreground colour, then shows it
 * clipped to the rectangle, so that one layout gives both the drawing and the size answered.
 */
#include "graphics/ColoredText.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "graphics/GraphicsContext.h"
#include "graphics/TextLayout.h"

namespace plat {

CGSize drawTextWithColorRange(GraphicsContext& ctx, const std::string& text, const CGRect& rect,
                              const TextStyle& style, const Color& color, const TextColorRange& range) {
  detail::Layout l = detail::makeLayout(text, style, rect.width());
  const size_t start = std::min(range.start, text.size());
  // Comparing the length with what is left after start keeps the sum from wrapping: 10 bytes with
  // start 7 and a huge length end at 10.
  const size_t end = start + std::min(range.length, text.size() - start);
  if (end > start) {
    auto channel = [](double v) { return static_cast<guint16>(std::lround(std::clamp(v, 0.0, 1.0) * 65535)); };
    PangoAttrList* attrs = pango_attr_list_new();
    PangoAttribute* fg = pango_attr_foreground_new(channel(range.color.r), channel(range.color.g), channel(range.color.b));
    // Pango counts these in bytes of the UTF-8 text, the end exclusive.
    fg->start_index = static_cast<guint>(start);
    fg->end_index = static_cast<guint>(end);
    pango_attr_list_insert(attrs, fg);
    pango_layout_set_attributes(l.layout, attrs);
    pango_attr_list_unref(attrs);
  }
  const double height = std::min(l.height, rect.height());
  cairo_t* cr = ctx.cairo();
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, rect.minX(), rect.minY(), rect.width(), height);
  cairo_clip(cr);
  // Glyphs outside the range take this source; the foreground attribute overrides it inside.
  cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
  cairo_move_to(cr, rect.minX(), rect.minY());
  pango_cairo_show_layout(cr, l.layout);
  cairo_restore(cr);
  cairo_new_path(cr);
  g_object_unref(l.layout);
  return {std::ceil(std::min(l.width, rect.width())), std::ceil(height)};
}

}  // namespace plat
