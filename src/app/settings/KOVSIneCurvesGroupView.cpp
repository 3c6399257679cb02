/*
 * Builds a layered wave from four curves that share one period and offset but take different
 * fractions of the height. The setters pass a new value on to the curves at once and store nothing
 * in the group.
 */
#include "app/settings/KOVSIneCurvesGroupView.h"

namespace {

std::shared_ptr<KOVSineCurveView> curve(const plat::CGRect& bounds, float period, float height, double alpha,
                                        float lineWidth) {
  auto v = std::make_shared<KOVSineCurveView>(bounds, period, height);
  v->setAlpha(alpha);
  v->setLineWidth(lineWidth);
  return v;
}

}  // namespace

KOVSIneCurvesGroupView::KOVSIneCurvesGroupView(const plat::CGRect& frame, float period, float height)
    : plat::UIView(frame), period_view_(period), height_view_(height) {
  setUserInteractionEnabled(false);
  const plat::CGRect b{0, 0, frame.width(), frame.height()};
  view_ = curve(b, period, height, 0.9, 2.0f);
  view2_ = curve(b, period, height * 0.7f, 0.7, 1.0f);
  view3_ = curve(b, period, height * 0.2f, 0.4, 0.8f);
  view4_ = curve(b, period, height * -0.1f, 0.2, 0.8f);
  // Added from the faintest to the strongest, so the full-height curve ends up on top.
  addSubview(view4_);
  addSubview(view3_);
  addSubview(view2_);
  addSubview(view_);
}

void KOVSIneCurvesGroupView::setPeriod_view(float p) {
  for (auto* v : {view_.get(), view2_.get(), view3_.get(), view4_.get()}) v->setPeriod(p);
}

void KOVSIneCurvesGroupView::setHeight_view(float h) {
  // A height of 50 gives the curves 50, 20, 10 and -5; the negative one is what turns the last
  // curve upside down.
  view_->setHeight(h);
  view2_->setHeight(h * 0.4f);
  view3_->setHeight(h * 0.2f);
  view4_->setHeight(h * -0.1f);
}

void KOVSIneCurvesGroupView::setXOff_view(float x) {
  for (auto* v : {view_.get(), view2_.get(), view3_.get(), view4_.get()}) v->setXOff(x);
}
