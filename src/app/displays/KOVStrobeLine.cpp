/*
 * Builds two identical striped bands and scrolls them on a repeating timer, with the stepping and
 * wrapping borrowed from KOVStrobeMiddleView.
 */
#include "app/displays/KOVStrobeLine.h"

#include "app/displays/KOVStrobeMiddleView.h"

KOVStrobeLine::KOVStrobeLine(const plat::CGRect& frame, int32_t division) : plat::UIView(frame) {
  const double w = frame.width(), h = frame.height();
  auto band = [&](double x) {
    auto v = std::make_shared<plat::UIView>(plat::CGRect{x, 0, w, h});
    for (int32_t i = 0; i < division; ++i) {
      const double bar = w / division;
      auto b = std::make_shared<plat::UIView>(plat::CGRect{i * bar, 0, bar, h});
      // Each copy starts dark, so an odd division puts two dark bars together at the seam.
      b->setBackgroundColor(i % 2 == 0 ? kDark : kLight);
      v->addSubview(b);
    }
    v->setUserInteractionEnabled(false);
    addSubview(v);
    return v;
  };
  view1_ = band(0);
  view2_ = band(w);
  position1_ = {w - w / 2, h / 2};
  // This comes to -w / 2, directly left of the first copy: for w = 300 the centres are 150 and
  // -150.
  position2_ = {-((w / 2 - w) + w), h / 2};
  view1_->setCenter(position1_);
  view2_->setCenter(position2_);
  setUserInteractionEnabled(false);
}

void KOVStrobeLine::moveAtSpeed(float speed) {
  if (!timer_) timer_ = plat::Timer::schedule(KOVStrobeMiddleView::kTick, true, [this](plat::Timer&) { onTimer(); });
  speed_ = speed;
}

void KOVStrobeLine::stop() { timer_.reset(); }

void KOVStrobeLine::onTimer() {
  // An empty strip has no bands, yet its timer can still run.
  if (!view1_) return;
  KOVStrobeMiddleView::stepPair(position1_, position2_, speed_, view1_->frame().width(), bounds().width());
  view1_->setCenter(position1_);
  view2_->setCenter(position2_);
}
