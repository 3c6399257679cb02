/*
 * Builds the strip from a text label and a cross, works out how tall it must be and places both.
 * The height comes from sizeThatFits(), and layoutSubviews() places the parts from the bottom edge
 * up, which leaves the status bar's share empty at the top. The setters refresh the text, the
 * colours or the layout but leave the frame alone, so the strip has to be fitted again after a
 * change. Taps are passed on to the weakly held delegate.
 */
#include "plaza/app_links/FTAppLinkReturnToRefererView.h"

#include <cstdlib>

#include "foundation/Bundle.h"
#include "graphics/GraphicsContext.h"
#include "sys/Device.h"
#include "ui/UIApplication.h"
#include "ui/UIButton.h"
#include "ui/UIGestureRecognizer.h"
#include "ui/UILabel.h"
#include "ui/UIScreen.h"

namespace {

constexpr double kSmallSystemFontSize = 12;

// The format with the name in its object place ("%@" or "%1$@"); "%%" is a
// percent sign. A translation's text never reaches printf.
std::string withName(const std::string& format, const std::string& name) {
  std::string text;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format.compare(i, 2, "%@") == 0) {
      text += name, i += 1;
    } else if (format.compare(i, 4, "%1$@") == 0) {
      text += name, i += 3;
    } else if (format.compare(i, 2, "%%") == 0) {
      text += '%', i += 1;
    } else {
      text += format[i];
    }
  }
  return text;
}

}  // namespace

FTAppLinkReturnToRefererView::FTAppLinkReturnToRefererView(const plat::CGRect& frame) : UIView(frame) {
  setBackgroundColor(kBackgroundColor);
  setClipsToBounds(true);

  closeButton_ = std::make_shared<plat::UIButton>();
  closeButton_->setBackgroundColor(plat::Color::clear());
  closeButton_->setUserInteractionEnabled(true);
  closeButton_->setClipsToBounds(true);
  // The action holds a bare pointer to the strip, so it is registered with this as its target and
  // the destructor removes it by the same target.
  closeButton_->addTarget(this, [this](plat::UIControl&) { closeButtonTapped(); }, plat::kControlEventTouchUpInside);
  addSubview(closeButton_);

  labelView_ = std::make_shared<plat::UILabel>();
  labelView_->setFont(plat::Font::systemFont(kSmallSystemFontSize));
  labelView_->setTextColor(plat::Color::white(1));
  labelView_->setBackgroundColor(plat::Color::clear());
  labelView_->setTextAlignment(plat::TextAlignment::Center);
  labelView_->setClipsToBounds(true);
  updateLabelText();
  addSubview(labelView_);
  labelView_->setUserInteractionEnabled(true);
  insideTapGestureRecognizer_ = std::make_shared<plat::UITapGestureRecognizer>();
  insideTapGestureRecognizer_->addTarget(this, [this](plat::UIGestureRecognizer& tap) {
    if (tap.state() == plat::GestureState::Ended) onTapInside();
  });
  labelView_->addGestureRecognizer(insideTapGestureRecognizer_);

  updateColors();
  // No referer is set yet, so sizeThatFits() gives a height of 0 here, whatever height the frame
  // asked for.
  setFrame({frame.origin, sizeThatFits(frame.size)});
}

FTAppLinkReturnToRefererView::~FTAppLinkReturnToRefererView() {
  // The subviews may outlive the strip in someone's hands.
  closeButton_->removeTarget(this, plat::kControlEventTouchUpInside);
  insideTapGestureRecognizer_->removeTarget(this);
}

void FTAppLinkReturnToRefererView::setIncludeStatusBarInSize(FTIncludeStatusBarInSize include) {
  includeStatusBarInSize_ = include;
  setNeedsLayout();
}

void FTAppLinkReturnToRefererView::setTextColor(const plat::Color& color) {
  textColor_ = color;
  updateColors();
}

void FTAppLinkReturnToRefererView::setRefererAppLink(std::optional<FTAppLink> link) {
  refererAppLink_ = std::move(link);
  updateLabelText();
}

std::optional<std::string> FTAppLinkReturnToRefererView::localizedLabelForReferer(
    const std::optional<std::string>& refererName) {
  if (!refererName) return std::nullopt;
  return withName(plat::Bundle::mainBundle().localizedStringForKey(kLabelKey), *refererName);
}

