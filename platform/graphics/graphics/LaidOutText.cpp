#include "graphics/LaidOutText.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "graphics/GraphicsContext.h"
#include "graphics/TextLayout.h"

namespace plat {

namespace {

// Bytes laid out at a time: several lines at any width a screen has, few
// enough that a window costs little. A paragraph without spaces (a pasted
// log of numbers and hyphens) costs word wrapping time that grows faster
// than its length even within a window: 35 ms for 4 KB, 3.5 ms for 1 KB,
// and an edit at the end lays out one window or two.
constexpr size_t kWindow = 1024;

}  // namespace

LaidOutText::LaidOutText(const std::string& text, const TextStyle& style, double width)
    : text_(text), style_(style), width_(width) {
  layOutFrom(0);
}

void LaidOutText::update(const std::string& text) {
  const size_t common = std::min(text.size(), text_.size());
  const size_t shared = size_t(std::mismatch(text.begin(), text.begin() + ptrdiff_t(common), text_.begin()).first -
                               text.begin());
  if (shared == text.size() && shared == text_.size()) {
    windowsLaidOut_ = 0;
    return;
  }
  text_ = text;
  // A window that ends before the first changed byte holds the same text
  // and was not the last (that one ends at the text's end, which is changed
  // or past the shared bytes): a layout made anew would lay it out alike.
  // A text short enough for one layout is laid out whole.
  size_t first = 0;
  if (parts_.size() > 1 && text_.size() > kWindow) {
    while (first < parts_.size() && parts_[first].end < shared) ++first;
  }
  layOutFrom(first);
}

void LaidOutText::layOutFrom(size_t first) {
  release(first);
  windowsLaidOut_ = 0;
  const std::string& text = text_;
  const bool wraps = width_ > 0 && style_.numberOfLines == 0 &&
                     (style_.lineBreak == LineBreakMode::WordWrap || style_.lineBreak == LineBreakMode::CharWrap);
  if (!wraps || text.size() <= kWindow) {
    detail::Layout l = detail::makeLayout(text, style_, width_);
    windowsLaidOut_ = 1;
    PangoRectangle logical;
    pango_layout_get_extents(l.layout, nullptr, &logical);
    parts_.push_back({l.layout, pango_layout_get_line_count(l.layout), 0, logical.height,
                      logical.x + logical.width, text.size(), text.size()});
    size_ = {std::ceil(l.width), std::ceil(l.height)};
    return;
  }
  int64_t top = 0, widest = 0;
  size_t start = 0;
  if (first > 0) {
    // parts_ now ends with the last part kept; the next starts where its
    // last line ended.
    const Part& last = parts_.back();
    top = last.top + last.height;
    for (const Part& p : parts_) widest = std::max(widest, p.widest);
    start = last.next;
  }
  while (start < text.size()) {
    size_t end = std::min(text.size(), start + kWindow);
    while (end < text.size() && end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    detail::Layout l = detail::makeLayout(text.substr(start, end - start), style_, width_);
    ++windowsLaidOut_;
    const int lines = pango_layout_get_line_count(l.layout);
    int keep = lines;
    size_t next = end;
    if (end < text.size() && lines > 1) {
      // The last line may go on past the window: it starts the next one.
      keep = lines - 1;
      next = start + size_t(pango_layout_get_line_readonly(l.layout, keep)->start_index);
    }
    int64_t bottom = 0, wide = 0;
    PangoLayoutIter* iter = pango_layout_get_iter(l.layout);
    for (int i = 0; i < keep; ++i) {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(iter, nullptr, &logical);
      bottom = logical.y + logical.height;
      wide = std::max<int64_t>(wide, logical.x + logical.width);
      if (!pango_layout_iter_next_line(iter)) break;
    }
    pango_layout_iter_free(iter);
    parts_.push_back({l.layout, keep, top, bottom, wide, end, next});
    widest = std::max(widest, wide);
    top += bottom;
    start = next;
  }
  size_ = {std::ceil(double(widest) / PANGO_SCALE), std::ceil(double(top) / PANGO_SCALE)};
}

void LaidOutText::release(size_t from) {
  for (size_t i = from; i < parts_.size(); ++i) g_object_unref(parts_[i].layout);
  parts_.resize(std::min(from, parts_.size()));
}

LaidOutText::~LaidOutText() { release(); }

LaidOutText::LaidOutText(LaidOutText&& other) noexcept
    : text_(std::move(other.text_)),
      style_(other.style_),
      width_(other.width_),
      parts_(std::exchange(other.parts_, {})),
      size_(other.size_),
      windowsLaidOut_(other.windowsLaidOut_) {}

LaidOutText& LaidOutText::operator=(LaidOutText&& other) noexcept {
  if (this != &other) {
    release();
    text_ = std::move(other.text_);
    style_ = other.style_;
    width_ = other.width_;
    parts_ = std::exchange(other.parts_, {});
    size_ = other.size_;
    windowsLaidOut_ = other.windowsLaidOut_;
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
