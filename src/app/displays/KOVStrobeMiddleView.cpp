/*
 * Scrolls two copies of one image by moving their centres on a repeating timer. The stored
 * positions are the state: each tick advances them through stepPair and then copies them to the
 * views.
 */
#include "app/displays/KOVStrobeMiddleView.h"

#include "ui/NamedImage.h"
#include "ui/UIImageView.h"

KOVStrobeMiddleView::KOVStrobeMiddleView(const plat::CGRect& frame) : plat::UIView(frame) {
  const double w = frame.width(), h = frame.height();
  const plat::Image pattern = plat::imageNamed("strobe");
  view1_ = std::make_shared<plat::UIImageView>(plat::CGRect{0, 0, kImageWidth, h});
  view2_ = std::make_shared<plat::UIImageView>(plat::CGRect{kImageWidth, 0, kImageWidth, h});
  // Together the copies cover the 1200 points that end at the right edge.
  position1_ = {w - kImageWidth / 2, h / 2};
  // For w = 300 the centres are 0 and -600, so the copies span -300 to 300 and -900 to -300.
  position2_ = {-((kImageWidth / 2 - w) + kImageWidth), h / 2};
  for (const auto& [image, at] : {std::pair{view1_, position1_}, std::pair{view2_, position2_}}) {
    image->setImage(pattern);
    image->setCenter(at);
    image->setUserInteractionEnabled(false);
    addSubview(image);
  }
  setUserInteractionEnabled(false);
  setBackgroundColor(plat::Color::clear());
  setClipsToBounds(true);
}

void KOVStrobeMiddleView::moveAtSpeed(float speed) {
  if (!timer_) {
    timer_ = plat::Timer::schedule(kTick, true, [this](plat::Timer&) { onTimer(); });
  }
  speed_ = speed;
}

void KOVStrobeMiddleView::stop() { timer_.reset(); }

void KOVStrobeMiddleView::stepPair(plat::CGPoint& p1, plat::CGPoint& p2, float speed, double bandWidth,
                                   double viewWidth) {
  const double step = static_cast<double>(speed + speed) * kTick;
  p1.x += step;
  p2.x += step;
  // The jump of two widths carries a band past its twin and keeps the centres one width apart.
  // With bands of 600 in a view of 300, a centre drifting right wraps at 600 to -600 while the
  // twin at 0 still covers the view.
  for (plat::CGPoint* p : {&p1, &p2}) {
    if (speed < 0) {
      if (p->x <= -bandWidth / 2) p->x += 2 * bandWidth;
    } else if (p->x >= bandWidth / 2 + viewWidth) {
      p->x -= 2 * bandWidth;
    }
  }
}

void KOVStrobeMiddleView::onTimer() {
  stepPair(position1_, position2_, speed_, view1_->frame().width(), bounds().width());
  view1_->setCenter(position1_);
  view2_->setCenter(position2_);
}
