#pragma once
// PZTooltipView: a small speech bubble pointing with a triangular arrow at
// a spot in a view: a rounded gradient bubble with a thin inner outline, a
// soft shadow, white bold text (an optional tagline in its own colour
// before the message) and a small cross at its right. It springs out of the
// arrow's tip, stays displayDuration seconds (6; 0 or less: until tapped or
// dismissed) and fades out; a tap dismisses it. Placed at a view it points
// down from above unless there is no room above, then up from below.
//
// PZLoginTooltipView is the login button's: its message may come from the
// server's app settings, which also decide (with its delegate) whether it
// shows at all, unless forced.
//
// Main thread only. Made with create() (or std::make_shared); the
// scheduled fade-outs are run-loop performs on the tooltip, cancelled by
// name, and never keep it alive.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/UILabel.h"
#include "ui/UIView.h"

enum PZTooltipColorStyle : uint64_t {
  PZTooltipStyleBlue = 0,  // and any value but grey
  PZTooltipStyleGrey = 1,
};

enum PZTooltipArrowDirection : uint64_t {
  PZTooltipArrowDown = 0,  // the bubble above the spot
  PZTooltipArrowUp = 1,    // the bubble below it
};

// The tooltip's text: the tagline part drawn in its own colour.
class PZTooltipLabel : public plat::UILabel {
 public:
  size_t taglineLength() const { return taglineLength_; }
  void setTaglineLength(size_t length) {
    taglineLength_ = length;
    setNeedsDisplay();
  }
  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;

 private:
  size_t taglineLength_ = 0;
};

class PZTooltipView : public plat::UIView {
 public:
  static constexpr double kArrowHeight = 7, kTextPadding = 10, kMaximumTextWidth = 185;
  static constexpr double kVerticalTextOffset = 0, kVerticalCrossOffset = -2.5;
  static const plat::Color kTaglineColor;

  PZTooltipView(std::optional<std::string> tagline, std::optional<std::string> message, uint64_t colorStyle);
  ~PZTooltipView() override;
  static std::shared_ptr<PZTooltipView> create(std::optional<std::string> tagline,
                                               std::optional<std::string> message, uint64_t colorStyle);

  uint64_t colorStyle() const { return colorStyle_; }
  void setColorStyle(uint64_t style);
  const std::optional<std::string>& message() const { return message_; }
  void setMessage(std::optional<std::string> message);
  const std::optional<std::string>& tagline() const { return tagline_; }
  void setTagline(std::optional<std::string> tagline);
  void setMessageTagline(std::optional<std::string> message, std::optional<std::string> tagline);
  double displayDuration() const { return displayDuration_; }
  void setDisplayDuration(double seconds) { displayDuration_ = seconds; }

  void presentFromView(plat::UIView& view);
  virtual void presentInView(plat::UIView& view, plat::CGPoint arrowPosition, uint64_t direction);
  void dismiss();

  void layoutSubviews() override;
  plat::CGRect layoutSubviewsAndDetermineFrame();
  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;

  // What the layout worked out, and the parts (for tests).
  plat::CGPoint positionInView() const { return positionInView_; }
  double arrowMidpoint() const { return arrowMidpoint_; }
  double leftWidth() const { return leftWidth_; }
  double rightWidth() const { return rightWidth_; }
  bool pointingUp() const { return pointingUp_; }
  bool isFadingOut() const { return isFadingOut_; }
  PZTooltipLabel& textLabel() const { return *textLabel_; }
  void onTapInTooltip();

 protected:
  std::shared_ptr<PZTooltipView> self();

 private:
  void animateFadeIn();
  void animateFadeOutWithCompletion(std::function<void()> completion);
  void scheduleAutomaticFadeout();
  void scheduleFadeoutRespectingMinimumDisplayDuration();
  void cancelAllScheduledFadeOutMethods();
  // Scales about the arrow's tip.
  plat::CGAffineTransform springTransform(double scale) const;

  plat::CGPoint positionInView_;
  double displayTime_ = 0;
  double minimumDisplayDuration_ = 0;
  std::shared_ptr<PZTooltipLabel> textLabel_;
  double leftWidth_ = 0, rightWidth_ = 0, arrowMidpoint_ = 0;
  bool pointingUp_ = false;
  bool isFadingOut_ = false;
  plat::Color innerStrokeColor_;
  uint64_t colorStyle_ = PZTooltipStyleBlue;
  plat::Color gradientTop_, gradientBottom_;
  plat::Color crossCloseGlyphColor_;
  double displayDuration_ = 6;
  std::optional<std::string> message_, tagline_;
};
