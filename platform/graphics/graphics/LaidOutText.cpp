#include "graphics/LaidOutText.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "graphics/GraphicsContext.h"
#include "graphics/TextLayout.h"

namespace plat {

namespace {

// Bytes laid out at a time (kWindowBytes): several lines at any width a
// screen has, few enough that a window costs little. A paragraph without
// spaces (a pasted log of numbers and hyphens) costs word wrapping time that
// grows faster than its length even within a window: 35 ms for 4 KB, 3.5 ms
// for 1 KB, and an edit at the end lays out one window or two.

// The paragraph breaks of the layouts: LF, CR, CR LF and U+2029. The
// length of the one at byte i, 0 when none starts there.
size_t paragraphBreakAt(std::string_view s, size_t i) {
  if (s[i] == '\n') return 1;
  if (s[i] == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
  if (s[i] == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && s[i + 2] == '\xA9') return 3;
  return 0;
}

// Where the paragraph that holds byte `at` begins.
size_t paragraphStart(std::string_view s, size_t at) {
  while (at > 0) {
    const char c = s[at - 1];
    if (c == '\n' || c == '\r' || (c == '\xA9' && at >= 3 && s[at - 3] == '\xE2' && s[at - 2] == '\x80')) break;
    --at;
  }
  return at;
}

// Where the paragraph that begins at byte `from` ends (its break's first byte).
size_t paragraphEnd(std::string_view s, size_t from) {
  while (from < s.size() && paragraphBreakAt(s, from) == 0) ++from;
  return from;
}

// The direction one layout of the whole text gives the paragraph that
// begins at `from`: that of its first letter with one, else that of the
// paragraph before it (left to right for the first). The same test the
// layouts make.
bool paragraphRunsRightToLeft(std::string_view s, size_t from) {
  for (;;) {
    const size_t end = paragraphEnd(s, from);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const PangoDirection d = pango_find_base_dir(s.data() + from, int(end - from));
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (d == PANGO_DIRECTION_RTL) return true;
    if (d == PANGO_DIRECTION_LTR || from == 0) return false;
    // A break ends the paragraph before; CR LF is one.
    size_t before = from - 1;
    if (s[before] == '\n' && before > 0 && s[before - 1] == '\r') --before;
    else if (s[before] == '\xA9') before -= 2;
    from = paragraphStart(s, before);
  }
}

constexpr const char* kLeftToRightMark = "\u200E";
constexpr const char* kRightToLeftMark = "\u200F";
constexpr int kMarkBytes = 3;

// Whether a text may hold right-to-left letters or marks, which reorder a
// line: Hebrew to N'Ko and their presentation forms, the right-to-left
// marks and embeddings, and the right-to-left scripts beyond the basic plane.
bool mayRunRightToLeft(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    uint32_t cp = c & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
    for (int k = 1; k < length && i + size_t(k) < s.size(); ++k) cp = (cp << 6) | (s[i + size_t(k)] & 0x3F);
    i += size_t(length);
    if ((cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF) ||
        cp == 0x200F || cp == 0x202B || cp == 0x202E || cp == 0x2067 || (cp >= 0x10800 && cp <= 0x10FFF) ||
        (cp >= 0x1E800 && cp <= 0x1EFFF)) {
      return true;
    }
  }
  return false;
}

// Where a line ends: at the first line or paragraph break.
size_t firstLineEnd(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\n' || c == '\r') return i;
    // U+2028 and U+2029
    if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) return i;
  }
  return s.size();
}

// Whether a text may be cut before this character: not before a mark or
// a joiner, which belong with what comes before them.
bool startsACluster(gunichar c) { return !g_unichar_ismark(c) && g_unichar_type(c) != G_UNICODE_FORMAT; }

}  // namespace

