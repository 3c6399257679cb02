/*
 * Shows a web page in a modal panel and turns the page's navigations into outcomes for a delegate.
 * configure stores the request, show loads it and lays out the panel, and the panel pops up at
 * once or, for an invisible dialog, some time after a load finishes. Navigations to the pzconnect
 * scheme end the dialog as success, cancel or error. These, the close button and load failures
 * tell the delegate first and then meet in dismiss, which fades and cleans up. A shared_ptr must
 * own the dialog, since its callbacks go through shared_from_this.
 */
#include "plaza/dialogs/PZDialogView.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "foundation/RunLoop.h"
#include "foundation/TextEncoding.h"
#include "foundation/URLOpener.h"
#include "graphics/GraphicsContext.h"
#include "net/URLError.h"
#include "net/URLResolution.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"
#include "plaza/dialogs/PZDialogClosePNG.h"
#include "plaza/dialogs/PZFrictionlessRequestSettings.h"
#include "ui/Keyboard.h"
#include "ui/UIActivityIndicatorView.h"
#include "ui/UIApplication.h"
#include "ui/UIButton.h"
#include "ui/UIDevice.h"
#include "ui/UIScreen.h"
#include "ui/UIWindow.h"

using plat::CGAffineTransform;
using plat::CGRect;

namespace {

const plat::Color kPanelFill{0.3, 0.3, 0.3, 0.8};
const plat::Color kBorderColor{0.3, 0.3, 0.3, 1.0};
constexpr double kWindowLevelNormal = 0;
constexpr const char* kShowWebViewAction = "showWebView";

// One timeout in seconds for all dialogs, read when a load starts; changing it does not affect a
// request already made.
double pageTimeout = 60;

// What a number's text says, as a lenient integer reading does: leading
// blanks and a sign, then digits; 0 when there are none.
int64_t integerValueOf(const std::string& text) {
  // "42abc" gives 42. Numbers out of range are clamped to the nearest 64-bit limit.
  return std::strtoll(text.c_str(), nullptr, 10);
}

std::string textOf(const plat::Value& value) {
  if (value.isString()) return value.stringValue();
  if (value.isInteger()) return std::to_string(value.integerValue());
  if (value.isBool()) return value.boolValue() ? "1" : "0";
  if (value.isReal()) {
    // to_string writes six decimals, so trailing zeros and then a bare point are cut: 0.500000
    // becomes "0.5" and 3.000000 becomes "3".
    std::string s = std::to_string(value.realValue());
    while (s.size() > 1 && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }
  return {};
}

// The application's frame: the screen less the status bar, in the screen's
// fixed coordinates.
CGRect applicationFrame() {
  CGRect frame = plat::UIScreen::mainScreen().bounds();
  const CGRect bar = plat::UIApplication::sharedApplication().statusBarFrame();
  if (bar.width() <= 0 || bar.height() <= 0) return frame;
  // A bar as wide as the screen lies along the top or bottom and costs height; otherwise it stands
  // at a side and costs width. On a 320 x 480 screen, a 320 x 20 bar at the top leaves 320 x 460
  // from y 20, and a 20 x 480 bar at the left leaves 300 x 480 from x 20.
  if (bar.width() >= frame.width()) {
    if (bar.minY() <= frame.minY()) frame.origin.y += bar.height();
    frame.size.height -= bar.height();
  } else {
    if (bar.minX() <= frame.minX()) frame.origin.x += bar.width();
    frame.size.width -= bar.width();
  }
  return frame;
}

bool isPad() { return plat::UIScreen::userInterfaceIdiom() == plat::UserInterfaceIdiom::Pad; }

plat::InterfaceOrientation statusBarOrientation() {
  return plat::UIApplication::sharedApplication().statusBarOrientation();
}

}  // namespace

PZDialogView::PZDialogView() : plat::UIView(CGRect{}) {
  setBackgroundColor(plat::Color::clear());
  // Only a starting size; show sets the real frame once the dialog's bounds are known.
  webView_ = std::make_shared<plat::WebView>(CGRect{0, 0, 480, 480});
  webView_->setDelegate(this);
  addSubview(webView_);

  closeButton_ = std::make_shared<plat::UIButton>();
  closeButton_->setImage(PZDialogClosePNG::image());
  closeButton_->setTitleFont(plat::Font::boldSystemFont(12));
  closeButton_->setShowsTouchWhenHighlighted(true);
  closeButton_->addTarget(this, [this](plat::UIControl&) { cancel(); }, plat::kControlEventTouchUpInside);
  addSubview(closeButton_);

  spinner_ = std::make_shared<plat::UIActivityIndicatorView>(plat::UIActivityIndicatorView::Style::WhiteLarge);
  spinner_->setColor(plat::Color::white(0.5));
  addSubview(spinner_);

  modalBackgroundView_ = std::make_shared<plat::UIView>();
}

PZDialogView::~PZDialogView() {
  // Observers, delayed calls and the web view all refer to this object by plain pointer, so each
  // link is cut here. The web view is shared and could outlive the dialog with a dangling
  // delegate.
  removeObservers();
  plat::RunLoop::main().cancelPreviousPerformRequests(this);
  webView_->setDelegate(nullptr);
  webView_->stopLoading();
}

std::shared_ptr<PZDialogView> PZDialogView::create(std::string url, plat::Value::Dictionary params,
                                                   bool isViewInvisible,
                                                   std::shared_ptr<PZFrictionlessRequestSettings> frictionlessSettings,
                                                   std::weak_ptr<PZDialogDelegate> delegate) {
  // configure is separate from construction, so the object is already owned by a shared_ptr when
  // its state is filled in.
  auto dialog = std::make_shared<PZDialogView>();
  dialog->configure(std::move(url), std::move(params), isViewInvisible, std::move(frictionlessSettings),
                    std::move(delegate));
  return dialog;
}

void PZDialogView::configure(std::string url, plat::Value::Dictionary params, bool isViewInvisible,
                             std::shared_ptr<PZFrictionlessRequestSettings> frictionlessSettings,
                             std::weak_ptr<PZDialogDelegate> delegate) {
  serverURL_ = std::move(url);
  params_ = std::move(params);
  isViewInvisible_ = isViewInvisible;
  frictionlessSettings_ = std::move(frictionlessSettings);
  delegate_ = std::move(delegate);
}

std::shared_ptr<PZDialogView> PZDialogView::self() {
  return std::static_pointer_cast<PZDialogView>(shared_from_this());
}

void PZDialogView::setPageTimeoutInterval(double seconds) { pageTimeout = seconds; }

std::string PZDialogView::generateURL(const std::string& baseURL, const plat::Value::Dictionary* params) {
  // Null parameters return the base unchanged, while an empty dictionary still appends the '?'.
  // Only values are URL-encoded; keys go in as given.
  if (!params) return baseURL;
  std::string query;
  for (const auto& [key, value] : *params) {
    if (!query.empty()) query += '&';
    query += key;
    query += '=';
    query += PZUtility::stringByURLEncodingString(textOf(value));
  }
  std::string url = baseURL;
  url += '?';
  url += query;
  return url;
}

void PZDialogView::load() { loadURL(serverURL_, params_); }

void PZDialogView::loadURL(const std::string& url, const plat::Value::Dictionary& params) {
  // Remembered so that shouldStartLoadWithRequest can recognise the dialog's own page and let it
  // through.
  loadingURL_ = generateURL(url, &params);
  webView_->loadRequest(plat::URLRequest(*loadingURL_, pageTimeout));
}

void PZDialogView::show() {
  if (PZSettings::restrictedTreatment() == PZRestrictedTreatmentYES) {
    // Keeps the dialog alive through the callback, in which the delegate may drop the last other
    // reference.
    const auto keep = self();
    if (auto delegate = delegate_.lock()) {
      delegate->dialogDidFailWithError(*this, plat::Error(PZSDKDomain, PZErrorRestrictedTreatment));
    }
    return;
  }
  load();
  // Has to come before the web view's frame, which is computed from the bounds set here. False
  // leaves the transform alone, as showWebView sets it for the opening animation.
  sizeToFitOrientation(false);
  closeButton_->sizeToFit();
  closeButton_->setFrame({2, 2, 29, 29});
  const CGRect b = bounds();
  // Bounds of 320 x 460 give a 298 x 439 web view, with margins of 11 at the left, top and right
  // and 10 at the bottom.
  webView_->setFrame({11, 11, b.width() - 22, b.height() - 21});
  // An invisible dialog stops here and waits for webViewDidFinishLoad to schedule showWebView.
  if (!isViewInvisible_) {
    showSpinner();
    showWebView();
  }
}

void PZDialogView::showSpinner() {
  spinner_->sizeToFit();
  spinner_->startAnimating();
  // Both are subviews of the dialog, so the web view's centre can be used as it is. The web view's
  // frame must be set by now.
  spinner_->setCenter(webView_->center());
}

void PZDialogView::hideSpinner() {
  spinner_->stopAnimating();
  spinner_->setHidden(true);
}

void PZDialogView::showWebView() {
  plat::UIWindow* window = plat::UIWindow::keyWindow();
  // A key window at another level, such as one for an alert, is passed over for the first window
  // at the normal level. If there is none, the dialog is attached to nothing.
  if (!window || window->windowLevel() != kWindowLevelNormal) {
    window = nullptr;
    for (plat::UIWindow* candidate : plat::UIWindow::windows()) {
      if (candidate->windowLevel() == kWindowLevelNormal) {
        window = candidate;
        break;
      }
    }
  }
  const auto keep = self();
  if (window) {
    modalBackgroundView_->setFrame(window->bounds());
    // The background fills the window and carries the dialog, so postDismissCleanup has to take
    // both out.
    modalBackgroundView_->addSubview(keep);
    window->addSubview(modalBackgroundView_);
  }
  // The pop-up runs in three steps: from 0.001 to 1.1 times the size in 0.2 s, to 0.9 in 0.15 s,
  // then to full size in 0.15 s. Each scale is combined with the orientation's rotation, without
  // which the panel would turn upright during the bounce.
  const CGAffineTransform base = transformForOrientation();
  setTransform(base.concat(CGAffineTransform::makeScale(0.001, 0.001)));
  // The completion holds the dialog weakly, so a dialog released during the animation is neither
  // kept alive nor touched.
  std::weak_ptr<plat::UIView> weak = keep;
  plat::UIView::animateWithDuration(
      0.2, [&] { setTransform(base.concat(CGAffineTransform::makeScale(1.1, 1.1))); },
      [weak](bool) {
        if (auto alive = weak.lock()) static_cast<PZDialogView&>(*alive).bounce1AnimationStopped();
      });
  // From here on dismiss may fade; a dialog that was never shown has nothing to animate.
  everShown_ = true;
  dialogWillAppear();
  addObservers();
}

void PZDialogView::bounce1AnimationStopped() {
  std::weak_ptr<plat::UIView> weak = shared_from_this();
  plat::UIView::animateWithDuration(
      0.15, [&] { setTransform(transformForOrientation().concat(CGAffineTransform::makeScale(0.9, 0.9))); },
      [weak](bool) {
        if (auto alive = weak.lock()) static_cast<PZDialogView&>(*alive).bounce2AnimationStopped();
      });
}

void PZDialogView::bounce2AnimationStopped() {
  plat::UIView::animateWithDuration(0.15, [&] { setTransform(transformForOrientation()); });
}

void PZDialogView::addObservers() {
  // showWebView can run more than once for an invisible dialog, as each finished load schedules
  // it; the flag keeps the handlers from being registered twice.
  if (observing_) return;
  observing_ = true;
  auto& center = plat::NotificationCenter::defaultCenter();
  center.addObserver(this, [this](const plat::Notification&) { deviceOrientationDidChange(); },
                     plat::kDeviceOrientationDidChangeNotification);
  center.addObserver(this, [this](const plat::Notification&) { keyboardWillShow(); },
                     plat::kKeyboardWillShowNotification);
  center.addObserver(this, [this](const plat::Notification&) { keyboardWillHide(); },
                     plat::kKeyboardWillHideNotification);
}

void PZDialogView::removeObservers() {
  // Both postDismissCleanup and the destructor come here, and the second call does nothing.
  if (!observing_) return;
  observing_ = false;
  plat::NotificationCenter::defaultCenter().removeObserver(this);
}

// Outcomes.

void PZDialogView::dialogDidSucceed(const std::string& url) {
  // The delegate hears twice: first the URL, then dialogDidComplete from dismissWithSuccess. The
  // strong reference covers both calls, as either may release the dialog.
  const auto keep = self();
  if (auto delegate = delegate_.lock()) delegate->dialogCompleteWithUrl(url);
  dismissWithSuccess(true, true);
}

void PZDialogView::dialogDidCancel(const std::optional<std::string>& url) {
  const auto keep = self();
  // Same order as for success. The URL is none when the close button was used.
  if (auto delegate = delegate_.lock()) delegate->dialogDidNotCompleteWithUrl(url);
  dismissWithSuccess(false, true);
}

void PZDialogView::dialogDidCancelWithError(const plat::Error& error) { dismissWithError(error, true); }

void PZDialogView::cancel() { dialogDidCancel(std::nullopt); }

void PZDialogView::dismissWithSuccess(bool success, bool animated) {
  const auto keep = self();
  if (auto delegate = delegate_.lock()) {
    if (success) {
      delegate->dialogDidComplete(*this);
    } else {
      delegate->dialogDidNotComplete(*this);
    }
  }
  dismiss(animated);
}

void PZDialogView::dismissWithError(const plat::Error& error, bool animated) {
  const auto keep = self();
  if (auto delegate = delegate_.lock()) delegate->dialogDidFailWithError(*this, error);
  dismiss(animated);
}

void PZDialogView::dismiss(bool animated) {
  dialogWillDisappear();
  // With no URL remembered, a later request is no longer taken for the dialog's own page.
  loadingURL_.reset();
  if (animated && everShown_) {
    std::weak_ptr<plat::UIView> weak = shared_from_this();
    plat::UIView::animateWithDuration(
        0.3, [&] { setAlpha(0); },
        [weak](bool) {
          if (auto alive = weak.lock()) static_cast<PZDialogView&>(*alive).postDismissCleanup();
        });
  } else {
    // Without an animation the cleanup runs before dismiss returns, so callers that go on using
    // the dialog need their own strong reference.
    postDismissCleanup();
  }
}

void PZDialogView::postDismissCleanup() {
  // Leaving the superview can drop the last reference, and members are still used after that.
  const auto keep = self();
  removeObservers();
  // Whatever the page still does is no longer the dialog's business.
  webView_->setDelegate(nullptr);
  webView_->stopLoading();
  removeFromSuperview();
  modalBackgroundView_->removeFromSuperview();
  // Drops a pending delayed showWebView, which would otherwise bring a dismissed dialog back on
  // screen.
  plat::RunLoop::main().cancelPreviousPerformRequests(this, kShowWebViewAction, nullptr);
}

// URL utilities.

std::optional<std::string> PZDialogView::getStringFromUrl(const std::string& url, const std::string& needle) {
  const size_t start = url.find(needle);
  if (start == std::string::npos || needle.empty()) return std::nullopt;
  if (start > 0) {
    // The match must begin a parameter, so "error_code=" inside "my_error_code=" is refused.
    const char before = url[start - 1];
    if (before != '?' && before != '&' && before != '#') return std::nullopt;
  }
  const size_t from = start + needle.size();
  const size_t end = url.find('&', from);
  return plat::percentDecoded(url.substr(from, end == std::string::npos ? std::string::npos : end - from));
}

bool PZDialogView::testBoolUrlParam(const std::string& url, const std::string& needle) {
  const std::optional<std::string> value = getStringFromUrl(url, needle);
  return value && PZUtility::textIsTrue(*value);
}

void PZDialogView::dialogSuccessHandleFrictionlessResponses(const std::string& url) {
  const std::optional<std::string> text = getStringFromUrl(url, "frictionless_recipients=");
  if (!text || !frictionlessSettings_) return;
  const std::optional<plat::Value> recipients = PZUtility::simpleJSONDecode(*text);
  if (!recipients || !recipients->isArray()) return;
  std::vector<std::string> ids;
  // IDs may arrive as numbers or strings; [12,"34"] becomes "12" and "34".
  for (const plat::Value& recipient : recipients->arrayValue()) ids.push_back(textOf(recipient));
  frictionlessSettings_->updateRecipientCacheWithRecipients(std::move(ids));
}

// The web view's delegate.

bool PZDialogView::isIgnoredLoadError(const plat::Error& error) {
  // Neither error means the page is broken: the first reports a load that was stopped or replaced,
  // the second follows when shouldStartLoadWithRequest refuses a navigation. Treating them as
  // failures would close the dialog with an error.
  return (error.domain() == plat::kURLErrorDomain && error.code() == plat::kURLErrorCancelled) ||
         (error.domain() == plat::kWebKitErrorDomain && error.code() == plat::kWebKitErrorFrameLoadInterrupted);
}

bool PZDialogView::shouldStartLoadWithRequest(plat::WebView&, const plat::URLRequest& request,
                                              plat::WebViewNavigationType type) {
  const std::string& url = request.url();
  const plat::URLParts parts = plat::urlParts(url);
  if (parts.scheme == "pzconnect") {
    // Compares a prefix, so "//cancel?error_code=42" matches too. Every other pzconnect address
    // counts as success.
    if (parts.resourceSpecifier.size() >= 8 && parts.resourceSpecifier.compare(0, 8, "//cancel") == 0) {
      const std::optional<std::string> code = getStringFromUrl(url, "error_code=");
      const std::optional<std::string> message = getStringFromUrl(url, "error_msg=");
      // A code makes this an error, with the message added when present. Without a code it is a
      // plain cancel, even if a message was given.
      if (code) {
        plat::Value::Dictionary info;
        if (message) info.emplace("error_msg", plat::Value(*message));
        dialogDidCancelWithError(plat::Error(PZDialogPageErrorDomain, integerValueOf(*code), std::move(info)));
      } else {
        dialogDidCancel(url);
      }
    } else {
      // Runs before dialogDidSucceed, so the recipient cache is up to date when the delegate is
      // told.
      if (frictionlessSettings_ && frictionlessSettings_->enabled()) dialogSuccessHandleFrictionlessResponses(url);
      dialogDidSucceed(url);
    }
    // The scheme only carries a result to the dialog; there is no page to load.
    return false;
  }
  // The dialog's own page loads here, and so does whatever was not a tapped link, such as a
  // redirect or a script's navigation. Tapped links go to the external browser.
  if ((loadingURL_ && url == *loadingURL_) || type != plat::WebViewNavigationType::LinkClicked) return true;
  const auto keep = self();
  auto delegate = delegate_.lock();
  // The delegate may veto the link, in which case it opens nowhere. Without a delegate it is
  // opened.
  if (delegate && !delegate->dialogShouldOpenURLInExternalBrowser(*this, url)) return false;
  plat::URLOpener::shared().openURL(url);
  return false;
}

void PZDialogView::webViewDidFinishLoad(plat::WebView&) {
  if (isViewInvisible_) {
    std::weak_ptr<plat::UIView> weak = shared_from_this();
    // Scheduled under this object and an action name, the pair that postDismissCleanup uses to
    // cancel it.
    plat::RunLoop::main().performAfterDelay(
        kInvisibleShowDelay, this,
        [weak] {
          if (auto alive = weak.lock()) static_cast<PZDialogView&>(*alive).showWebView();
        },
        kShowWebViewAction);
  } else {
    hideSpinner();
  }
  updateWebOrientation();
}

void PZDialogView::didFailLoadWithError(plat::WebView&, const plat::Error& error) {
  if (isIgnoredLoadError(error)) return;
  dismissWithError(error, true);
}

// Layout.

void PZDialogView::sizeToFitOrientation(bool transform) {
  // Clears the old rotation before the new size and centre are set; the rotation for the current
  // orientation is put back at the end.
  if (transform) setTransform(CGAffineTransform::identity());
  const CGRect frame = applicationFrame();
  const plat::CGPoint center{frame.minX() + std::ceil(frame.width() / 2), frame.minY() + std::ceil(frame.height() / 2)};
  const double scale = isPad() ? kPadScale : 1.0;
  const double width = std::floor(scale * frame.width()), height = std::floor(scale * frame.height());
  orientation_ = statusBarOrientation();
  // The frame is in fixed screen coordinates, so landscape swaps the sides. On a phone, a 300 x
  // 480 frame gives bounds of 480 x 300, which cover 300 x 480 again once turned by 90 degrees.
  if (plat::isLandscape(orientation_)) {
    setBounds({0, 0, height, width});
  } else {
    setBounds({0, 0, width, height});
  }
  setCenter(center);
  if (transform) setTransform(transformForOrientation());
}

CGAffineTransform PZDialogView::transformForOrientation() const {
  // Angles are in radians: 1.5 pi is 270 degrees, pi / 2 is 90 and -pi is half a turn. Portrait
  // and unknown values get no rotation.
  switch (statusBarOrientation()) {
    case plat::InterfaceOrientation::LandscapeLeft:
      return CGAffineTransform::makeRotation(std::numbers::pi * 1.5);
    case plat::InterfaceOrientation::LandscapeRight:
      return CGAffineTransform::makeRotation(std::numbers::pi / 2);
    case plat::InterfaceOrientation::PortraitUpsideDown:
      return CGAffineTransform::makeRotation(-std::numbers::pi);
    default:
      return CGAffineTransform::identity();
  }
}

bool PZDialogView::shouldRotateToOrientation(plat::InterfaceOrientation orientation) const {
  // orientation_ is the one last laid out, so a repeated notification causes no new layout. Values
  // outside 1 to 4 are refused.
  if (orientation == orientation_) return false;
  const int value = static_cast<int>(orientation);
  return value >= 1 && value <= 4;
}

void PZDialogView::updateWebOrientation() {
  if (plat::isLandscape(statusBarOrientation())) {
    // The page is told 90 for both landscape directions, and portrait removes the attribute.
    webView_->stringByEvaluatingJavaScriptFromString("document.body.setAttribute('orientation', 90);");
  } else {
    webView_->stringByEvaluatingJavaScriptFromString("document.body.removeAttribute('orientation');");
  }
}

void PZDialogView::deviceOrientationDidChange() {
  if (!shouldRotateToOrientation(statusBarOrientation())) return;
  updateWebOrientation();
  plat::UIView::animateWithDuration(plat::UIApplication::sharedApplication().statusBarOrientationAnimationDuration(),
                                    [&] { sizeToFitOrientation(true); });
}

void PZDialogView::keyboardWillShow() {
  if (showingKeyboard_) return;
  // Set even when the frame stays as it is, so show and hide notifications pair up and repeats are
  // ignored.
  showingKeyboard_ = true;
  if (isPad() || !plat::isLandscape(statusBarOrientation())) return;
  // A negative inset enlarges the web view by the border width on every side, giving the page more
  // of the little height a phone has in landscape. keyboardWillHide applies the opposite inset.
  webView_->setFrame(webView_->frame().insetBy(-kBorderWidth, -kBorderWidth));
}

void PZDialogView::keyboardWillHide() {
  if (!showingKeyboard_) return;
  showingKeyboard_ = false;
  if (isPad() || !plat::isLandscape(statusBarOrientation())) return;
  webView_->setFrame(webView_->frame().insetBy(kBorderWidth, kBorderWidth));
}

// Drawing: the panel's fill, then the web view's border.
void PZDialogView::drawRect(plat::GraphicsContext& ctx, const CGRect&) {
  const CGRect rect = bounds();
  ctx.setFillColor(kPanelFill);
  ctx.fillRect(rect);
  // The extra 1 moves the box down so that the top line, drawn at y - 0.5, lies just above the web
  // view's area.
  const double x = std::ceil(rect.minX() + kBorderWidth), y = std::ceil(rect.minY() + kBorderWidth) + 1;
  const double w = rect.width() - 2 * kBorderWidth, h = webView_->frame().height() + 1;
  ctx.setStrokeColor(kBorderColor);
  ctx.setLineWidth(1);
  ctx.beginPath();
  // The half-point offsets centre each 1-point line on a row or column; on whole coordinates it
  // would straddle two and look blurred. The four segments are top, bottom, right and left.
  ctx.moveTo(x + 0.5, y - 0.5);
  ctx.addLineTo(x + w, y - 0.5);
  ctx.moveTo(x + 0.5, y + h - 0.5);
  ctx.addLineTo(x + w - 0.5, y + h - 0.5);
  ctx.moveTo(x + w - 0.5, y);
  ctx.addLineTo(x + w - 0.5, y + h);
  ctx.moveTo(x + 0.5, y);
  ctx.addLineTo(x + 0.5, y + h);
  ctx.strokePath();
}
