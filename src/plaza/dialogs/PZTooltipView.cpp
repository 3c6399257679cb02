/*
 * Lays out, draws and times a speech bubble. Text changes size the label, and
 * layoutSubviewsAndDetermineFrame turns that size and the wanted spot into the view's frame and
 * the arrow's place, which drawRect and springTransform then read. Presenting records the display
 * time, queues the fade-out and starts the spring animation. A tap or an expired timer ends in
 * dismiss, which fades the view, takes it out of its superview and makes it ready to be presented
 * again.
 */
#include "plaza/dialogs/PZTooltipView.h"

#include <algorithm>
#include <cmath>

#include "foundation/RunLoop.h"
#include "graphics/ColoredText.h"
#include "graphics/GraphicsContext.h"
#include "plaza/core/PZDynamicFrameworkLoader.h"
#include "plaza/dialogs/PZColorFromRGBComponents.h"
#include "sys/HostTime.h"
#include "ui/InterfaceOrientation.h"
#include "ui/UIApplication.h"
#include "ui/UIGestureRecognizer.h"
#include "ui/UIScreen.h"

using plat::CGPoint;
using plat::CGRect;

namespace {

constexpr const char* kFadeoutAction = "scheduleFadeoutRespectingMinimumDisplayDuration";
constexpr const char* kDismissAction = "dismiss";

// The main screen's width as the interface stands.
double screenWidth() {
  // In landscape the height serves as the width, so the bounds are taken to stay as they are in
  // portrait.
  const CGRect bounds = plat::UIScreen::mainScreen().bounds();
  return plat::isLandscape(plat::UIApplication::sharedApplication().statusBarOrientation()) ? bounds.height()
                                                                                             : bounds.width();
}

// The bubble's outline with the arrow at x `m` (height `h`) on its top or
// bottom edge, corners of radius `r`.
void addBubble(plat::GraphicsContext& ctx, const CGRect& rect, double m, double h, double r, bool up) {
  const double x0 = rect.minX(), x1 = rect.maxX(), y0 = rect.minY(), y1 = rect.maxY();
  // Both variants start at one foot of the arrow and run clockwise on screen. Each arc also draws
  // the straight edge leading to it, and closing the path draws the last stretch back to the
  // arrow.
  ctx.beginPath();
  if (up) {
    ctx.moveTo(m - h, y0);
    ctx.addLineTo(m, y0 - h);
    ctx.addLineTo(m + h, y0);
    ctx.addArcToPoint(x1, y0, x1, y1, r);
    ctx.addArcToPoint(x1, y1, x0, y1, r);
    ctx.addArcToPoint(x0, y1, x0, y0, r);
    ctx.addArcToPoint(x0, y0, x1, y0, r);
  } else {
    ctx.moveTo(m + h, y1);
    ctx.addLineTo(m, y1 + h);
    ctx.addLineTo(m - h, y1);
    ctx.addArcToPoint(x0, y1, x0, y0, r);
    ctx.addArcToPoint(x0, y0, x1, y0, r);
    ctx.addArcToPoint(x1, y0, x1, y1, r);
    ctx.addArcToPoint(x1, y1, x0, y1, r);
  }
  ctx.closePath();
}

void addCross(plat::GraphicsContext& ctx, const CGRect& box) {
  // Each stroke of the cross is a slanted band whose ends cut the box's corners by a fifth of its
  // height, 2.2 for a box of 11. Both bands run the same way round, so the nonzero winding rule
  // keeps their overlap filled.
  const double k = 0.2 * box.height();
  const double x0 = box.minX(), x1 = box.maxX(), y0 = box.minY(), y1 = box.maxY();
  ctx.beginPath();
  ctx.moveTo(x0, y0 + k);
  ctx.addLineTo(x0 + k, y0);
  ctx.addLineTo(x1, y1 - k);
  ctx.addLineTo(x1 - k, y1);
  ctx.closePath();
  ctx.moveTo(x0, y1 - k);
  ctx.addLineTo(x1 - k, y0);
  ctx.addLineTo(x1, y0 + k);
  ctx.addLineTo(x0 + k, y1);
  ctx.closePath();
}

}  // namespace

const plat::Color PZTooltipView::kTaglineColor = PZColorFromRGBComponents(109, 135, 199);

