#include "window/FrameCompositor.h"

#include <cmath>

#include "ui/UIWindow.h"

namespace plat {

namespace {

// Beyond this share of the picture, one rectangle costs less than many.
constexpr double kWholeShare = 0.6;

}  // namespace

FrameCompositor::FrameCompositor(UIWindow& root, double scale) : root_(root), scale_(scale) {}

bool FrameCompositor::frame() {
  drawn_.clear();
  root_.layoutIfNeeded();
  nextStep_ = root_.damageAnimations(scale_);
  root_.takeDamage(damage_);
  CGSize size = root_.bounds().size;
  int w = int(std::lround(size.width * scale_)), h = int(std::lround(size.height * scale_));
  if (image_.isNull() || image_.pixelWidth() != w || image_.pixelHeight() != h) {
    image_ = Image(w, h, scale_);
    whole_ = true;
  }
  if (image_.isNull()) return false;
  if (!whole_) {
    drawn_ = damagePixels(damage_, root_.bounds(), scale_, w, h);
    if (drawn_.empty()) return false;
    double area = 0;
    for (const PixelRect& r : drawn_) area += double(r.width) * r.height;
    if (area > kWholeShare * w * h) whole_ = true;
  }
  if (whole_) drawn_.assign(1, PixelRect{0, 0, w, h});
  whole_ = false;
  renderViewRegion(root_, image_, drawn_);
  return true;
}

}  // namespace plat