LaidOutText LaidOutText::firstLineFromLeft(const std::string& text, const TextStyle& style, double width) {
  const std::string_view line(text.data(), firstLineEnd(text));
  TextStyle one = style;
  one.numberOfLines = 1;
  one.lineBreak = LineBreakMode::Clip;
  // Enough of the line to cover the width, with room for the glyphs at the
  // cut, whose shapes may join with what was cut off.
  const double wanted = width + 4 * style.font.size;
  // No letter is narrower than a fifth of the font's size, but marks and
  // joiners take no room: a cut too short is made again twice as long.
  size_t chars = size_t(wanted / (0.2 * std::max(1.0, style.font.size))) + 8;
  if (line.size() <= chars) return LaidOutText(std::string(line), one, 0);

  // The characters' starts, and their levels in the line's bidirectional
  // order: all 0 for a line that holds nothing that runs right to left.
  std::vector<size_t> starts;
  starts.reserve(line.size());
  for (const char* p = line.data(); p < line.data() + line.size(); p = g_utf8_next_char(p)) {
    starts.push_back(size_t(p - line.data()));
  }
  const size_t n = starts.size();
  bool rightToLeft = false;
  guint8* levels = nullptr;
  if (mayRunRightToLeft(line)) {
    PangoDirection base = PANGO_DIRECTION_NEUTRAL;
    levels = pango_log2vis_get_embedding_levels(line.data(), int(line.size()), &base);
    rightToLeft = base == PANGO_DIRECTION_RTL;
  }
  const guint8 own = rightToLeft ? 1 : 0;
  auto at = [&](size_t i) { return g_utf8_get_char(line.data() + starts[i]); };
  auto level = [&](size_t i) { return levels ? levels[i] : guint8(0); };
  // Left to right, the line's start shows: it is cut before character k,
  // where the line is at its own level on both sides. Right to left its
  // end shows: it is cut before a letter of its own direction at its own
  // level, which starts the stretch as it started a run of the line.
  auto leftToRightCut = [&](size_t k) {
    for (; k < n; ++k) {
      if (level(k - 1) == own && level(k) == own && startsACluster(at(k))) return k;
    }
    return n;
  };
  auto rightToLeftCut = [&](size_t k) {
    for (;; --k) {
      if (k == 0) return k;
      // A letter at the line's own odd level runs right to left itself.
      if (level(k) == own && g_unichar_isalpha(at(k))) return k;
    }
  };
  LaidOutText shown;
  for (;;) {
    size_t from = 0, to = n;
    if (chars < n) {
      if (rightToLeft) from = rightToLeftCut(n - chars);
      else to = leftToRightCut(chars);
    }
    const size_t begin = starts[from], end = to < n ? starts[to] : line.size();
    shown = LaidOutText(std::string(line.substr(begin, end - begin)), one, 0);
    if ((from == 0 && to == n) || shown.size().width >= wanted) break;
    chars *= 2;
  }
  g_free(levels);
  return shown;
}