void PZTooltipLabel::drawRect(plat::GraphicsContext& ctx, const CGRect&) {
  if (text().empty()) return;
  const CGRect b = bounds();
  const plat::TextStyle style = drawnStyle();
  const plat::CGSize size = plat::measureText(text(), style, b.width());
  // The text block is centred vertically, and its height is capped so that it never starts above
  // the bounds: 12 high in bounds of 30, it starts 9 down.
  const double h = std::min(size.height, b.height());
  plat::drawTextWithColorRange(ctx, text(), {b.minX(), b.minY() + (b.height() - h) / 2, b.width(), h}, style,
                               textColor(), {0, taglineLength_, PZTooltipView::kTaglineColor});
}

PZTooltipView::PZTooltipView(std::optional<std::string> tagline, std::optional<std::string> message,
                             uint64_t colorStyle)
    : plat::UIView(CGRect{}) {
  // The label has to exist before setColorStyle and setMessageTagline, which both write to it. The
  // two strings are stored directly, not through their setters, so that the text is measured once
  // and also when both are null.
  textLabel_ = std::make_shared<PZTooltipLabel>();
  textLabel_->setBackgroundColor(plat::Color::clear());
  textLabel_->setNumberOfLines(0);
  textLabel_->setLineBreakMode(plat::LineBreakMode::WordWrap);
  textLabel_->setFont(plat::Font::boldSystemFont(10));
  textLabel_->setTextColor(plat::Color::white(1));
  textLabel_->setTextAlignment(plat::TextAlignment::Left);
  setColorStyle(colorStyle);
  message_ = std::move(message);
  tagline_ = std::move(tagline);
  setMessageTagline(message_, tagline_);
  addSubview(textLabel_);
  auto tap = std::make_shared<plat::UITapGestureRecognizer>();
  // Acts only when the tap is complete, not on the recognizer's other states.
  tap->addTarget(this, [this](plat::UIGestureRecognizer& recognizer) {
    if (recognizer.state() == plat::GestureState::Ended) onTapInTooltip();
  });
  addGestureRecognizer(tap);
  setBackgroundColor(plat::Color::clear());
  setClipsToBounds(false);
}

// Takes back the performs still queued on the run loop under this object's address.
PZTooltipView::~PZTooltipView() { cancelAllScheduledFadeOutMethods(); }

std::shared_ptr<PZTooltipView> PZTooltipView::create(std::optional<std::string> tagline,
                                                     std::optional<std::string> message, uint64_t colorStyle) {
  return std::make_shared<PZTooltipView>(std::move(tagline), std::move(message), colorStyle);
}

std::shared_ptr<PZTooltipView> PZTooltipView::self() {
  return std::static_pointer_cast<PZTooltipView>(shared_from_this());
}

// The gradient, outline and cross colours are only stored here and take effect at the next
// drawRect. The text is white in both styles.
void PZTooltipView::setColorStyle(uint64_t style) {
  colorStyle_ = style;
  if (style == PZTooltipStyleGrey) {
    gradientTop_ = PZColorFromRGBComponents(81, 80, 79);
    gradientBottom_ = PZColorFromRGBComponents(45, 44, 44);
    innerStrokeColor_ = plat::Color::white(0.13);
    crossCloseGlyphColor_ = plat::Color::white(0.69);
  } else {
    gradientTop_ = PZColorFromRGBComponents(110, 156, 245);
    gradientBottom_ = PZColorFromRGBComponents(73, 116, 198);
    innerStrokeColor_ = plat::Color{0.12, 0.26, 0.55, 1};
    crossCloseGlyphColor_ = plat::Color{0.60, 0.73, 1.0, 1};
  }
  textLabel_->setTextColor(plat::Color::white(1));
  setNeedsDisplay();
}

void PZTooltipView::setMessage(std::optional<std::string> message) {
  if (message == message_) return;
  message_ = std::move(message);
  setMessageTagline(message_, tagline_);
}

void PZTooltipView::setTagline(std::optional<std::string> tagline) {
  if (tagline == tagline_) return;
  tagline_ = std::move(tagline);
  setMessageTagline(message_, tagline_);
}

