/*
 * Takes a progress box from appearing to gone: show() and hide() decide when, showUsingAnimation()
 * and hideUsingAnimation() fade or zoom it, and done() ends it. showStarted_ joins the two halves,
 * since hide() measures the minimum show time from it. Task runs raise taskInProgress_ and return
 * to the main thread through cleanUp(), which leads into hide(). Setters of observed properties
 * store under mutex_, then pass a key to updateUIForKeypath(), which refreshes the views.
 * layoutSubviews() works out size_ and drawRect() paints the box from it, so layout has to come
 * before drawing.
 */
#include "services/ui/HDProgressHUD.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "foundation/DispatchQueue.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "graphics/GraphicsContext.h"
#include "services/ui/HDBarProgressView.h"
#include "services/ui/HDRoundProgressView.h"
#include "sys/HostTime.h"
#include "sys/Thread.h"
#include "ui/UIActivityIndicatorView.h"
#include "ui/UIDevice.h"
#include "ui/UIWindow.h"

using plat::CGAffineTransform;
using plat::CGRect;
using plat::CGSize;
using plat::Color;
using plat::UIView;

namespace {

// Gap between two stacked parts, added only when both the part below and something above it have
// height.
constexpr float kPadding = 4;
constexpr double kAnimationSeconds = 0.3;

// Half away from zero, in single precision.
double roundf32(double v) { return std::round(static_cast<float>(v)); }

}  // namespace

// Starts fully transparent, so adding the HUD to a view shows nothing until show() raises the
// alpha. The labels must exist before the first layout, which dereferences both without a null
// check.
HDProgressHUD::HDProgressHUD(const CGRect& frame) : UIView(frame) {
  setBackgroundColor(Color::clear());
  setAlpha(0);
  setupLabels();
  updateIndicators();
  plat::NotificationCenter::defaultCenter().addObserver(
      this, [this](const plat::Notification&) { deviceOrientationDidChange(); },
      plat::kDeviceOrientationDidChangeNotification);
}

HDProgressHUD::~HDProgressHUD() {
  // The observer's callback holds a bare this, so it has to be unregistered before the object
  // goes.
  plat::NotificationCenter::defaultCenter().removeObserver(this);
  // A timer firing into a HUD that is gone would touch freed memory.
  cancelTimers();
}

std::shared_ptr<HDProgressHUD> HDProgressHUD::createWithView(const UIView& view) {
  return std::make_shared<HDProgressHUD>(view.bounds());
}

void HDProgressHUD::cancelTimers() {
  // Loops over the addresses of the members, so that reset() empties the members themselves and
  // not copies of them.
  for (auto* timer : {&graceTimer_, &minShowTimer_, &delayedHide_}) {
    if (*timer) (*timer)->invalidate();
    timer->reset();
  }
}

void HDProgressHUD::setupLabels() {
  auto make = [this](const plat::Font& font) {
    // The frame given here is provisional; layoutSubviews() sets the real one from the measured
    // text.
    auto label = std::make_shared<plat::UILabel>(bounds());
    label->setAdjustsFontSizeToFitWidth(false);
    label->setTextAlignment(plat::TextAlignment::Center);
    label->setBackgroundColor(Color::clear());
    label->setTextColor(Color::white(1.0));
    label->setFont(font);
    return label;
  };
  label_ = make(labelFont_);
  label_->setText(labelText_);
  detailsLabel_ = make(detailsLabelFont_);
  detailsLabel_->setText(detailsLabelText_);
  // Zero lifts the limit on lines, so long details wrap; layoutSubviews() caps their height
  // instead.
  detailsLabel_->setNumberOfLines(0);
  addSubview(label_);
  addSubview(detailsLabel_);
}