LaidOutText::LaidOutText(const std::string& text, const TextStyle& style, double width, size_t windowBytes)
    : text_(text), style_(style), width_(width), window_(std::max<size_t>(windowBytes, 16)) {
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
  if (parts_.size() > 1 && text_.size() > window_) {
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
  if (!wraps || text.size() <= window_) {
    detail::Layout l = detail::makeLayout(text, style_, width_);
    windowsLaidOut_ = 1;
    PangoRectangle logical;
    pango_layout_get_extents(l.layout, nullptr, &logical);
    parts_.push_back({l.layout, pango_layout_get_line_count(l.layout), 0, logical.height,
                      logical.x + logical.width, logical.x, 0, text.size(), text.size(), 0});
    size_ = {std::ceil(l.width), std::ceil(l.height)};
    return;
  }
  // The lines' extent across: from the leftmost start (right-to-left lines
  // stand against the right edge) to the rightmost end, as one layout measures.
  int64_t top = 0, widest = 0, leftmost = std::numeric_limits<int64_t>::max();
  size_t start = 0;
  if (first > 0) {
    // parts_ now ends with the last part kept; the next starts where its
    // last line ended.
    const Part& last = parts_.back();
    top = last.top + last.height;
    for (const Part& p : parts_) widest = std::max(widest, p.widest), leftmost = std::min(leftmost, p.left);
    start = last.next;
  }
  // The paragraph the window begins in and its direction, found once for
  // each paragraph that windows begin in.
  size_t paragraph = std::string::npos, paragraphEnds = 0;
  bool rightToLeft = false;
  std::string window;
  while (start < text.size()) {
    size_t end = std::min(text.size(), start + window_);
    while (end < text.size() && end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    if (end < text.size() && end > start + 1 && text[end - 1] == '\r' && text[end] == '\n') --end;
    window.clear();
    int lead = 0;
    if (start > 0) {
      if (paragraph == std::string::npos || start < paragraph || start > paragraphEnds) {
        paragraph = paragraphStart(text, start);
        paragraphEnds = paragraphEnd(text, paragraph);
        rightToLeft = paragraphRunsRightToLeft(text, paragraph);
      }
      window = rightToLeft ? kRightToLeftMark : kLeftToRightMark;
      lead = kMarkBytes;
    }
    window.append(text, start, end - start);
    detail::Layout l = detail::makeLayout(window, style_, width_);
    ++windowsLaidOut_;
    const int lines = pango_layout_get_line_count(l.layout);
    int keep = lines;
    size_t next = end;
    if (end < text.size() && lines > 1) {
      // The last line may go on past the window: it starts the next one.
      keep = lines - 1;
      next = start + size_t(pango_layout_get_line_readonly(l.layout, keep)->start_index - lead);
    }
    int64_t bottom = 0, wide = 0, left = std::numeric_limits<int64_t>::max();
    PangoLayoutIter* iter = pango_layout_get_iter(l.layout);
    for (int i = 0; i < keep; ++i) {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(iter, nullptr, &logical);
      bottom = logical.y + logical.height;
      wide = std::max<int64_t>(wide, logical.x + logical.width);
      left = std::min<int64_t>(left, logical.x);
      if (!pango_layout_iter_next_line(iter)) break;
    }
    pango_layout_iter_free(iter);
    parts_.push_back({l.layout, keep, top, bottom, wide, left, start, end, next, lead});
    widest = std::max(widest, wide);
    leftmost = std::min(leftmost, left);
    top += bottom;
    start = next;
  }
  size_ = {std::ceil(double(widest - std::min(leftmost, widest)) / PANGO_SCALE), std::ceil(double(top) / PANGO_SCALE)};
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
      window_(other.window_),
      parts_(std::exchange(other.parts_, {})),
      size_(other.size_),
      windowsLaidOut_(other.windowsLaidOut_) {}

LaidOutText& LaidOutText::operator=(LaidOutText&& other) noexcept {
  if (this != &other) {
    release();
    text_ = std::move(other.text_);
    style_ = other.style_;
    width_ = other.width_;
    window_ = other.window_;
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

std::vector<LaidOutText::Line> LaidOutText::lines() const {
  std::vector<Line> out;
  for (const Part& part : parts_) {
    for (int i = 0; i < part.lines; ++i) {
      const PangoLayoutLine* line = pango_layout_get_line_readonly(part.layout, i);
      const size_t from = size_t(std::max(0, line->start_index - part.lead));
      const size_t to = size_t(std::max(0, line->start_index + line->length - part.lead));
      out.push_back({part.start + from, part.start + to, line->resolved_dir == PANGO_DIRECTION_RTL});
    }
  }
  return out;
}

void LaidOutText::draw(GraphicsContext& ctx, CGPoint origin, double width, const Color& color,
                       const CGRect& visible) const {
  if (!parts_.empty()) ctx.drawLaidOutText(*this, origin, width, color, visible);
}

}  // namespace plat