void FTAppLinkReturnToRefererView::updateLabelText() {
  std::optional<std::string> name;
  // The first target alone names the sender. Without a name the label is empty, yet
  // hasRefererData() looks only for a target, so a nameless one still gives the strip its height.
  if (refererAppLink_ && !refererAppLink_->targets().empty()) name = refererAppLink_->targets().front().appName();
  labelView_->setText(localizedLabelForReferer(name).value_or(""));
}

plat::Image FTAppLinkReturnToRefererView::drawCloseButtonImageWithColor(const plat::Color& color) {
  const double scale = plat::UIScreen::mainScreen().scale();
  // Adding 0.5 before the cast rounds to the nearest pixel: 12 points at scale 2 give 24.5, cut to
  // 24.
  const int pixels = static_cast<int>(kCloseButtonSize * scale + 0.5);
  plat::Image image(pixels, pixels, scale);
  plat::GraphicsContext ctx(image);
  ctx.setStrokeColor(color);
  ctx.setFillColor(color);
  ctx.setLineWidth(1.25);
  ctx.beginPath();
  ctx.moveTo(0.5, 0.5);
  ctx.addLineTo(11.5, 11.5);
  ctx.moveTo(11.5, 0.5);
  ctx.addLineTo(0.5, 11.5);
  ctx.strokePath();
  return image;
}

void FTAppLinkReturnToRefererView::updateColors() {
  closeButton_->setBackgroundImage(drawCloseButtonImageWithColor(textColor_), plat::kControlStateNormal);
  labelView_->setTextColor(textColor_);
}

double FTAppLinkReturnToRefererView::statusBarHeight() const {
  bool include = includeStatusBarInSize_ == FTIncludeStatusBarInSize::Always;
  if (includeStatusBarInSize_ == FTIncludeStatusBarInSize::FromSystemVersion7) {
    // strtod stops at a second dot, so "7.1.2" is compared as 7.1.
    include = std::strtod(plat::systemVersion().c_str(), nullptr) >= 7.0;
  }
  const plat::UIApplication& application = plat::UIApplication::sharedApplication();
  if (!include || application.isStatusBarHidden()) return 0;
  const plat::CGRect bar = application.statusBarFrame();
  // Counts on a frame that does not turn with the interface: in landscape the bar's thickness is
  // then its width.
  return plat::isLandscape(application.statusBarOrientation()) ? bar.width() : bar.height();
}

bool FTAppLinkReturnToRefererView::hasRefererData() const {
  return refererAppLink_ && !refererAppLink_->targets().empty();
}

plat::CGSize FTAppLinkReturnToRefererView::sizeThatFits(plat::CGSize size) const {
  if (closed_ || !hasRefererData()) return {size.width, 0};
  const double label = labelView_->sizeThatFits(size).height;
  // A label 15 points high under a 20-point status bar gives 15 + 17 + 20 = 52.
  return {size.width, label + 2 * kMargin + statusBarHeight()};
}

void FTAppLinkReturnToRefererView::layoutSubviews() {
  const plat::CGRect b = bounds();
  const double h = labelView_->sizeThatFits(b.size).height;
  // In bounds of 320 by 52 with a 15-point text, the label starts at x 8.5, y 28.5 and is 282.5
  // wide. It ends at 291, one margin before the cross at 299.5, which is centred on the label's
  // middle line.
  labelView_->setFrame({kMargin, b.maxY() - h - kMargin, b.maxX() - kCloseButtonSize - 3 * kMargin, h});
  closeButton_->setFrame(
      {b.maxX() - kCloseButtonSize - kMargin, labelView_->frame().midY() - kCloseButtonSize / 2, kCloseButtonSize,
       kCloseButtonSize});
}

void FTAppLinkReturnToRefererView::closeButtonTapped() {
  // The strip does not mark itself closed; that is left to the delegate, and without one the tap
  // does nothing.
  if (auto delegate = delegate_.lock()) delegate->returnToRefererViewDidTapInsideCloseButton(*this);
}

void FTAppLinkReturnToRefererView::onTapInside() {
  if (auto delegate = delegate_.lock()) delegate->returnToRefererViewDidTapInsideLink(*this, refererAppLink_);
}