// Brings indicator_ in line with the mode. Both values are copied under the lock and the views are
// changed after it is released, so no view work runs while other threads wait for mutex_.
void HDProgressHUD::updateIndicators() {
  int mode = 0;
  std::shared_ptr<UIView> custom;
  {
    std::lock_guard lock(mutex_);
    mode = mode_;
    custom = customView_;
  }
  // Takes the old indicator out before the new one goes in, so at most one is a subview. A null
  // view leaves the place empty.
  auto replace = [this](std::shared_ptr<UIView> view) {
    if (indicator_) indicator_->removeFromSuperview();
    indicator_ = std::move(view);
    if (indicator_) addSubview(indicator_);
  };
  switch (mode) {
    case kModeIndeterminate:
      // A spinner already in place is kept, so setting the same mode again does not restart its
      // animation.
      if (!std::dynamic_pointer_cast<plat::UIActivityIndicatorView>(indicator_)) {
        auto spinner = std::make_shared<plat::UIActivityIndicatorView>(plat::UIActivityIndicatorView::Style::WhiteLarge);
        replace(spinner);
        spinner->startAnimating();
      }
      break;
    case kModeDeterminate:
    case kModeAnnular: {
      // Pie and ring are one class, so a switch from pie to ring keeps the view and the progress
      // it holds: a pie at 0.4 becomes a ring at 0.4.
      auto round = std::dynamic_pointer_cast<HDRoundProgressView>(indicator_);
      if (!round) {
        round = std::make_shared<HDRoundProgressView>();
        replace(round);
      }
      // Never set back: a ring stays a ring when the mode turns to the pie.
      if (mode == kModeAnnular) round->setAnnular(true);
      break;
    }
    case kModeBar:
      replace(std::make_shared<HDBarProgressView>());
      break;
    case kModeCustomView:
      // Also runs when customView changes. The same view set again stays where it is; a null
      // custom view removes the current indicator.
      if (custom != indicator_) replace(custom);
      break;
    case kModeText:
      replace(nullptr);
      break;
    // setMode() accepts any int; a number outside the enum leaves the current indicator in place.
    default:
      break;
  }
}

// --- observed properties

int HDProgressHUD::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}
std::shared_ptr<UIView> HDProgressHUD::customView() const {
  std::lock_guard lock(mutex_);
  return customView_;
}
std::string HDProgressHUD::labelText() const {
  std::lock_guard lock(mutex_);
  return labelText_;
}
std::string HDProgressHUD::detailsLabelText() const {
  std::lock_guard lock(mutex_);
  return detailsLabelText_;
}
plat::Font HDProgressHUD::labelFont() const {
  std::lock_guard lock(mutex_);
  return labelFont_;
}
plat::Font HDProgressHUD::detailsLabelFont() const {
  std::lock_guard lock(mutex_);
  return detailsLabelFont_;
}
float HDProgressHUD::progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

// The inner scope matters in each of these setters: on the main thread changed() runs the update
// at once, and that update locks mutex_ again to read the value. std::mutex is not recursive, so
// calling it with the lock held would deadlock.
void HDProgressHUD::setMode(int mode) {
  {
    std::lock_guard lock(mutex_);
    mode_ = mode;
  }
  changed("mode");
}
void HDProgressHUD::setCustomView(std::shared_ptr<UIView> view) {
  {
    std::lock_guard lock(mutex_);
    customView_ = std::move(view);
  }
  changed("customView");
}
void HDProgressHUD::setLabelText(std::string text) {
  {
    std::lock_guard lock(mutex_);
    labelText_ = std::move(text);
  }
  changed("labelText");
}
void HDProgressHUD::setDetailsLabelText(std::string text) {
  {
    std::lock_guard lock(mutex_);
    detailsLabelText_ = std::move(text);
  }
  changed("detailsLabelText");
}
void HDProgressHUD::setLabelFont(const plat::Font& font) {
  {
    std::lock_guard lock(mutex_);
    labelFont_ = font;
  }
  changed("labelFont");
}
void HDProgressHUD::setDetailsLabelFont(const plat::Font& font) {
  {
    std::lock_guard lock(mutex_);
    detailsLabelFont_ = font;
  }
  changed("detailsLabelFont");
}
void HDProgressHUD::setProgress(float progress) {
  {
    std::lock_guard lock(mutex_);
    progress_ = progress;
  }
  changed("progress");
}

