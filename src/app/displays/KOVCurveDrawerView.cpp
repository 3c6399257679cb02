/*
 * Keeps one process-wide history of tuner samples and turns it into coloured line pieces. A live
 * tick goes through draw, which clears the samples when the note or octave changed, adds the new
 * one with insertPos and asks for a repaint; drawRect then paints the scrolling grid and the
 * pieces from curveStrokes. StrokeBuilder cuts each row where it crosses a band edge, so that each
 * piece has one colour. The marker is shared too, and the last drawer to run awakeFromNib supplies
 * it.
 */
#include "app/displays/KOVCurveDrawerView.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/KOVSettings.h"
#include "app/displays/KOVCurvePosView.h"
#include "app/displays/KOVNoteViewController.h"
#include "graphics/GraphicsContext.h"
#include "services/BaseUtils.h"

namespace {

// The history of every drawer (main thread).
struct History {
  // Weak, so the history does not keep a closed tile's marker alive; once it is gone, lock() gives
  // null and the marker updates are skipped.
  std::weak_ptr<KOVCurvePosView> marker;
  TuningRST last{};
  std::vector<float> positions, frequencies;
  int32_t gridOffset = 0;
};

History& history() {
  static History* h = new History;  // lives until the process ends
  return *h;
}

// Where the zones change, as fractions of the width (-50 cents at 0).
constexpr double fractionAt(int cents) { return (50 + cents) / 100.0; }
constexpr std::array<double, 4> kZoneFractions = {
    fractionAt(-KOVCurveDrawerView::kNearCents), fractionAt(-KOVCurveDrawerView::kInTuneCents),
    fractionAt(KOVCurveDrawerView::kInTuneCents), fractionAt(KOVCurveDrawerView::kNearCents)};

// Drops the oldest samples from the back. A capacity of 15.2 keeps 15.
void trim(std::vector<float>& v, double capacity) {
  while (static_cast<double>(v.size()) > capacity) v.pop_back();
}

// Splits the curve into single-coloured pieces, as the drawing does.
class StrokeBuilder {
 public:
  StrokeBuilder(const KOVCurveDrawerView& drawer, double width) : drawer_(drawer) {
    for (size_t i = 0; i < kZoneFractions.size(); ++i) bounds_[i] = kZoneFractions[i] * width;
  }

  // One row of the curve, from the newer end s (at y) to the older e.
  void step(double off, double s, double e, double y) {
    // The sign carries the live flag, so it is read before fabs leaves the plain position.
    const bool live = s > 0 && e > 0;
    s = std::fabs(s), e = std::fabs(e);
    const double lo = std::min(s, e), hi = std::max(s, e);
    const double y2 = y + off;
    if (lo == hi) {
      single(lo, hi, y, y2, live);
    } else if (s > e) {
      // split wants x ascending, so when the newer end lies to the right the two y values are
      // swapped along with the x values.
      split(lo, hi, y2, y, 0, live);
    } else {
      split(lo, hi, y, y2, 0, live);
    }
  }

  std::vector<KOVCurveDrawerView::Stroke> strokes;

 private:
  // Walks the boundaries from left to right and cuts the line at each one strictly inside it. With
  // width 100, a line from (40, 5) to (60, 10) is cut at 45 and 55, where y is 6.25 and 8.75.
  void split(double x1, double x2, double y1, double y2, size_t i, bool live) {
    for (; i < bounds_.size(); ++i) {
      const double b = bounds_[i];
      if (b >= x2) break;  // the boundaries rise: none further cuts it
      if (b > x1) {
        const double ym = (y2 - y1) * (b - x1) / (x2 - x1) + y1;
        single(x1, b, y1, ym, live);
        x1 = b, y1 = ym;
      }
    }
    single(x1, x2, y1, y2, live);
  }

  void single(double x1, double x2, double y1, double y2, bool live) {
    // The midpoint decides the colour, because an end may lie exactly on a boundary, which
    // getColor counts to the inner band.
    strokes.push_back({x1, y1, x2, y2, drawer_.getColor((x1 + x2) / 2, live)});
  }

  const KOVCurveDrawerView& drawer_;
  std::array<double, 4> bounds_{};
};

}  // namespace

const std::vector<float>& KOVCurveDrawerView::positions() { return history().positions; }
const std::vector<float>& KOVCurveDrawerView::frequencies() { return history().frequencies; }
int32_t KOVCurveDrawerView::gridOffset() { return history().gridOffset; }
KOVCurvePosView* KOVCurveDrawerView::marker() { return history().marker.lock().get(); }

// Assigns over the same object, so references handed out by positions() and frequencies() stay
// valid and then read empty vectors.
void KOVCurveDrawerView::resetHistory() { history() = History{}; }

// Call it once per drawer: each call adds another marker, and the history follows just the latest.
void KOVCurveDrawerView::awakeFromNib() {
  auto marker = std::make_shared<KOVCurvePosView>(plat::CGRect{0, 0, 10, 5});
  marker->setCenter({bounds().width() / 2, marker->center().y});
  addSubview(marker);
  history().marker = marker;
}

