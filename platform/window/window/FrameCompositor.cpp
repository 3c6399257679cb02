#include "window/FrameCompositor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/UIWindow.h"

namespace plat {

namespace {

// Beyond this share of the picture, one rectangle costs less than many.
constexpr double kWholeShare = 0.6;

// Maps a window's coordinates to the screen's, as the window is drawn.
CGAffineTransform drawnPlacement(const UIView::DrawnValues& d) {
  return CGAffineTransform::makeTranslation(-d.bounds.midX(), -d.bounds.midY())
      .concat(d.transform)
      .concat(CGAffineTransform::makeTranslation(d.center.x, d.center.y));
}

}  // namespace

FrameCompositor::FrameCompositor(UIWindow& root, double scale) : root_(root), scale_(scale) {}

bool FrameCompositor::anyDamage() {
  return std::any_of(UIWindow::windows().begin(), UIWindow::windows().end(),
                     [](const UIWindow* w) { return !w->damage().empty(); });
}

bool FrameCompositor::frame() {
  drawn_.clear();
  damage_.clear();
  shown_.clear();
  placed_.clear();
  nextStep_ = std::numeric_limits<double>::infinity();
  // Every window's damage is taken, a hidden one's too, so none piles up.
  // A copy: a layout may make or end a window.
  all_ = UIWindow::windows();
  for (UIWindow* w : all_) {
    w->layoutIfNeeded();
    nextStep_ = std::min(nextStep_, w->damageAnimations(scale_));
    w->takeDamage(taken_);
    const UIView::DrawnValues d = w->drawnValues();
    if (w->isHidden() || d.alpha <= 0) continue;
    shown_.push_back(w);
    const CGAffineTransform toScreen = drawnPlacement(d);
    for (const CGRect& r : taken_) damage_.push_back(toScreen.applyToRect(r));
    placed_.push_back({w->serial(), toScreen.applyToRect({d.bounds.origin, w->bounds().size}), d.alpha});
  }
  damagePlacements();
  const CGRect area = root_.frame();
  int w = int(std::lround(area.width() * scale_)), h = int(std::lround(area.height() * scale_));
  if (image_.isNull() || image_.pixelWidth() != w || image_.pixelHeight() != h) {
    image_ = Image(w, h, scale_);
    whole_ = true;
  }
  if (image_.isNull()) return false;
  if (!whole_) {
    drawn_ = damagePixels(damage_, area, scale_, w, h);
    if (drawn_.empty()) return false;
    double pixels = 0;
    for (const PixelRect& r : drawn_) pixels += double(r.width) * r.height;
    if (pixels > kWholeShare * w * h) whole_ = true;
  }
  if (whole_) drawn_.assign(1, PixelRect{0, 0, w, h});
  whole_ = false;
  renderViewsRegion(shown_, area, image_, drawn_);
  return true;
}

void FrameCompositor::damagePlacements() {
  // The usual frame: the same windows where they were.
  if (placed_ == lastPlaced_) return;
  auto indexOf = [](const std::vector<Placed>& in, uint64_t serial) {
    auto it = std::find_if(in.begin(), in.end(), [&](const Placed& p) { return p.serial == serial; });
    return it == in.end() ? -1 : int(it - in.begin());
  };
  // A window that changed anything, or whose order among the others did,
  // damages where it was and where it is.
  for (size_t i = 0; i < lastPlaced_.size(); ++i) {
    const int now = indexOf(placed_, lastPlaced_[i].serial);
    if (now < 0 || !(placed_[size_t(now)] == lastPlaced_[i])) damage_.push_back(lastPlaced_[i].box);
  }
  for (size_t i = 0; i < placed_.size(); ++i) {
    const int before = indexOf(lastPlaced_, placed_[i].serial);
    if (before < 0 || !(lastPlaced_[size_t(before)] == placed_[i])) damage_.push_back(placed_[i].box);
  }
  // A change of order among the windows shown before and now.
  std::vector<uint64_t> kept, keptBefore;
  for (const Placed& p : placed_) {
    if (indexOf(lastPlaced_, p.serial) >= 0) kept.push_back(p.serial);
  }
  for (const Placed& p : lastPlaced_) {
    if (indexOf(placed_, p.serial) >= 0) keptBefore.push_back(p.serial);
  }
  // Only where those whose rank changed lie can the picture change.
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] != keptBefore[i]) damage_.push_back(placed_[size_t(indexOf(placed_, kept[i]))].box);
  }
  lastPlaced_ = placed_;
}

}  // namespace plat
