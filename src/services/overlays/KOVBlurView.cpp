#include "services/overlays/KOVBlurView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/RunLoop.h"
#include "graphics/GraphicsContext.h"
#include "services/KOVDelayedBlock.h"
#include "services/overlays/KOVBlurScheduler.h"
#include "sys/HostTime.h"
#include "ui/UIScreen.h"
#include "ui/ViewRenderer.h"

using plat::CGRect;
using plat::Color;
using plat::Image;
using plat::UIView;

namespace {
constexpr double kDefaultInterval = 1.0 / 60;
// Keeps a box's byte sums (255 k^2) inside 32 bits; a box that size
// already flattens any picture a screen holds.
constexpr uint32_t kLargestBox = 4095;
}

KOVBlurView::KOVBlurView(const CGRect& frame) : UIView(frame) {
  setUp();
  setClipsToBounds(true);
}

KOVBlurView::KOVBlurView(const CGRect& frame, UIView* viewToBlur) : UIView(frame), viewSelfSuperView_(viewToBlur) {
  setUp();
  setClipsToBounds(true);
}

KOVBlurView::~KOVBlurView() { KOVBlurScheduler::sharedInstance().removeView(*this); }

void KOVBlurView::setUp() {
  if (!iterationsSet_) iterations_ = 3;
  if (!blurRadiusSet_) blurRadius_ = 10.0;
  if (!dynamicSet_) dynamic_ = true;
  if (!blurEnabledSet_) blurEnabled_ = true;
  setUpdateInterval(updateInterval_);
  // The tint every view inherits unless one is set: the controls' blue.
  tintColor_ = plat::kTintColor;
}

void KOVBlurView::setBlurEnabled(bool on) {
  blurEnabledSet_ = true;
  if (on == blurEnabled_) return;
  blurEnabled_ = on;
  schedule();
  if (on) setNeedsDisplay();
}

void KOVBlurView::setDynamic(bool on) {
  dynamicSet_ = true;
  if (on == dynamic_) return;
  dynamic_ = on;
  schedule();
  // A view that stops refreshing renders once more, as it now stands.
  if (!on) setNeedsDisplay();
}

void KOVBlurView::setIterations(unsigned n) {
  iterationsSet_ = true;
  iterations_ = n;
  setNeedsDisplay();
}

void KOVBlurView::setBlurRadius(double points) {
  blurRadiusSet_ = true;
  blurRadius_ = points;
  setNeedsDisplay();
}

void KOVBlurView::setUpdateInterval(double seconds) { updateInterval_ = seconds > 0 ? seconds : kDefaultInterval; }

void KOVBlurView::setTintColor(std::optional<Color> tint) {
  tintColor_ = tint;
  setNeedsDisplay();
}

void KOVBlurView::setNeedsDisplay() {
  UIView::setNeedsDisplay();
  if (displayPending_) return;
  std::weak_ptr<UIView> weak = weak_from_this();
  if (weak.expired()) return;  // still being made: its move into a superview marks it again
  displayPending_ = true;
  plat::RunLoop::main().post([weak] {
    std::shared_ptr<UIView> view = weak.lock();
    if (!view) return;
    auto& self = static_cast<KOVBlurView&>(*view);
    self.displayPending_ = false;
    self.displayLayer();
  });
}

void KOVBlurView::didMoveToSuperview() { setNeedsDisplay(); }

void KOVBlurView::didMoveToWindow() { schedule(); }

void KOVBlurView::schedule() {
  KOVBlurScheduler& scheduler = KOVBlurScheduler::sharedInstance();
  if (window() && dynamic_ && blurEnabled_) {
    scheduler.addView(*this);
  } else {
    scheduler.removeView(*this);
  }
}

void KOVBlurView::displayLayer() {
  UIView* parent = superview();
  if (!KOVBlurScheduler::sharedInstance().blurEnabled() || !blurEnabled_ || !parent || bounds().isEmpty() ||
      parent->bounds().isEmpty()) {
    return;
  }
  Image blurred =
      KOVBlurredImage(snapshotOfSuperview(viewSelfSuperView_ ? *viewSelfSuperView_ : *parent), blurRadius_,
                      iterations_, tintColor_);
  layer().setContents(blurred);
  layer().setContentsScale(blurred.scale());
}

double KOVBlurView::snapshotScale() const {
  if (iterations_ == 0 || plat::UIScreen::mainScreen().scale() <= 1.0) return 0.5;
  const float b = 12.0f / static_cast<float>(iterations_);
  return double(b) / std::max(2.0 * double(b), std::floor(blurRadius_));
}

