/*
 * Draws horizontal level lines, then the vertical frequency lines and labels for the current range
 * and axis. drawRect works every position out from the view's size, so the same code serves all
 * layouts, and Look supplies the differences between the two subclasses. Strokes and labels go
 * through Pen, which keeps track of the dash state. A range or axis outside the known values
 * leaves just the level lines.
 */
#include "app/displays/KOVSpectrumBGView.h"

#include <cmath>
#include <string>

#include "foundation/Format.h"
#include "graphics/GraphicsContext.h"
#include "graphics/Text.h"
#include "ui/UIScreen.h"

namespace {

const char* const kLevels[] = {" 60", " 40", " 20", "  0", "-20"};
const char* const kDecades[] = {"100", "1k", "10k"};
const char* const kMinorDecade[] = {"", "", "200", "300", "400", "500", "", "700", "", ""};
const char* const kLinearNarrow[] = {"100", "200", "300", "400", "500", "600", "700", "800", "900", "1k", ""};
const char* const kNoteNames[] = {"", "", "D", "", "E", "F", "", "G", "", "A", "", "B"};

// Strokes one line at a time, switching the dash on and off as asked.
class Pen {
 public:
  Pen(plat::GraphicsContext& ctx, const plat::Color& text) : ctx_(ctx), text_(text) {}
  void solid(double x0, double y0, double x1, double y1) { line(false, x0, y0, x1, y1); }
  void dashed(double x0, double y0, double x1, double y1) { line(true, x0, y0, x1, y1); }
  // A label's rectangle shorter than a line still shows the line's top.
  void label(const std::string& text, double x, double y, double w, double h) {
    if (text.empty()) return;
    static const plat::TextStyle style{{"Helvetica", 10, false}};
    ctx_.drawText(text, {x, y, w, std::max(h, 12.0)}, style, text_);
  }

 private:
  void line(bool dash, double x0, double y0, double x1, double y1) {
    // The dash is set only when it changes. This relies on the context starting out solid and on
    // drawRect restoring the graphics state at the end.
    if (dash != dashed_) {
      ctx_.setLineDash(0, dash ? std::vector<double>{1, 2} : std::vector<double>{});
      dashed_ = dash;
    }
    ctx_.beginPath();
    ctx_.moveTo(x0, y0);
    ctx_.addLineTo(x1, y1);
    ctx_.strokePath();
  }
  plat::GraphicsContext& ctx_;
  plat::Color text_;
  bool dashed_ = false;
};

}  // namespace

KOVSpectrumBGView::KOVSpectrumBGView(const plat::CGRect& frame, const Look& look) : plat::UIView(frame), look_(look) {
  setContentScaleFactor(plat::UIScreen::mainScreen().scale());
}

