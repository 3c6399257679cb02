// The kept layout of a wrapped text: laid out a window at a time and
// brought up to date edit by edit, it must hold the lines of a layout made
// anew for each text, and those of one layout of the whole text (where each
// line starts and ends and its paragraph's direction), but where a line is
// longer than a window, a word is broken across lines, or an embedding
// opened before a window reaches into it; a paragraph that holds
// right-to-left letters holds the same text in the same direction, its
// lines broken where a window may. Small windows, so that short
// inputs cross many.
//
// Input: a byte for the width, a byte for the window, then the first text
// and each edit apart, an edit being a byte for where it lands, a byte for
// how much it deletes, and the text it inserts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "graphics/LaidOutText.h"
#include "graphics/Text.h"

namespace {

// The bytes that are whole UTF-8 characters (no surrogates, none past the
// last plane) and no NUL, in order: what a text view can hold.
std::string wholeCharacters(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t length = c < 0x80 ? 1 : c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF5 ? 4 : 0;
    if (length == 0 || c == 0 || i + length > s.size()) {
      ++i;
      continue;
    }
    uint32_t cp = length == 1 ? c : c & (0x7F >> length);
    bool ok = true;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      ok = ok && (d & 0xC0) == 0x80;
      cp = (cp << 6) | (d & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && cp >= least[length] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
      out.append(s.substr(i, length));
      i += length;
    } else {
      ++i;
    }
  }
  return out;
}

constexpr size_t kLongest = 4096;  // bytes of text, to keep the runs quick

// Whether s[from, to) holds a right-to-left letter: Hebrew to N'Ko and
// their presentation forms, and those scripts beyond the basic plane.
bool holdsRightToLeft(const std::string& s, size_t from, size_t to) {
  for (size_t i = from; i < to && i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    uint32_t cp = length == 1 ? c : c & (0x7F >> length);
    for (size_t k = 1; k < length && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if ((cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF) ||
        (cp >= 0x10800 && cp <= 0x10FFF) || (cp >= 0x1E800 && cp <= 0x1EFFF)) {
      return true;
    }
    i += length;
  }
  return false;
}

// Whether a line that starts at byte `at` begins a paragraph: after LF, a
// CR not followed by LF, or U+2029.
bool startsParagraph(const std::string& s, size_t at) {
  if (at == 0) return true;
  const char c = s[at - 1];
  return c == '\n' || (c == '\r' && (at >= s.size() || s[at] != '\n')) || (at >= 3 && s.compare(at - 3, 3, "\u2029") == 0);
}

void check(const plat::LaidOutText& laid, const std::string& text, const plat::TextStyle& style, double width,
           size_t window) {
  const plat::LaidOutText fresh(text, style, width, window);
  if (laid.lines() != fresh.lines() || laid.size() != fresh.size()) std::abort();
  // Embeddings and isolates opened before a window are not carried into it.
  for (const char* mark : {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069"}) {
    if (text.find(mark) != std::string::npos) return;
  }
  const plat::LaidOutText one(text, style, width, text.size() + 1);
  const std::vector<plat::LaidOutText::Line> lines = one.lines();
  // A line that a window cannot hold whole (the window backs off a few bytes
  // to end on a whole character, and before a CR LF) is broken where the
  // window ends.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i + 1].start - lines[i].start + 8 > window) return;
  }
  if (!lines.empty() && text.size() - lines.back().start + 8 > window) return;
  // A word broken across lines (one wider than the width, or any word when
  // characters wrap) is shaped whole in one layout, its letters joined
  // across the break, and cut at a window's start; and word wrapping breaks
  // a word where it must depending on how much of it follows. Lines that
  // end neither after a space nor at a paragraph's end are those.
  for (const plat::LaidOutText::Line& line : lines) {
    if (line.end == 0 || line.end >= text.size()) continue;
    const char before = text[line.end - 1], after = text[line.end];
    const bool paragraphEnd = after == '\n' || after == '\r' || text.compare(line.end, 3, "\u2029") == 0;
    if (before != ' ' && before != '\t' && !paragraphEnd) return;
  }
  // Paragraph by paragraph: the same lines; where it holds right-to-left
  // letters, the same stretch of the text in the same direction, whose
  // lines a window may break at other words (its bidirectional runs are
  // laid out from the window's start, not the paragraph's).
  const std::vector<plat::LaidOutText::Line> kept = fresh.lines();
  size_t a = 0, b = 0;
  while (a < kept.size() && b < lines.size()) {
    size_t aEnd = a + 1, bEnd = b + 1;
    while (aEnd < kept.size() && !startsParagraph(text, kept[aEnd].start)) ++aEnd;
    while (bEnd < lines.size() && !startsParagraph(text, lines[bEnd].start)) ++bEnd;
    if (kept[a].start != lines[b].start || kept[aEnd - 1].end != lines[bEnd - 1].end) std::abort();
    for (size_t i = a; i < aEnd; ++i) {
      if (kept[i].rightToLeft != lines[b].rightToLeft) std::abort();
    }
    const bool same = std::equal(kept.begin() + ptrdiff_t(a), kept.begin() + ptrdiff_t(aEnd),
                                 lines.begin() + ptrdiff_t(b), lines.begin() + ptrdiff_t(bEnd));
    if (!same && !holdsRightToLeft(text, lines[b].start, lines[bEnd - 1].end)) std::abort();
    a = aEnd, b = bEnd;
  }
  if (a != kept.size() || b != lines.size()) std::abort();
}

}  // namespace

// Fontconfig keeps its configuration and font cache for the life of the
// process and frees nothing at exit; that is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const double width = 40 + data[0] % 200;
  const size_t window = 32 + data[1] % 96;
  plat::TextStyle style{plat::Font::systemFont(14)};
  style.lineBreak = data[0] & 0x80 ? plat::LineBreakMode::CharWrap : plat::LineBreakMode::WordWrap;
  auto [first, rest] = fuzzsupport::splitAt(fuzzsupport::bytesOf(data + 2, size - 2), fuzzsupport::kPartSeparator);
  std::string text = wholeCharacters(first.substr(0, kLongest));
  plat::LaidOutText laid(text, style, width, window);
  check(laid, text, style, width, window);
  while (!rest.empty()) {
    auto [edit, after] = fuzzsupport::splitAt(rest, fuzzsupport::kPartSeparator);
    rest = after;
    if (edit.size() < 2) continue;
    const size_t at = text.size() * static_cast<unsigned char>(edit[0]) / 255;
    const size_t deleted = std::min<size_t>(static_cast<unsigned char>(edit[1]) % 64, text.size() - at);
    text = wholeCharacters(text.substr(0, at) + std::string(edit.substr(2)) + text.substr(at + deleted));
    if (text.size() > kLongest) text.resize(kLongest), text = wholeCharacters(text);
    laid.update(text);
    check(laid, text, style, width, window);
  }
  return 0;
}