void KOVCurveDrawerView::draw(bool live) {
  if (KOVCurvePosView* m = marker()) m->setAlpha(live ? 1.0 : 0.5);
  KOVSettings& settings = KOVSettings::defaultSettings();
  if (!live) {
    // No sample is added here; the repaint alone moves the grid, since drawLine advances the
    // offset.
    if (settings.updateAwayls()) setNeedsDisplay();
    return;
  }
  History& h = history();
  const TuningRST r = settings.tunerResult();
  // Compared before h.last is overwritten. The grid offset is kept, so the grid scrolls on without
  // a jump when the curve restarts.
  if (r.note != h.last.note || r.octave != h.last.octave) {
    h.positions.clear();
    h.frequencies.clear();
  }
  h.last = r;
  insertPos(frame(), r, true);
  setNeedsDisplay();
}

// The frame must be as wide as the drawer's bounds: x is scaled by the frame, while getColor
// judges it against the bounds. Cents outside -50 to 50 are held at the edges.
void KOVCurveDrawerView::insertPos(const plat::CGRect& frame, const TuningRST& result, bool live) {
  History& h = history();
  const double capacity = frame.height() / kRowHeight;
  h.frequencies.insert(h.frequencies.begin(), result.freq);
  trim(h.frequencies, capacity);
  const double c = std::min(static_cast<double>(result.cent), 50.0);
  const double x = c < -50 ? 0.0 : (c + 50) * frame.width() / 100;
  if (auto m = h.marker.lock()) {
    m->setColor(getColor(x, true));
    m->setCenter({x, m->center().y});
  }
  h.positions.insert(h.positions.begin(), static_cast<float>(live ? x : -x));
  // Both lists get the same capacity, so index i means the same sample in each.
  trim(h.positions, capacity);
}

bool KOVCurveDrawerView::between(double x, double fraction) const {
  const double w = bounds().width();
  return w / 2 - fraction * w <= x && x <= w / 2 + fraction * w;
}

plat::Color KOVCurveDrawerView::getColor(double x, bool live) const {
  const plat::Color c = between(x, kInTuneCents / 100.0) ? KOVNoteViewController::kGreen
                        : between(x, kNearCents / 100.0) ? KOVNoteViewController::kAmber
                                                         : KOVNoteViewController::kRed;
  return c.withAlpha(live ? 1.0 : 0.5);
}

std::vector<KOVCurveDrawerView::Stroke> KOVCurveDrawerView::curveStrokes() const {
  const History& h = history();
  const double width = bounds().width();
  StrokeBuilder b(*this, width);
  const size_t n = std::min(h.positions.size(), h.frequencies.size());
  // The newest sample sits one row down, level with the tip of the 5-point marker. Sample i lies
  // at 5 * (i + 1), which the capacity keeps within the height.
  double y = kRowHeight;
  for (size_t i = 0; i + 1 < n; ++i, y += kRowHeight) {
    const double a = h.positions[i], z = h.positions[i + 1];
    const float fa = h.frequencies[i], fz = h.frequencies[i + 1];
    // Position and frequency moving the same way means an ordinary step. If they disagree, the
    // note wrapped from one edge to the other, and the row is drawn in two parts.
    if ((a <= z && fa <= fz) || (a >= z && fa >= fz)) {
      b.step(kRowHeight, a, z, y);
    } else if (a > z) {
      // Pitch rose while the position fell: out through the right edge,
      // back in at the left.
      const double t = width - a;
      // The row height is shared out by the distance covered on either side. With width 300, a =
      // 290 and z = 20, the parts are 10 and 20 points wide, so d = 5 * 10 / 30 = 1.67.
      const double d = kRowHeight * t / (z + t);
      b.step(d, a, width, y);
      b.step(kRowHeight - d, 0, z, y + d);
    } else {
      // The mirror case: out through the left edge from a, back in at the right toward z.
      const double t = width - z;
      const double d = kRowHeight * a / (a + t);
      b.step(d, a, 0, y);
      b.step(kRowHeight - d, width, z, y + d);
    }
  }
  return std::move(b.strokes);
}

int KOVCurveDrawerView::gridDivisions() { return BaseUtils::isPad() ? 40 : 20; }

float KOVCurveDrawerView::spacing() const {
  return static_cast<float>(bounds().width()) / static_cast<float>(gridDivisions());
}

int32_t KOVCurveDrawerView::gridSpacing() const {
  const float s = spacing();
  return s >= 1 ? static_cast<int32_t>(s) : 0;
}

void KOVCurveDrawerView::drawLine(plat::GraphicsContext& ctx) {
  // A drawer narrower than its divisor would have no whole spacing: no
  // grid then, and the offset stays put.
  const int32_t step = gridSpacing();
  if (step == 0) return;
  const double s = spacing();
  History& h = history();
  ctx.setLineWidth(0.5);
  ctx.setStrokeColor(kGridColor);
  ctx.beginPath();
  for (int k = 0;; ++k) {
    const double y = k * s + h.gridOffset;
    if (y > bounds().height()) break;
    ctx.moveTo(0, y);
    ctx.addLineTo(bounds().width(), y);
  }
  ctx.strokePath();
  // Each paint moves the grid by one row, wrapped at the whole spacing. At width 314 with 20
  // divisions the spacing is 15.7, the step 15, and the offset runs 0, 5, 10, 0.
  h.gridOffset = (h.gridOffset + static_cast<int32_t>(kRowHeight)) % step;
}

void KOVCurveDrawerView::drawRect(plat::GraphicsContext& ctx, const plat::CGRect&) {
  drawLine(ctx);
  ctx.setLineWidth(1);
  for (const Stroke& s : curveStrokes()) {
    ctx.setStrokeColor(s.color);
    ctx.beginPath();
    ctx.moveTo(s.x1, s.y1);
    ctx.addLineTo(s.x2, s.y2);
    ctx.strokePath();
  }
}
