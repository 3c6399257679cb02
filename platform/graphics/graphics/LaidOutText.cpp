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

// Whether a text holds explicit embeddings, overrides or isolates (U+202A
// to U+202E, U+2066 to U+2069), which set the levels of what follows them.
bool hasExplicitDirection(std::string_view s) {
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] != '\xE2') continue;
    const unsigned char b = static_cast<unsigned char>(s[i + 1]), c = static_cast<unsigned char>(s[i + 2]);
    if ((b == 0x80 && c >= 0xAA && c <= 0xAE) || (b == 0x81 && c >= 0xA6 && c <= 0xA9)) return true;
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

  // A line without right-to-left letters runs left to right throughout: it
  // may be cut before any character that starts a cluster. Otherwise the
  // line's direction is that of its first letter that sets one, and the
  // levels of the bidirectional order decide where it may be cut.
  const bool mixed = mayRunRightToLeft(line);
  PangoDirection base = PANGO_DIRECTION_LTR;
  if (mixed) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    base = pango_find_base_dir(line.data(), int(line.size()));
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  const bool rightToLeft = base == PANGO_DIRECTION_RTL;
  const guint8 own = rightToLeft ? 1 : 0;
  // Embeddings and isolates opened before the shown end change its levels:
  // then the pass covers the whole line.
  const bool formatted = mixed && hasExplicitDirection(line);
  std::vector<size_t> starts;
  LaidOutText shown;
  for (;;) {
    // The pass covers the part the cut is looked for in, twice the
    // characters wanted and more: from the start of a left-to-right line (a
    // letter at its own level has all before it settled), from the end of a
    // right-to-left one (one of its own letters settles all after it).
    const size_t span = 2 * chars + 64;
    size_t regionStart = 0, regionEnd = line.size();
    starts.clear();
    if (rightToLeft && !formatted) {
      const char* p = line.data() + line.size();
      for (size_t k = 0; k < span && p > line.data(); ++k) p = g_utf8_prev_char(p);
      regionStart = size_t(p - line.data());
    }
    for (const char* p = line.data() + regionStart; p < line.data() + line.size(); p = g_utf8_next_char(p)) {
      if (!rightToLeft && !formatted && starts.size() == span) break;
      starts.push_back(size_t(p - line.data()));
    }
    if (!rightToLeft && starts.size() == span) regionEnd = starts.back();
    const size_t n = starts.size() - (regionEnd < line.size() ? 1 : 0);
    guint8* levels = nullptr;
    if (mixed) {
      PangoDirection given = formatted ? PANGO_DIRECTION_NEUTRAL : base;
      levels = pango_log2vis_get_embedding_levels(line.data() + regionStart, int(regionEnd - regionStart), &given);
    }
    auto at = [&](size_t i) { return g_utf8_get_char(line.data() + starts[i]); };
    auto level = [&](size_t i) { return levels ? levels[i] : guint8(0); };
    // Cut before character k of the part: left to right, one that starts a
    // cluster (any letter at the line's own level where the line mixes
    // directions); right to left, a letter at the line's own odd level,
    // which runs right to left itself.
    size_t cut = std::string::npos;
    if (!rightToLeft) {
      for (size_t k = std::min(chars, n); k < n && cut == std::string::npos; ++k) {
        const gunichar c = at(k);
        if (mixed ? level(k) == own && g_unichar_isalpha(c) : startsACluster(c)) cut = k;
      }
    } else if (n > chars) {
      for (size_t k = n - chars; k > 0 && cut == std::string::npos; --k) {
        if (level(k) == own && g_unichar_isalpha(at(k))) cut = k;
      }
    }
    g_free(levels);
    const bool whole = regionStart == 0 && regionEnd == line.size();
    if (cut == std::string::npos && !whole) {
      chars *= 2;  // none in the part: a longer one
      continue;
    }
    size_t begin = 0, end = line.size();
    if (cut != std::string::npos) (rightToLeft ? begin : end) = starts[cut];
    shown = LaidOutText(std::string(line.substr(begin, end - begin)), one, 0);
    if ((begin == 0 && end == line.size()) || shown.size().width >= wanted) break;
    chars *= 2;
  }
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
