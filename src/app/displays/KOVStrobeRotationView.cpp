/*
 * Lays grey squares round the frame's edge and lights two arcs that travel along them. The
 * constructor tags the squares in ring order and starts the timer at once. Each tick counts up in
 * currentK_, and when the count passes a limit set by cent_, onTimer colours both arcs, fades the
 * squares they left and moves the arc starts by one.
 */
#include "app/displays/KOVStrobeRotationView.h"

#include <cmath>

KOVStrobeRotationView::KOVStrobeRotationView(const plat::CGRect& frame) : plat::UIView(frame) {
  const double w = frame.width(), h = frame.height();
  // Cells of at least 17 points leave room between the 16-point squares.
  const auto nx = static_cast<int32_t>(w / 17), ny = static_cast<int32_t>(h / 17);
  if (nx >= 2 && ny >= 2) {
    const auto gx = static_cast<float>((w / nx - kSquare) / 2), gy = static_cast<float>((h / ny - kSquare) / 2);
    const double px = 2.0 * gx + kSquare, py = 2.0 * gy + kSquare;
    // Tags follow the order of the four loops below, and the arcs rely on neighbouring tags being
    // neighbouring squares.
    int64_t tag = kFirstSquareTag;
    auto add = [&](double x, double y) {
      auto s = std::make_shared<plat::UIView>(plat::CGRect{x, y, kSquare, kSquare});
      s->setBackgroundColor(kGrey);
      s->setTag(tag++);
      addSubview(s);
    };
    for (int32_t i = 0; i < nx; ++i) add(gx + i * px, gy);                               // top, rightwards
    for (int32_t j = 1; j < ny; ++j) add(w - gx - kSquare, gy + j * py);                 // right, down
    // Starts one pitch left of the bottom right corner, which the right side has placed, and stops
    // before the bottom left corner, which the left side places.
    for (int32_t k = 0; k <= nx - 3; ++k) add(w - 3.0 * gx - 32 - k * px, h - gy - kSquare);  // bottom, leftwards
    for (int32_t m = 0; m <= ny - 2; ++m) add(gx, h - gy - kSquare - m * py);            // left, up
    totalNumOfCircles_ = 2 * nx + 2 * ny - 4;
  }
  currentCircle2_ = totalNumOfCircles_ / 2;
  timer_ = plat::Timer::schedule(0.01, true, [this](plat::Timer&) { onTimer(); });
}

void KOVStrobeRotationView::stop() { timer_.reset(); }

plat::UIView* KOVStrobeRotationView::square(int32_t k) {
  if (k < 0 || k >= totalNumOfCircles_) return nullptr;
  return viewWithTag(kFirstSquareTag + k);
}

std::vector<int32_t> KOVStrobeRotationView::arc(int32_t start, int32_t total) {
  std::vector<int32_t> lit;
  if (total <= 0) return lit;
  // The remainder wraps the arc past the last square: start 10 on a ring of 12 gives 10, 11, 0, 1,
  // 2.
  for (int32_t i = 0; i <= total / 3; ++i) lit.push_back((start + i) % total);
  return lit;
}

// The limits are exclusive: exactly 5 cents is gold and exactly 10 is red.
plat::Color KOVStrobeRotationView::colorFor(float cent) {
  if (cent > -5 && cent < 5) return kGreen;
  if (cent > -10 && cent < 10) return kGold;
  return kRed;
}

void KOVStrobeRotationView::onTimer() {
  const int32_t total = totalNumOfCircles_;
  // The test for 0 cents must come before the division. At 7 cents the limit is about 2.86, so a
  // step comes when the count reaches 3.
  if (total > 0 && cent_ != 0 && currentK_ > std::fabs(static_cast<double>(20.0f / cent_))) {
    std::vector<bool> lit(static_cast<size_t>(total), false);
    for (int32_t start : {currentCircle_, currentCircle2_}) {
      for (int32_t k : arc(start, total)) lit[static_cast<size_t>(k)] = true;
    }
    const plat::Color on = colorFor(cent_);
    for (int32_t k = 0; k < total; ++k) {
      if (lit[static_cast<size_t>(k)]) square(k)->setBackgroundColor(on);
    }
    // Squares already grey are left alone: fading them again at every
    // step would restart their fade, and at a fast pace never finish it.
    plat::UIView::animateWithDuration(0.2, [&] {
      for (int32_t k = 0; k < total; ++k) {
        plat::UIView* s = square(k);
        if (!lit[static_cast<size_t>(k)] && s->backgroundColor() != kGrey) s->setBackgroundColor(kGrey);
      }
    });
    const int32_t dir = cent_ > 0 ? 1 : -1;
    // Adding total keeps the remainder from going negative: stepping back from 0 on a ring of 12
    // gives 11.
    currentCircle_ = (currentCircle_ + dir + total) % total;
    currentCircle2_ = (currentCircle2_ + dir + total) % total;
    currentK_ = 0;
  }
  // Also runs after a step, so the next count starts from 1.
  ++currentK_;
}