// Shows the given strings without storing them; setMessage and setTagline store theirs first and
// then pass both. A tagline gets one space after it unless it already ends in one, and that space
// counts as part of it: "Tip" and "Tap here" give "Tip Tap here" with a tagline length of 4.
void PZTooltipView::setMessageTagline(std::optional<std::string> message, std::optional<std::string> tagline) {
  std::string taglinePart = tagline.value_or("");
  if (!taglinePart.empty() && taglinePart.back() != ' ') taglinePart += ' ';
  std::string text = taglinePart;
  text += message.value_or("");
  textLabel_->setText(text);
  textLabel_->setTaglineLength(taglinePart.size());
  // The text wraps at the maximum width. The label's bounds must be set before the frame is worked
  // out, since the layout reads the label's size from them.
  const plat::CGSize size = textLabel_->sizeThatFits({kMaximumTextWidth, 0});
  textLabel_->setBounds({0, 0, size.width, size.height});
  setFrame(layoutSubviewsAndDetermineFrame());
  setNeedsDisplay();
}

// Works in the superview's coordinates, because the view's frame is given in them and the tooltip
// becomes the view's sibling. The room above must hold the text, its padding and 11 more: with a
// label 12 high that is 32 + 11 = 43, so a view whose top is at 40 in a superview starting at 0
// gets the tooltip below it, pointing up.
void PZTooltipView::presentFromView(plat::UIView& view) {
  const CGRect frame = view.frame();
  CGPoint spot{frame.midX(), frame.minY()};
  uint64_t direction = PZTooltipArrowDown;
  plat::UIView* superview = view.superview();
  const double needed = textLabel_->bounds().height() + kVerticalTextOffset + 2 * kTextPadding;
  if (superview && frame.minY() - needed - 11 < superview->bounds().minY()) {
    spot = {frame.midX(), frame.maxY()};
    direction = PZTooltipArrowUp;
  }
  if (!superview) {
    // Nowhere to show: added to nothing, no fade-out scheduled.
    pointingUp_ = direction == PZTooltipArrowUp;
    positionInView_ = spot;
    return;
  }
  presentInView(*superview, spot, direction);
}

void PZTooltipView::presentInView(plat::UIView& view, CGPoint arrowPosition, uint64_t direction) {
  // Removing the tooltip from its old superview may drop the last other reference to it, so this
  // one holds it until it is added again.
  const auto keep = self();
  pointingUp_ = direction == PZTooltipArrowUp;
  positionInView_ = arrowPosition;
  setFrame(layoutSubviewsAndDetermineFrame());
  // Hidden until animateFadeIn has shrunk it to the arrow's tip, so it doesn't flash at full size.
  setHidden(true);
  if (superview()) removeFromSuperview();
  view.addSubview(keep);
  // Both fade-out timers count from this moment, so it must be set before scheduling. Clearing the
  // flag lets the new showing be dismissed.
  displayTime_ = plat::hostTimeSeconds();
  isFadingOut_ = false;
  scheduleAutomaticFadeout();
  layoutSubviews();
  animateFadeIn();
}

// Works out the frame and, on the way, the label's frame, the arrow's place and the widths on
// either side of it. For a screen 320 wide, a spot at x 300 and a label of 100 by 12, the arrow's
// left foot is held at 289 and its tip at 296. The bubble is 141 wide and would start at 225, so
// it is moved left by 57 to 168, ending 11 short of the edge. The frame is then 153 by 46 at x
// 162.
CGRect PZTooltipView::layoutSubviewsAndDetermineFrame() {
  const double h = kArrowHeight, p = kTextPadding, v = kVerticalTextOffset;
  const double W = screenWidth();
  double t = std::max(positionInView_.x - h, 17.0);
  t = std::min(t, W - 17 - 2 * h);
  // The clamped spot is written back. Running the layout again gives the same place, so
  // layoutSubviews may repeat it freely.
  positionInView_.x = t + h;
  const double topInset = pointingUp_ && h > 6 ? h + 0.5 : 6.5;
  const plat::CGSize label = textLabel_->bounds().size;
  textLabel_->setFrame({p + 6.5, topInset + p + v, label.width, label.height});
  const double c = label.height + v + 2 * p;
  const double b = label.width + 2 * p + 21;
  leftWidth_ = rightWidth_ = std::round(static_cast<float>((b - 2 * h) / 2));
  double x0 = t - leftWidth_;
  // Near a screen edge the bubble slides while the arrow stays on its spot. What one side of the
  // arrow loses the other gains, so the total width is unchanged.
  if (x0 < 11) {
    const double shift = 11 - x0;
    leftWidth_ -= shift;
    rightWidth_ += shift;
    x0 = 11;
  } else if (x0 + b > W - 11) {
    const double excess = x0 + b - (W - 11);
    leftWidth_ += excess;
    rightWidth_ -= excess;
    x0 -= excess;
  }
  // Measured from the frame's left edge, which lies 6 outside the bubble: in the example 296 - 168
  // + 6 = 134.
  arrowMidpoint_ = positionInView_.x - x0 + 6;
  const double height = c + 6 + std::max(h, 6.0) + 1;
  const double y = pointingUp_ ? positionInView_.y - 3 - std::max(6 - h, 0.0)
                               : positionInView_.y - height + 3 + std::max(6 - h, 0.0);
  return {x0 - 6, y, b + 12, height};
}

