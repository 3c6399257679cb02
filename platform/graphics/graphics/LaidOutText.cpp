#include "graphics/LaidOutText.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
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

// Whether a paragraph begins at byte `at` (after a break, or at the start).
bool startsParagraph(std::string_view s, size_t at) {
  if (at == 0) return true;
  const char c = s[at - 1];
  return c == '\n' || (c == '\r' && (at >= s.size() || s[at] != '\n')) ||
         (c == '\xA9' && at >= 3 && s[at - 3] == '\xE2' && s[at - 2] == '\x80');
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

// A letter that sets a direction, as the layouts find one: its byte, or
// npos for none.
struct Strong {
  size_t at = std::string::npos;
  bool rightToLeft = false;
};

bool setsDirection(std::string_view s, size_t i, bool& rightToLeft) {
  const size_t next = std::min(s.size(), i + size_t(g_utf8_skip[static_cast<unsigned char>(s[i])]));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const PangoDirection d = pango_unichar_direction(g_utf8_get_char_validated(s.data() + i, gssize(next - i)));
  G_GNUC_END_IGNORE_DEPRECATIONS
  rightToLeft = d == PANGO_DIRECTION_RTL;
  return d != PANGO_DIRECTION_NEUTRAL;
}

// The first such letter of s[from, to).
Strong firstStrong(std::string_view s, size_t from, size_t to) {
  bool rightToLeft = false;
  for (size_t i = from; i < to; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && setsDirection(s, i, rightToLeft)) return {i, rightToLeft};
  }
  return {};
}

// The last such letter of s[from, to).
Strong lastStrong(std::string_view s, size_t from, size_t to) {
  bool rightToLeft = false;
  for (size_t i = to; i > from;) {
    --i;
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && setsDirection(s, i, rightToLeft)) return {i, rightToLeft};
  }
  return {};
}

// The direction one layout of the whole text gives its paragraphs: that of
// a paragraph's first letter that sets one; without one, that of the
// paragraph before it; before the text's first such letter, that letter's
// (left to right in a text without one). Asked for paragraphs in the order
// of the text, it reads each stretch once.
class Directions {
 public:
  explicit Directions(std::string_view s) : s_(s) {}

  bool paragraphRunsRightToLeft(size_t from) {
    const Strong own = firstStrong(s_, from, paragraphEnd(s_, from));
    if (own.at != std::string::npos) return own.rightToLeft;
    // The last such letter before: its paragraph's direction.
    const Strong last = lastStrong(s_, from >= readTo_ ? readTo_ : 0, from);
    if (last.at != std::string::npos) {
      before_ = firstStrong(s_, paragraphStart(s_, last.at), last.at + 1).rightToLeft;
      found_ = true;
    } else if (from < readTo_) {
      found_ = false;
    }
    readTo_ = from;
    if (found_) return before_;
    if (!firstRead_) {
      first_ = firstStrong(s_, from, s_.size());
      firstRead_ = true;
    }
    return first_.rightToLeft;
  }

 private:
  std::string_view s_;
  size_t readTo_ = 0;  // the letters before it have been read
  bool found_ = false, before_ = false;
  // The text's first such letter, found past `readTo_` once firstRead_.
  bool firstRead_ = false;
  Strong first_;
};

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
bool startsACluster(gunichar c) { return !detail::continuesCluster(c); }