void HDProgressHUD::changed(const char* key) {
  if (plat::isMainThread()) {
    updateUIForKeypath(key);
    return;
  }
  // From a task's thread: the view work waits for the main thread. A HUD
  // gone by then has nothing left to update.
  std::weak_ptr<UIView> weak = weak_from_this();
  // Only the key travels, and the value is read when the main thread gets to it. If a task sets
  // the label to "a" and then "b" before that, both updates write "b".
  plat::RunLoop::main().post([weak, name = std::string(key)] {
    if (std::shared_ptr<UIView> hud = weak.lock()) static_cast<HDProgressHUD&>(*hud).updateUIForKeypath(name);
  });
}

// Reads the observed values through the locking getters, so mutex_ must not be held by the caller.
void HDProgressHUD::updateUIForKeypath(const std::string& key) {
  if (key == "mode" || key == "customView") {
    updateIndicators();
  } else if (key == "labelText") {
    label_->setText(labelText());
  } else if (key == "labelFont") {
    label_->setFont(labelFont());
  } else if (key == "detailsLabelText") {
    detailsLabel_->setText(detailsLabelText());
  } else if (key == "detailsLabelFont") {
    detailsLabel_->setFont(detailsLabelFont());
  } else if (key == "progress") {
    // With a spinner, a custom view of another class or no indicator, both casts give null and the
    // value is merely stored.
    if (auto* round = dynamic_cast<HDRoundProgressView*>(indicator_.get())) {
      round->setProgress(progress());
    } else if (auto* bar = dynamic_cast<HDBarProgressView*>(indicator_.get())) {
      bar->setProgress(progress());
    }
    // Progress changes no sizes and the indicator marks itself for redisplay, so frequent updates
    // skip the layout and redraw of the whole HUD.
    return;
  }
  setNeedsLayout();
  setNeedsDisplay();
}

// --- showing and hiding

void HDProgressHUD::show(bool animated) {
  // Remembered for the calls that come later without a flag of their own: the grace timer, the
  // minimum-time timer and cleanUp().
  useAnimation_ = animated;
  // With a grace time of 0.5 s and a task that ends after 0.3 s, cleanUp() has cleared
  // taskInProgress_ when the timer fires, and the box never appears. A caller using plain show()
  // with a grace time must therefore set taskInProgress itself.
  if (graceTime_ > 0) {
    if (graceTimer_) graceTimer_->invalidate();
    graceTimer_ = plat::Timer::schedule(graceTime_, false, [this](plat::Timer&) {
      graceTimer_.reset();
      // Shows only while the task still runs.
      if (!taskInProgress_) return;
      setNeedsDisplay();
      showUsingAnimation(useAnimation_);
    });
    return;
  }
  setNeedsDisplay();
  showUsingAnimation(animated);
}

void HDProgressHUD::hide(bool animated) {
  useAnimation_ = animated;
  // An empty showStarted_ means the box has not appeared, so there is no minimum to keep. With a
  // minimum of 2 s and 0.5 s shown, the timer below waits the remaining 1.5 s.
  if (minShowTime_ > 0 && showStarted_) {
    const double shown = plat::hostTimeSeconds() - *showStarted_;
    if (shown < minShowTime_) {
      if (minShowTimer_) minShowTimer_->invalidate();
      minShowTimer_ = plat::Timer::schedule(minShowTime_ - shown, false, [this](plat::Timer&) {
        minShowTimer_.reset();
        // Goes straight to the animation and not through hide(), so the elapsed time is not
        // checked a second time.
        hideUsingAnimation(useAnimation_);
      });
      return;
    }
  }
  hideUsingAnimation(animated);
}

// A new call replaces a delayed hide still waiting. The timer ends in hide(), so the minimum time
// still applies: a delay of 1 s from appearing with a minimum of 3 s leads to a further wait of 2
// s.
void HDProgressHUD::hideAfterDelay(bool animated, double delay) {
  if (delayedHide_) delayedHide_->invalidate();
  delayedHide_ = plat::Timer::schedule(delay, false, [this, animated](plat::Timer&) {
    delayedHide_.reset();
    hide(animated);
  });
}