// Refreshes the label's frame and the stored measures; the returned frame is not applied here.
void PZTooltipView::layoutSubviews() { layoutSubviewsAndDetermineFrame(); }

void PZTooltipView::drawRect(plat::GraphicsContext& ctx, const CGRect&) {
  const double h = kArrowHeight;
  const CGRect b = bounds();
  const double a = h > 6 ? h / 2 + 1 : 4;
  // Leaves room for the arrow on its own side. In a frame 46 high the outer bubble spans 11.25 to
  // 36.25 when pointing down and its tip is at 43.25. Since the frame ends 3 below the wanted
  // spot, the tip lands within a quarter point of it.
  const double y0 = pointingUp_ ? a + 0.25 : 6.25;
  const CGRect base{6.25, y0, b.width() - 12.5, b.height() - 6 - a - 0.5};
  const CGRect outer = base.insetBy(5, 5), middle = outer.insetBy(0.5, 0.5), inner = middle.insetBy(0.25, 0.25);
  // The cross is centred vertically in a low bubble and otherwise sits 7.5 below the inner top.
  // With a frame 46 high the inner bubble is 23.5 high, so the centred offset of 6.25 wins.
  const CGRect cross{inner.maxX() - 20,
                     std::min(inner.minY() + kTextPadding + kVerticalCrossOffset, inner.midY() - 5.5), 11, 11};
  // The shadow the bubble casts: black at half strength, 2 down, 5 wide.
  ctx.saveGState();
  ctx.setShadow({0, 2}, 5, plat::Color{0, 0, 0, 0.5});
  addBubble(ctx, outer, arrowMidpoint_, h, 4.5, pointingUp_);
  ctx.setFillColor(gradientBottom_);
  ctx.fillPath();
  // Drops the shadow, which would otherwise also apply to the outline and the cross.
  ctx.restoreGState();

  ctx.saveGState();
  addBubble(ctx, middle, arrowMidpoint_, h, 4.0, pointingUp_);
  ctx.setStrokeColor(innerStrokeColor_);
  ctx.setLineWidth(0.5);
  ctx.strokePath();
  addBubble(ctx, inner, arrowMidpoint_, h, 3.5, pointingUp_);
  // Confines the gradient to the bubble and its arrow. The gradient's length includes the arrow's
  // height, so its colours run on through the arrow without a break.
  ctx.clip();
  const double g = pointingUp_ ? inner.minY() - h : inner.minY();
  ctx.drawLinearGradient({inner.minX(), g}, {inner.minX(), g + inner.height() + h},
                         {{0, gradientTop_}, {1, gradientBottom_}}, false);
  addCross(ctx, cross);
  ctx.setFillColor(crossCloseGlyphColor_);
  ctx.fillPath();
  ctx.restoreGState();
}

plat::CGAffineTransform PZTooltipView::springTransform(double s) const {
  const CGRect b = bounds();
  const double sign = pointingUp_ ? -1 : 1;
  const plat::CGAffineTransform scale = PZDynamicCATransform3DMakeScale(s, s, s);
  const plat::CGAffineTransform move = PZDynamicCATransform3DMakeTranslation(
      (arrowMidpoint_ - b.width() / 2) * (1 - s), sign * (b.height() / 2) * (1 - s), 0);
  return PZDynamicCATransform3DConcat(scale, move);
}

