#pragma once
// Text laid out once at a width and kept: its size, the place where it ends
// and the drawing of any band of its lines cost no new layout. A long text
// (a pasted page of it) takes a noticeable time to lay out, so views that
// show one keep this between edits and frames. Main thread only, as the
// text layer's layouts are.
//
// Wrapped text is laid out a window of a kilobyte at a time, each
// window starting where the last full line of the one before ended: the
// layout library breaks lines greedily, so the lines are those of one
// layout of the whole text, while one layout of a long paragraph costs time
// that grows with the square of its length (a 100,000-character paste took
// over a minute). A window never ends between a CR and its LF (it would
// make an empty paragraph of the LF), and one that begins inside a
// paragraph, or at one without a letter that sets its direction, is laid
// out in that paragraph's direction as one layout of the whole text decides
// it: a mark of that direction leads the window; so does one precede a
// paragraph that begins inside a window with that letter past its end. A
// line longer than a window is the one place where the lines differ from
// one layout's.
//
// A change of the text lays out again only the windows from the first one
// that reaches what changed (`update`), or from the first paragraph whose
// direction it turns: typing or deleting at the end of a long text costs
// the last window or two, not the whole text.

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/Color.h"
#include "graphics/Geometry.h"
#include "graphics/Text.h"

typedef struct _PangoLayout PangoLayout;

namespace plat {

class GraphicsContext;

class LaidOutText {
 public:
  static constexpr size_t kWindowBytes = 1024;

  LaidOutText() = default;
  // `width` as in measureText (0: unbounded); wrapped text is laid out
  // `windowBytes` at a time (see above).
  LaidOutText(const std::string& text, const TextStyle& style, double width, size_t windowBytes = kWindowBytes);
  ~LaidOutText();
  LaidOutText(LaidOutText&& other) noexcept;
  LaidOutText& operator=(LaidOutText&& other) noexcept;
  LaidOutText(const LaidOutText&) = delete;
  LaidOutText& operator=(const LaidOutText&) = delete;

  // What a one-line view shows of `text` from its left edge, `width` points
  // wide: the text's first line (up to its first line break) laid out
  // unbounded, as a layout of that whole line would show it there, but only
  // as much of it as covers the width with some to spare, each cluster cut
  // to a few dozen code points. A long line is cut where a bidirectional
  // pass finds it back at its own direction (a stretch of the other
  // direction reorders as a whole): keeping its start where it runs left to
  // right, its end where it runs right to left. Where no such place comes
  // within a bound past what the width needs, it is cut at the bound
  // anyway: whatever the text, the part laid out is bounded.
  static LaidOutText firstLineFromLeft(const std::string& text, const TextStyle& style, double width);

  // The bytes of the text laid out.
  size_t length() const { return text_.size(); }

  // The layout of `text` in the same style and width, as if made anew:
  // the windows that end before the first byte that differs are kept.
  void update(const std::string& text);

  bool isNull() const { return parts_.empty(); }
  const TextStyle& style() const { return style_; }
  // Windows laid out by the making or the last update (a short or unwrapped
  // text is one).
  int windowsLaidOut() const { return windowsLaidOut_; }
  // As measureText answers for the same text, style and width.
  CGSize size() const { return size_; }
  // The width of the last line, rounded up to whole points (0 after a
  // closing newline).
  double lastLineWidth() const;

  // Each line laid out: the bytes of the text it holds (without the break
  // that ends it) and the direction of its paragraph.
  struct Line {
    size_t start = 0, end = 0;
    bool rightToLeft = false;
    friend bool operator==(const Line&, const Line&) = default;
  };
  std::vector<Line> lines() const;

  // Draws the lines that reach `visible` (in the context's current space),
  // the text's top-left corner at `origin`, clipped to `width` and the
  // text's height as GraphicsContext::drawText clips.
  void draw(GraphicsContext& ctx, CGPoint origin, double width, const Color& color, const CGRect& visible) const;

 private:
  friend class GraphicsContext;
  // A run of whole lines: the first `lines` lines of a layout of a window
  // of the text from byte `start` to byte `end`, with a direction mark
  // before each byte of `marks` (the window's own bytes, the mark's
  // included, the first mark at 0 leading the window); their top `top`
  // pango units below the text's top, `height` their extent, `left` and
  // `widest` the leftmost start and the rightmost end of a line; the next
  // part starts at byte `next`, where these lines end; `reads`: see below.
  struct Part {
    PangoLayout* layout = nullptr;
    int lines = 0;
    int64_t top = 0, height = 0, widest = 0, left = 0;
    size_t start = 0, end = 0, next = 0;
    std::vector<size_t> marks;
    // The window's layout depends on the text's bytes before this one.
    size_t reads = 0;
    // The byte of the text where byte `at` of the window stands.
    size_t textByte(int at) const;
  };
  // Lays the text out from part `first` on, keeping those before it.
  void layOutFrom(size_t first);
  void release(size_t from = 0);
  std::string text_;
  TextStyle style_;
  double width_ = 0;
  size_t window_ = kWindowBytes;
  std::vector<Part> parts_;
  CGSize size_;
  int windowsLaidOut_ = 0;
};

}  // namespace plat