void HDProgressHUD::showUsingAnimation(bool animated) {
  // Sets the zoom's starting scale outside the animation block, so that the block has something to
  // animate from. Combining it with rotationTransform_ keeps a turned HUD turned while it scales.
  if (animated && animationType_ == kAnimationZoomOut) {
    setTransform(rotationTransform_.concat(CGAffineTransform::makeScale(1.5, 1.5)));
  } else if (animated && animationType_ == kAnimationZoomIn) {
    setTransform(rotationTransform_.concat(CGAffineTransform::makeScale(0.5, 0.5)));
  }
  // Taken as the animation starts, so the 0.3 s of fading in count towards the minimum show time.
  showStarted_ = plat::hostTimeSeconds();
  if (animated) {
    UIView::animateWithDuration(kAnimationSeconds, [this] {
      setAlpha(1.0);
      if (animationType_ == kAnimationZoomOut || animationType_ == kAnimationZoomIn) setTransform(rotationTransform_);
    });
  } else {
    setAlpha(1.0);
  }
}

void HDProgressHUD::hideUsingAnimation(bool animated) {
  // A box that never appeared, for instance because its task ended within the grace time, has
  // nothing to animate. It goes directly to done(), so the completion block and the delegate still
  // hear of it.
  if (animated && showStarted_) {
    std::weak_ptr<UIView> weak = weak_from_this();
    UIView::animateWithDuration(
        kAnimationSeconds,
        [this] {
          if (animationType_ == kAnimationZoomOut) {
            setTransform(rotationTransform_.concat(CGAffineTransform::makeScale(0.5, 0.5)));
          } else if (animationType_ == kAnimationZoomIn) {
            setTransform(rotationTransform_.concat(CGAffineTransform::makeScale(1.5, 1.5)));
          }
          // Stops just short of transparent; done() sets the final 0 once the animation has ended.
          setAlpha(0.02);
        },
        [weak](bool) {
          // The HUD may be released while it fades, in which case the lock fails and done() is
          // skipped.
          if (std::shared_ptr<UIView> hud = weak.lock()) static_cast<HDProgressHUD&>(*hud).done();
        });
  } else {
    setAlpha(0);
    done();
  }
  showStarted_.reset();
}

// Ends every hide in a fixed order: transparent, out of the superview if asked, completion block,
// delegate. Both callbacks thus find the HUD already hidden.
void HDProgressHUD::done() {
  // The delegate and the block may release the HUD's last owner.
  std::shared_ptr<UIView> keep = weak_from_this().lock();
  setAlpha(0);
  if (removeFromSuperViewOnHide_) removeFromSuperview();
  if (completionBlock_) {
    // Moved out and cleared before the call, so the block runs once and may itself install a new
    // completion block without losing it.
    std::function<void()> block = std::move(completionBlock_);
    completionBlock_ = nullptr;
    block();
  }
  if (delegate_) delegate_->hudWasHidden(*this);
}

// --- tasks

void HDProgressHUD::showWhileExecuting(std::function<void()> task, bool animated) {
  // Called on the main thread, where cleanUp() is also posted. Even a task that ends at once
  // cannot have its clean-up run before show() below has returned.
  taskInProgress_ = true;
  // The thread keeps the HUD and gives it back to the main thread with the
  // clean-up, so it is never released on the task's thread.
  std::shared_ptr<UIView> keep = shared_from_this();
  std::thread([keep = std::move(keep), task = std::move(task)]() mutable {
    task();
    // Destroys the task's captures before the clean-up is posted, so they are gone by the time the
    // delegate hears that the HUD is hidden.
    task = nullptr;
    plat::RunLoop::main().post([keep = std::move(keep)] { static_cast<HDProgressHUD&>(*keep).cleanUp(); });
  }).detach();
  show(animated);
}