void PZTooltipView::animateFadeIn() {
  // A scale just above zero makes the bubble almost a point while its matrix can still be
  // inverted.
  setTransform(springTransform(0.001));
  setHidden(false);
  // The spring overshoots to 1.1, falls back to 0.98 and settles at full size, about 0.4 seconds
  // in all. Completions hold the tooltip weakly, so a dropped one just ends the chain. The
  // animation blocks capture by reference and so rely on running before animateWithDuration
  // returns.
  std::weak_ptr<plat::UIView> weak = shared_from_this();
  plat::UIView::animateWithDuration(
      0.2,
      [&] {
        setAlpha(1);
        setTransform(springTransform(1.1));
      },
      [weak](bool) {
        auto alive = weak.lock();
        if (!alive) return;
        plat::UIView::animateWithDuration(
            3.0 / 22, [&] { alive->setTransform(static_cast<PZTooltipView&>(*alive).springTransform(0.98)); },
            [weak](bool) {
              if (auto again = weak.lock()) {
                plat::UIView::animateWithDuration(0.06, [&] { again->setTransform(plat::CGAffineTransform::identity()); });
              }
            });
      });
}

void PZTooltipView::animateFadeOutWithCompletion(std::function<void()> completion) {
  plat::UIView::animateWithDuration(0.3, [&] { setAlpha(0); },
                                    [completion = std::move(completion)](bool) {
                                      if (completion) completion();
                                    });
}

// A second tap or timer during the fade does nothing. The completion holds the tooltip while
// removing it, as the superview may be its last owner, then takes back waiting timers and clears
// the flag so that it can be presented anew.
void PZTooltipView::dismiss() {
  if (isFadingOut_) return;
  isFadingOut_ = true;
  std::weak_ptr<plat::UIView> weak = shared_from_this();
  animateFadeOutWithCompletion([weak] {
    auto alive = weak.lock();
    if (!alive) return;
    auto& tooltip = static_cast<PZTooltipView&>(*alive);
    tooltip.removeFromSuperview();
    tooltip.cancelAllScheduledFadeOutMethods();
    tooltip.isFadingOut_ = false;
  });
}

void PZTooltipView::onTapInTooltip() { dismiss(); }

// Replaces an earlier timer, so presenting again starts the full duration over. The wait is what
// is left of it: 6 seconds with 2 already shown leaves 4. A duration of 0 or less queues nothing.
void PZTooltipView::scheduleAutomaticFadeout() {
  plat::RunLoop::main().cancelPreviousPerformRequests(this, kFadeoutAction, nullptr);
  if (displayDuration_ <= 0 || !superview()) return;
  const double remaining = displayDuration_ - (plat::hostTimeSeconds() - displayTime_);
  std::weak_ptr<plat::UIView> weak = shared_from_this();
  auto fade = [weak] {
    if (auto alive = weak.lock()) static_cast<PZTooltipView&>(*alive).scheduleFadeoutRespectingMinimumDisplayDuration();
  };
  if (remaining > 0) {
    plat::RunLoop::main().performAfterDelay(remaining, this, fade, kFadeoutAction);
  } else {
    fade();
  }
}

// Holds the dismissal back until the minimum has passed: a minimum of 3 seconds with 1 shown
// queues it 2 seconds on, while the initial minimum of 0 dismisses at once.
void PZTooltipView::scheduleFadeoutRespectingMinimumDisplayDuration() {
  const double remaining = minimumDisplayDuration_ - (plat::hostTimeSeconds() - displayTime_);
  if (remaining > 0) {
    std::weak_ptr<plat::UIView> weak = shared_from_this();
    plat::RunLoop::main().performAfterDelay(
        remaining, this,
        [weak] {
          if (auto alive = weak.lock()) static_cast<PZTooltipView&>(*alive).dismiss();
        },
        kDismissAction);
  } else {
    dismiss();
  }
}

// A fade-out waits in one of two stages, for the display duration or for the minimum, each queued
// under its own name, so both are cancelled.
void PZTooltipView::cancelAllScheduledFadeOutMethods() {
  plat::RunLoop::main().cancelPreviousPerformRequests(this, kFadeoutAction, nullptr);
  plat::RunLoop::main().cancelPreviousPerformRequests(this, kDismissAction, nullptr);
}