// Characters past those a one-line view's width needs within which a cut
// where the line allows one is looked for; without one there, the line is
// cut at this bound anyway. Further where the line mixes directions: a
// stretch of the other direction split shows otherwise than whole, and a
// few thousand characters of one lay out in a few milliseconds.
constexpr size_t kCutReach = 64, kMixedCutReach = 2048;
// How far a part that came out narrower than the width (marks and joiners
// take no room) may grow: to this many times the characters first laid out.
constexpr size_t kGrowthMost = 8;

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
  // joiners take no room: a part that comes out too narrow is made again
  // twice as long, up to kGrowthMost times.
  size_t chars = size_t(wanted / (0.2 * std::max(1.0, style.font.size))) + 8;
  const size_t most = kGrowthMost * chars;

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
  const size_t cutReach = mixed ? kMixedCutReach : kCutReach;
  // Past the last cut looked for, the characters whose levels settle those
  // before them.
  const size_t reach = most + 2 * cutReach;
  const guint8 own = rightToLeft ? 1 : 0;
  // Embeddings and isolates opened before the shown end change its levels:
  // then the pass covers the whole line.
  const bool formatted = mixed && hasExplicitDirection(line);
  // The characters looked at, each cluster cut short: from the start of a
  // left-to-right line (a letter at its own level has all before it
  // settled), from the end of a right-to-left one (one of its own letters
  // settles all after it).
  const size_t from = rightToLeft && !formatted ? detail::startKeeping(line, reach) : 0;
  const detail::ShortClusters region =
      detail::shortenClusters(line, from, rightToLeft || formatted ? std::string::npos : reach);
  const std::string& kept = region.text;
  const size_t n = region.starts.size();
  // Whether the characters read are the whole line, and lay out as it does.
  const bool whole = from == 0 && region.end == line.size();
  if (whole && n <= chars) return LaidOutText(kept, one, 0);
  guint8* levels = nullptr;
  if (mixed) {
    PangoDirection given = formatted ? PANGO_DIRECTION_NEUTRAL : base;
    levels = pango_log2vis_get_embedding_levels(kept.data(), int(kept.size()), &given);
  }
  auto at = [&](size_t i) { return g_utf8_get_char(kept.data() + region.starts[i]); };
  auto level = [&](size_t i) { return levels ? levels[i] : guint8(0); };
  // Where the line may be cut before character k: left to right, before one
  // that starts a cluster (where the line mixes directions, a letter at the
  // line's own level, else any character there); right to left, before a
  // letter at the line's own odd level, which runs right to left itself,
  // else any character there.
  auto allowed = [&](size_t k, bool anyAtOwnLevel) {
    if (anyAtOwnLevel) return level(k) == own && startsACluster(at(k));
    return mixed ? level(k) == own && g_unichar_isalpha(at(k)) : startsACluster(at(k));
  };
  LaidOutText shown;
  for (;;) {
    // Past cutReach characters without such a cut, the line is cut there
    // anyway (inside a cluster, or a stretch of the other direction), and
    // the part is final.
    size_t cut = std::string::npos;
    bool final = false;
    for (const bool any : {false, true}) {
      if (cut != std::string::npos || (any && !mixed)) break;
      if (!rightToLeft) {
        for (size_t k = chars; k < std::min(n, chars + cutReach) && cut == std::string::npos; ++k) {
          if (allowed(k, any)) cut = k;
        }
      } else if (n > chars) {
        const size_t bound = n > chars + cutReach ? n - chars - cutReach : 0;
        for (size_t k = n - chars; k > bound && cut == std::string::npos; --k) {
          if (allowed(k, any)) cut = k;
        }
      }
    }
    if (cut == std::string::npos) {
      if (!rightToLeft && (chars + cutReach < n || !whole)) cut = std::min(n, chars + cutReach), final = true;
      if (rightToLeft && (chars + cutReach < n || !whole)) cut = n - std::min(n, chars + cutReach), final = true;
    }
    std::string part = kept;
    if (cut != std::string::npos) {
      if (!rightToLeft) {
        part.resize(cut < n ? region.starts[cut] : kept.size());
      } else {
        part.erase(0, region.starts[cut]);
        // A part cut anywhere may begin with a character of the other
        // direction, which would turn it.
        if (final) part.insert(0, kRightToLeftMark);
      }
    }
    shown = LaidOutText(part, one, 0);
    if (cut == std::string::npos || final || shown.size().width >= wanted || 2 * chars > most) break;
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
  // A window whose layout reads only bytes before the first changed one
  // (its own, and past its end those up to the letter that sets the
  // direction of the paragraph it ends in) holds the same text and was not
  // the last (that one ends at the text's end, which is changed or past
  // the shared bytes): a layout made anew would lay it out alike,
  // but for the direction of its paragraphs, which may come from a letter
  // past that byte: the paragraph the change lands in, when it has no
  // letter that sets a direction before it, and all before it, when the
  // text has none before it. Where the change turns that direction, the
  // windows from that paragraph (or the text's start) on are laid out again.
  size_t first = 0;
  if (parts_.size() > 1 && text.size() > window_) {
    size_t reach = shared;
    const size_t paragraph = paragraphStart(text, shared);
    const Strong last = lastStrong(text, 0, shared);
    if (last.at == std::string::npos) {
      const Strong was = firstStrong(text_, shared, text_.size()), now = firstStrong(text, shared, text.size());
      if (was.rightToLeft != now.rightToLeft) reach = 0;
    } else if (last.at < paragraph && paragraph < shared &&
               Directions(text_).paragraphRunsRightToLeft(paragraph) !=
                   Directions(text).paragraphRunsRightToLeft(paragraph)) {
      reach = paragraph;
    }
    while (first < parts_.size() && parts_[first].reads < shared && parts_[first].next <= reach) ++first;
  }
  text_ = text;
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
                      logical.x + logical.width, logical.x, 0, text.size(), text.size(), {}, text.size()});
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
  Directions directions(text);
  std::string window;
  std::vector<size_t> marks;
  while (start < text.size()) {
    size_t end = std::min(text.size(), start + window_);
    while (end < text.size() && end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    if (end < text.size() && end > start + 1 && text[end - 1] == '\r' && text[end] == '\n') --end;
    window.clear();
    marks.clear();
    // A window laid out alone gives each paragraph the direction of its
    // first letter that sets one within the window: a mark of the
    // direction one layout of the whole text gives leads a window that
    // begins inside a paragraph, and one that begins with a paragraph
    // whose letter lies past its end.
    bool lead = start > 0;
    if (start > 0) {
      if (paragraph == std::string::npos || start < paragraph || start > paragraphEnds) {
        paragraph = paragraphStart(text, start);
        paragraphEnds = paragraphEnd(text, paragraph);
        rightToLeft = directions.paragraphRunsRightToLeft(paragraph);
      }
    } else if (firstStrong(text, 0, end).at == std::string::npos) {
      // The window alone would run left to right.
      rightToLeft = directions.paragraphRunsRightToLeft(0);
      lead = rightToLeft;
    }
    if (lead) {
      window = rightToLeft ? kRightToLeftMark : kLeftToRightMark;
      marks.push_back(0);
    }
    // The paragraph the window ends in, when it begins inside the window,
    // takes the direction of the one before it there if its letter that
    // sets one lies past the window: a mark of that letter's before it
    // where the two differ. The window then depends on the text up to that
    // letter.
    size_t turn = end, reads = end;
    bool turnsRightToLeft = false;
    if (end < text.size()) {
      size_t last = end;
      while (last > start && !startsParagraph(text, last)) --last;
      if (last > start && firstStrong(text, last, end).at == std::string::npos) {
        const size_t paragraphEnds = paragraphEnd(text, end);
        const Strong past = firstStrong(text, end, paragraphEnds);
        reads = past.at == std::string::npos ? paragraphEnds : past.at + 1;
        // The direction the window gives it: that of the paragraph of its
        // last such letter before, or the lead's.
        bool before = lead && rightToLeft;
        const Strong inside = lastStrong(text, start, last);
        if (inside.at != std::string::npos) {
          size_t holder = inside.at;
          while (holder > start && !startsParagraph(text, holder)) --holder;
          if (startsParagraph(text, holder) || !lead) before = firstStrong(text, holder, inside.at + 1).rightToLeft;
        }
        if (past.at != std::string::npos && past.rightToLeft != before) turn = last, turnsRightToLeft = past.rightToLeft;
      }
    }
    window.append(text, start, turn - start);
    if (turn < end) {
      marks.push_back(window.size());
      window += turnsRightToLeft ? kRightToLeftMark : kLeftToRightMark;
      window.append(text, turn, end - turn);
    }
    detail::Layout l = detail::makeLayout(window, style_, width_);
    ++windowsLaidOut_;
    const int lines = pango_layout_get_line_count(l.layout);
    int keep = lines;
    size_t next = end;
    if (end < text.size() && lines > 1) {
      // The last line may go on past the window: it starts the next one.
      keep = lines - 1;
      next = Part{nullptr, 0, 0, 0, 0, 0, start, end, 0, marks, 0}.textByte(
          pango_layout_get_line_readonly(l.layout, keep)->start_index);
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
    parts_.push_back({l.layout, keep, top, bottom, wide, left, start, end, next, marks, reads});
    widest = std::max(widest, wide);
    leftmost = std::min(leftmost, left);
    top += bottom;
    start = next;
  }
  size_ = {std::ceil(double(widest - std::min(leftmost, widest)) / PANGO_SCALE), std::ceil(double(top) / PANGO_SCALE)};
}

size_t LaidOutText::Part::textByte(int at) const {
  size_t before = 0;
  while (before < marks.size() && marks[before] < size_t(at)) ++before;
  return start + size_t(std::max(0, at - int(before) * kMarkBytes));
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
      out.push_back({part.textByte(line->start_index), part.textByte(line->start_index + line->length),
                     line->resolved_dir == PANGO_DIRECTION_RTL});
    }
  }
  return out;
}

void LaidOutText::draw(GraphicsContext& ctx, CGPoint origin, double width, const Color& color,
                       const CGRect& visible) const {
  if (!parts_.empty()) ctx.drawLaidOutText(*this, origin, width, color, visible);
}

}  // namespace plat