void HDProgressHUD::showAnimated(bool animated, std::function<void()> block, plat::DispatchQueue& queue,
                                 std::function<void()> completion) {
  taskInProgress_ = true;
  // Replaces any block set earlier, even when the completion passed in is empty.
  completionBlock_ = std::move(completion);
  std::shared_ptr<UIView> keep = shared_from_this();
  queue.async([keep = std::move(keep), block = std::move(block)]() mutable {
    block();
    block = nullptr;
    plat::DispatchQueue::main().async([keep = std::move(keep)] { static_cast<HDProgressHUD&>(*keep).cleanUp(); });
  });
  show(animated);
}

void HDProgressHUD::showAnimated(bool animated, std::function<void()> block, std::function<void()> completion) {
  showAnimated(animated, std::move(block), plat::DispatchQueue::global(), std::move(completion));
}

void HDProgressHUD::cleanUp() {
  // Cleared before hiding, so a grace timer still waiting finds no task and shows nothing.
  taskInProgress_ = false;
  hide(useAnimation_);
}

// --- layout and drawing

void HDProgressHUD::layoutSubviews() {
  // Follows the parent first, because all the measuring below uses the new bounds.
  if (UIView* parent = superview()) setFrame(parent->bounds());
  const CGRect b = bounds();
  const double W = b.width(), H = b.height();
  const double m = margin_;
  // Leaves a margin outside the box and one inside it on both sides: 320 wide with a margin of 20
  // gives the content at most 240.
  const double maxWidth = W - 4 * m;

  double iw = 0, ih = 0;
  if (indicator_) {
    iw = std::min(indicator_->bounds().width(), maxWidth);
    ih = indicator_->bounds().height();
  }
  double totalW = iw, totalH = ih;

  CGSize l{};
  if (!label_->text().empty()) {
    l = label_->sizeThatFits({});  // one line, no more of it than a line shows
  }
  l.width = std::min(l.width, maxWidth);
  totalW = std::max(totalW, l.width);
  totalH += l.height;
  if (l.height > 0 && ih > 0) totalH += kPadding;

  CGSize d{};
  if (!detailsLabel_->text().empty()) {
    plat::TextStyle style{detailsLabel_->font(), plat::TextAlignment::Center, detailsLabel_->lineBreakMode(), 0};
    d = plat::measureText(detailsLabel_->text(), style, std::max(0.0, maxWidth));
    d.width = std::min(d.width, maxWidth);
    // Details get the height that is left over. For H = 480, content of 61 so far and a margin of
    // 20, that is 480 - 61 - 4 - 80 = 335, which makes the full box 440 and keeps 20 free above
    // and below. The inner max stops a small view from giving a negative height.
    d.height = std::min(d.height, std::max(0.0, H - totalH - kPadding - 4 * m));
  }
  totalW = std::max(totalW, d.width);
  totalH += d.height;
  if (d.height > 0 && (ih > 0 || l.height > 0)) totalH += kPadding;

  totalW += 2 * m;
  totalH += 2 * m;

  // totalH already includes the margins. A 37-high indicator over a 20-high label gives 37 + 4 +
  // 20 + 40 = 101; in 480 the box top is 189.5, rounded to 190, and the content starts at 210.
  // drawRect() rounds the same way, so box and content stay aligned.
  double y = m + roundf32((H - totalH) / 2) + yOffset_;
  if (indicator_) indicator_->setFrame({xOffset_ + roundf32((W - iw) / 2), y, iw, ih});
  y += ih;
  if (l.height > 0 && ih > 0) y += kPadding;
  label_->setFrame({xOffset_ + roundf32((W - l.width) / 2), y, l.width, l.height});
  y += l.height;
  if (d.height > 0 && (ih > 0 || l.height > 0)) y += kPadding;
  detailsLabel_->setFrame({xOffset_ + roundf32((W - d.width) / 2), y, d.width, d.height});

  // Each side grows to the longer one only if it still fits within the outer margins. A box of 140
  // by 101 becomes 140 by 140; the content stays centred, as both are centred in the same bounds.
  if (square_) {
    const double s = std::max(totalW, totalH);
    if (s <= W - 2 * m) totalW = s;
    if (s <= H - 2 * m) totalH = s;
  }
  size_ = {std::max(totalW, minSize_.width), std::max(totalH, minSize_.height)};
}