Image KOVBlurView::snapshotOfSuperview(UIView& view) {
  lastUpdate_ = plat::hostTimeSeconds();
  const double scale = snapshotScale();
  // Leaving this view out keeps its own last picture out of the next one.
  Image whole = plat::snapshotView(view, scale, this);
  const CGRect here = frame();
  const CGRect there = view.bounds();
  if (here.origin.x == 0 && here.origin.y == 0 && here.size == there.size) return whole;
  // The copy of the view lands on this view's frame, as it lies over it.
  const CGRect own = bounds();
  Image out(int(std::ceil(own.width() * scale)), int(std::ceil(own.height() * scale)), scale);
  if (!out.isNull()) {
    plat::GraphicsContext ctx(out);
    ctx.drawImage(whole, here);
  }
  return out;
}

void KOVBlurView::snap() {
  setDynamic(true);
  setBlurEnabled(true);
  setTintColor(Color::black());
  std::weak_ptr<UIView> weak = weak_from_this();
  KOVDelayedBlock::performBlock(
      this,
      [weak] {
        if (std::shared_ptr<UIView> view = weak.lock()) static_cast<KOVBlurView&>(*view).setDynamic(false);
      },
      0.01);
}

void KOVBlurView::setBlurEnabledForAll(bool on) { KOVBlurScheduler::sharedInstance().setBlurEnabled(on); }
void KOVBlurView::setUpdatesEnabled() { KOVBlurScheduler::sharedInstance().setUpdatesEnabled(); }
void KOVBlurView::setUpdatesDisabled() { KOVBlurScheduler::sharedInstance().setUpdatesDisabled(); }

// --- the blur

void KOVBoxConvolve(const uint8_t* in, uint8_t* out, int width, int height, int bytesPerRow, int k) {
  if (width < 1 || height < 1) return;
  const int half = k / 2;
  // Row sums of the box (exact integers), then column sums of those, so
  // the one rounding at the end equals the mean of the whole box.
  std::vector<uint32_t> rows(size_t(width) * height * 4);
  std::vector<uint32_t> window(4);
  auto clampX = [width](int x) { return std::clamp(x, 0, width - 1); };
  auto clampY = [height](int y) { return std::clamp(y, 0, height - 1); };
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = in + size_t(y) * bytesPerRow;
    uint32_t* sums = rows.data() + size_t(y) * width * 4;
    for (int c = 0; c < 4; ++c) {
      uint32_t sum = 0;
      for (int dx = -half; dx <= half; ++dx) sum += row[clampX(dx) * 4 + c];
      for (int x = 0; x < width; ++x) {
        sums[x * 4 + c] = sum;
        sum += row[clampX(x + half + 1) * 4 + c];
        sum -= row[clampX(x - half) * 4 + c];
      }
    }
  }
  const uint32_t area = uint32_t(k) * uint32_t(k);
  for (int x = 0; x < width; ++x) {
    for (int c = 0; c < 4; ++c) {
      auto at = [&](int y) { return rows[(size_t(clampY(y)) * width + x) * 4 + c]; };
      uint32_t sum = 0;
      for (int dy = -half; dy <= half; ++dy) sum += at(dy);
      for (int y = 0; y < height; ++y) {
        out[size_t(y) * bytesPerRow + size_t(x) * 4 + c] = static_cast<uint8_t>((sum + area / 2) / area);
        sum += at(y + half + 1);
        sum -= at(y - half);
      }
    }
  }
}

Image KOVBlurredImage(const Image& image, double radius, unsigned iterations, const std::optional<Color>& tint) {
  const plat::CGSize size = image.size();
  if (image.isNull() || std::floor(float(size.width)) * std::floor(float(size.height)) <= 0) return image;
  uint32_t k = radius * image.scale() > 0 ? static_cast<uint32_t>(radius * image.scale()) : 0;
  if (k % 2 == 0) ++k;
  k = std::min<uint32_t>(k, kLargestBox);
  const int w = image.pixelWidth(), h = image.pixelHeight(), stride = image.bytesPerRow();
  std::vector<uint8_t> a(image.bytes(), image.bytes() + size_t(stride) * h);
  std::vector<uint8_t> b(a.size());
  for (unsigned i = 0; i < iterations; ++i) {
    KOVBoxConvolve(a.data(), b.data(), w, h, stride, int(k));
    a.swap(b);
  }
  Image out = Image::fromBytes(w, h, stride, a.data(), image.scale());
  if (tint && tint->a > 0 && !out.isNull()) {
    plat::GraphicsContext ctx(out);
    ctx.setBlendMode(plat::GraphicsContext::BlendMode::PlusLighter);
    ctx.setFillColor(tint->withAlpha(0.25));
    ctx.fillRect({{0, 0}, size});
  }
  return out;
}
