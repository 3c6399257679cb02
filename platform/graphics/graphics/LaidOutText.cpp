#include "graphics/LaidOutText.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "graphics/GraphicsContext.h"
#include "graphics/TextLayout.h"

namespace plat {

namespace {

// Bytes laid out at a time: many lines at any width a screen has, few enough
// that a window costs little.
constexpr size_t kWindow = 4096;

}  // namespace

LaidOutText::LaidOutText(const std::string& text, const TextStyle& style, double width) {
  const bool wraps = width > 0 && style.numberOfLines == 0 &&
                     (style.lineBreak == LineBreakMode::WordWrap || style.lineBreak == LineBreakMode::CharWrap);
  if (!wraps || text.size() <= kWindow) {
    detail::Layout l = detail::makeLayout(text, style, width);
    parts_.push_back({l.layout, pango_layout_get_line_count(l.layout), 0});
    size_ = {std::ceil(l.width), std::ceil(l.height)};
    return;
  }
  int64_t top = 0, widest = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = std::min(text.size(), start + kWindow);
    while (end < text.size() && end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    detail::Layout l = detail::makeLayout(text.substr(start, end - start), style, width);
    const int lines = pango_layout_get_line_count(l.layout);
    int keep = lines;
    size_t next = end;
    if (end < text.size() && lines > 1) {
      // The last line may go on past the window: it starts the next one.
      keep = lines - 1;
      next = start + size_t(pango_layout_get_line_readonly(l.layout, keep)->start_index);
    }
    int64_t bottom = 0;
    PangoLayoutIter* iter = pango_layout_get_iter(l.layout);
    for (int i = 0; i < keep; ++i) {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(iter, nullptr, &logical);
      bottom = logical.y + logical.height;
      widest = std::max<int64_t>(widest, logical.x + logical.width);
      if (!pango_layout_iter_next_line(iter)) break;
    }
    pango_layout_iter_free(iter);
    parts_.push_back({l.layout, keep, top});
    top += bottom;
    start = next;
  }
  size_ = {std::ceil(double(widest) / PANGO_SCALE), std::ceil(double(top) / PANGO_SCALE)};
}

void LaidOutText::release() {
  for (const Part& p : parts_) g_object_unref(p.layout);
  parts_.clear();
}

LaidOutText::~LaidOutText() { release(); }

LaidOutText::LaidOutText(LaidOutText&& other) noexcept
    : parts_(std::exchange(other.parts_, {})), size_(other.size_) {}

LaidOutText& LaidOutText::operator=(LaidOutText&& other) noexcept {
  if (this != &other) {
    release();
    parts_ = std::exchange(other.parts_, {});
    size_ = other.size_;
  }
  return *this;
}

double LaidOutText::lastLineWidth() const {
  if (parts_.empty() || parts_.back().lines < 1) return 0;
  const Part& last = parts_.back();
  PangoRectangle logical;
  pango_layout_line_get_extents(pango_layout_get_line_readonly(last.layout, last.lines - 1), nullptr, &logical);
  return std::ceil(logical.width / double(PANGO_SCALE));
}

void LaidOutText::draw(GraphicsContext& ctx, CGPoint origin, double width, const Color& color,
                       const CGRect& visible) const {
  if (!parts_.empty()) ctx.drawLaidOutText(*this, origin, width, color, visible);
}

}  // namespace plat