void HDProgressHUD::drawRect(plat::GraphicsContext& ctx, const CGRect&) {
  const CGRect b = bounds();
  const double W = b.width(), H = b.height();
  ctx.saveGState();
  // Painted before the box so that the box lies on top. The black deepens from clear at the centre
  // to 0.75 at a distance equal to the shorter side.
  if (dimBackground_) {
    const plat::CGPoint centre{W / 2, H / 2};
    ctx.drawRadialGradient(centre, 0, centre, std::min(W, H),
                           {{0.0, Color{0, 0, 0, 0}}, {1.0, Color{0, 0, 0, 0.75}}}, true);
  }
  ctx.setFillColor(color_ ? *color_ : Color::white(0, opacity_));
  // Uses size_ from the last layout with the same offsets as the subviews' frames, so the content
  // sits inside the box.
  const double x = roundf32((W - size_.width) / 2) + xOffset_;
  const double y = roundf32((H - size_.height) / 2) + yOffset_;
  const double r = 10;
  const double pi = M_PI;
  ctx.beginPath();
  // Starts after the top left corner and goes round by the top right, bottom right, bottom left
  // and top left; the straight edges are the lines joining one arc to the next.
  ctx.moveTo(x + r, y);
  ctx.addArc(x + size_.width - r, y + r, r, 3 * pi / 2, 0, false);
  ctx.addArc(x + size_.width - r, y + size_.height - r, r, 0, pi / 2, false);
  ctx.addArc(x + r, y + size_.height - r, r, pi / 2, pi, false);
  ctx.addArc(x + r, y + r, r, pi, 3 * pi / 2, false);
  ctx.closePath();
  ctx.fillPath();
  ctx.restoreGState();
}

// --- orientation

void HDProgressHUD::didMoveToSuperview() {
  // Only a HUD directly in a window turns itself; inside another view it turns along with that
  // view.
  if (dynamic_cast<plat::UIWindow*>(superview())) setTransformForCurrentOrientation(false);
}

void HDProgressHUD::deviceOrientationDidChange() {
  UIView* parent = superview();
  if (!parent) return;
  if (dynamic_cast<plat::UIWindow*>(parent)) {
    setTransformForCurrentOrientation(true);
  } else {
    // Takes over the parent's new size, which the box is centred in, and leaves the transform
    // alone.
    setBounds(parent->bounds());
    setNeedsDisplay();
  }
}

void HDProgressHUD::setTransformForCurrentOrientation(bool animated) {
  if (UIView* parent = superview()) {
    setBounds(parent->bounds());
    setNeedsDisplay();
  }
  double angle = 0;
  switch (statusBarOrientation()) {
    case plat::InterfaceOrientation::LandscapeRight:
    case plat::InterfaceOrientation::LandscapeLeft: {
      angle = statusBarOrientation() == plat::InterfaceOrientation::LandscapeRight ? M_PI / 2 : -M_PI / 2;
      const CGRect b = bounds();
      // A quarter turn swaps the sides, so the bounds are swapped to match: 480 by 320, turned,
      // covers a parent of 320 by 480 again.
      setBounds({0, 0, b.height(), b.width()});
      break;
    }
    case plat::InterfaceOrientation::PortraitUpsideDown:
      angle = M_PI;
      break;
    default:
      break;
  }
  // Stored as well as applied, because the zoom animations build their scales on it and return to
  // it.
  rotationTransform_ = CGAffineTransform::makeRotation(angle);
  if (animated) {
    UIView::beginAnimations();
    setTransform(rotationTransform_);
    UIView::commitAnimations();
  } else {
    setTransform(rotationTransform_);
  }
}