void KOVSpectrumBGView::drawRect(plat::GraphicsContext& ctx, const plat::CGRect&) {
  const double w = bounds().width(), h = bounds().height();
  const double y0 = h * look_.mainTop;
  const double scale = contentScaleFactor();
  // The two looks differ at scale 3, for instance: one draws half-point lines there, the other
  // full-point ones.
  const bool thin = look_.thinFromTwoUp ? scale >= 2 : scale == 2;
  ctx.saveGState();
  ctx.setStrokeColor(look_.line);
  ctx.setLineWidth(thin ? 0.5 : 1.0);
  Pen pen(ctx, look_.text);

  if (look_.levelLines) {
    for (int i = 1; i <= 5; ++i) {
      const double y = i * h / 6;
      pen.dashed(w / 24, y, w, y);
      pen.label(kLevels[i - 1], 0, y - h / 12, w / 6, h / 6);
    }
  } else {
    for (int i = 1; i <= 3; ++i) {
      // The top 12 points stay free for the labels and the rest is split in four: a height of 112
      // gives lines at 37, 62 and 87.
      const double y = 12.0f + static_cast<float>(i) * (static_cast<float>(h) - 12.0f) / 4.0f;
      pen.dashed(0, y, w, y);
    }
  }

  const double dashTop = look_.dashesFromTop ? 0 : y0;
  const int32_t axis = currentState_;
  if (currentRange_ == 1) {
    if (axis == 2) {
      for (int i = 0; i <= 8; ++i) {
        // Nine equal octaves fill the width, so x = 0 is C0.
        const double x = i * w / 9;
        pen.solid(x, y0, x, h);
        pen.label(plat::format("C%d", i), x - w / 60, 0, w / 9, h / 6);
      }
    } else if (axis == 0) {
      // A decade takes 0.3 of the width and x = 0 is 10 Hz, which puts 100 Hz, 1 kHz and 10 kHz at
      // 0.3, 0.6 and 0.9. In the last decade the dashes from k = 3 on fall past the right edge.
      const double a = 0.3 * w;
      for (int k = 1; k <= 9; ++k) pen.dashed(a * std::log10(k), dashTop, a * std::log10(k), h);
      for (int d = 1; d <= 3; ++d) {
        pen.solid(d * a, y0, d * a, h);
        pen.label(kDecades[d - 1], d * a - a * std::log10(9.0 / 8.0), 0, w / 6, h / 6);
        for (int k = 2; k <= 9; ++k) pen.dashed(d * a + a * std::log10(k), dashTop, d * a + a * std::log10(k), h);
      }
    } else if (axis == 1) {
      for (int i = 1; i <= 5; ++i) {
        const double x = i * w / 6;
        pen.solid(x, y0, x, h);
        pen.label(plat::format("%dk", 2 * i), x - w / 60, 0, w / 6, h / 6);
      }
      // The full width is 12 kHz, so a step of w / 24 is 500 Hz. Every fourth step is skipped
      // because a solid 2 kHz line stands there.
      for (int k = look_.firstLinearDash; k <= 23; ++k) {
        if (k % 4 != 0) pen.dashed(k * w / 24, dashTop, k * w / 24, h);
      }
    }
  } else if (currentRange_ == 0) {
    if (axis == 2) {
      // Four octaves from C2 at the left edge; the inner lines are C3, C4 and C5.
      for (int i = 1; i <= 3; ++i) {
        const double x = i * w / 4;
        pen.solid(x, y0, x, h);
        pen.label(plat::format("C%d", 2 + i), x - w / 60, 0, w / 4, h / 4);
      }
      // One dash per semitone. C has no name in the table, since the octave labels already mark
      // it.
      for (int j = 0; j < 48; ++j) {
        const double x = j * w / 48;
        pen.dashed(x, y0, x, h);
        pen.label(kNoteNames[j % 12], x - w / 60, 0, w / 48, h / 48);
      }
    } else if (axis == 0) {
      // One decade takes 0.9 of the width, starting at 100 Hz, so 200 Hz lies at about 0.27 and 1
      // kHz at 0.9. Whatever the loop below draws beyond that first decade's end line lies past
      // the right edge.
      const double a = 0.9 * w;
      for (int k = 1; k <= 9; ++k) pen.dashed(a * std::log10(k), y0, a * std::log10(k), h);
      for (int d = 0; d <= 1; ++d) {
        pen.solid((d + 1) * a, y0, (d + 1) * a, h);
        // The label belongs to the decade's start, one decade left of the solid line drawn just
        // above.
        pen.label(kDecades[d], d * a, 0, w / 6, h / 6);
        for (int k = 2; k <= 9; ++k) {
          pen.dashed((d + 1) * a + a * std::log10(k), y0, (d + 1) * a + a * std::log10(k), h);
        }
      }
      for (int k = 2; k <= 9; ++k) pen.label(kMinorDecade[k], a * std::log10(k), 0, w / 6, h / 6);
    } else if (axis == 1) {
      for (int i = 1; i <= 10; ++i) {
        const double x = i * w / 10;
        pen.solid(x, y0, x, h);
        pen.label(kLinearNarrow[i], x - w / 60, 0, w / 10, h / 10);
      }
    }
  }
  ctx.restoreGState();
}
