/*
 * Shows a web page over the root controller, with a toolbar below it and a spinner while it loads.
 * presentPage puts the controller up and then hands it the URL; loadView builds the views, and
 * viewDidLoad starts the spinner and makes the controller the web view's delegate. From then on
 * the load callbacks drive the spinner, the network indicator and the arrow buttons, while the
 * toolbar's taps come back as calls on the controller. The web view, toolbar and spinner don't
 * exist until loadView has run.
 */
#include "services/social/KOVWebViewController.h"

#include "foundation/Bundle.h"
#include "net/URLError.h"
#include "services/BaseUtils.h"
#include "ui/Alert.h"
#include "ui/UIActivityIndicatorView.h"
#include "ui/UIApplication.h"
#include "ui/UIScreen.h"
#include "ui/UIToolbar.h"

namespace {

// The English text is itself the lookup key, so rewording it at a call also changes which
// translation is looked up.
std::string localizedText(const char* text) { return plat::Bundle::mainBundle().localizedStringForKey(text, "", ""); }

// The toolbar's items, left to right.
enum Item : size_t { kBack = 0, kForward = 1, kRefresh = 2, kClose = 3 };

}  // namespace

std::shared_ptr<KOVWebViewController> KOVWebViewController::viewController() {
  return std::make_shared<KOVWebViewController>();
}

// Returns null when there is no root controller to present over.
std::shared_ptr<KOVWebViewController> KOVWebViewController::presentPage(const std::string& url) {
  plat::UIViewController* root = BaseUtils::getRootViewController();
  if (!root) return nullptr;
  // A page already open over the root goes first.
  if (root->presentedViewController()) root->dismissViewController(false);
  auto page = viewController();
  root->presentViewController(page, true);
  // Must follow the presenting: loadURL silently drops the URL while there is no web view.
  page->loadURL(url);
  return page;
}

KOVWebViewController::KOVWebViewController() = default;

// The delegate is a plain pointer to this object and the web view is shared, so the pointer is
// cleared in case the web view lives longer.
KOVWebViewController::~KOVWebViewController() {
  if (webView_) webView_->setDelegate(nullptr);
}

void KOVWebViewController::loadView() {
  // The toolbar takes the bottom strip and the web view the rest: on a screen 480 high with a bar
  // of 44, the web view is 436 high, the toolbar starts at 436 and the spinner's centre is at 218.
  const plat::CGRect screen = plat::UIScreen::mainScreen().bounds();
  auto root = std::make_shared<plat::UIView>(screen);
  root->setBackgroundColor(plat::Color::white(1));
  const double bar = plat::UIToolbar::kHeight;
  webView_ = std::make_shared<plat::WebView>(plat::CGRect{0, 0, screen.width(), screen.height() - bar});
  root->addSubview(webView_);
  toolbar_ = std::make_shared<plat::UIToolbar>(plat::CGRect{0, screen.height() - bar, screen.width(), bar});
  // The buttons hold the controller weakly, since it owns the toolbar and a strong hold would be a
  // cycle. The lock keeps it alive during the call, even if the tap closes the page.
  std::weak_ptr<plat::UIViewController> weak = weak_from_this();
  auto action = [weak](void (KOVWebViewController::*call)()) {
    return [weak, call] {
      if (auto alive = weak.lock()) (static_cast<KOVWebViewController&>(*alive).*call)();
    };
  };
  // The order must match the Item values, by which the arrow buttons are looked up.
  toolbar_->setItems({std::make_shared<plat::UIBarButtonItem>("\u25C0", action(&KOVWebViewController::backward)),
                      std::make_shared<plat::UIBarButtonItem>("\u25B6", action(&KOVWebViewController::forward)),
                      std::make_shared<plat::UIBarButtonItem>(plat::BarButtonSystemItem::Refresh,
                                                              action(&KOVWebViewController::refresh)),
                      std::make_shared<plat::UIBarButtonItem>(plat::BarButtonSystemItem::Done,
                                                              action(&KOVWebViewController::cancel))});
  // Before the first load ends the arrows keep the layout's state: off.
  btnBackward()->setEnabled(false);
  btnForward()->setEnabled(false);
  root->addSubview(toolbar_);
  indicator_ = std::make_shared<plat::UIActivityIndicatorView>(plat::UIActivityIndicatorView::Style::Gray);
  indicator_->setCenter({screen.midX(), (screen.height() - bar) / 2});
  setView(root);
}

void KOVWebViewController::viewDidLoad() {
  view()->addSubview(indicator_);
  indicator_->startAnimating();
  indicator_->setHidesWhenStopped(true);
  // The load callbacks use the spinner unchecked, so it has to exist before they can arrive.
  webView_->setDelegate(this);
}

// Null until loadView has made the toolbar.
plat::UIBarButton* KOVWebViewController::btnBackward() const { return toolbar_ ? toolbar_->buttonAt(kBack) : nullptr; }

plat::UIBarButton* KOVWebViewController::btnForward() const {
  return toolbar_ ? toolbar_->buttonAt(kForward) : nullptr;
}

void KOVWebViewController::loadURL(const std::string& url) {
  if (webView_) webView_->loadRequest(plat::URLRequest(url));
}

void KOVWebViewController::cancel() { dismissViewController(true); }

void KOVWebViewController::backward() {
  if (webView_ && webView_->canGoBack()) webView_->goBack();
}

void KOVWebViewController::forward() {
  if (webView_ && webView_->canGoForward()) webView_->goForward();
}

void KOVWebViewController::refresh() {
  if (webView_) webView_->reload();
}

void KOVWebViewController::setBtnsStatus() {
  // This check covers the buttons too, as loadView makes the toolbar along with the web view.
  if (!webView_) return;
  btnBackward()->setEnabled(webView_->canGoBack());
  btnForward()->setEnabled(webView_->canGoForward());
}

void KOVWebViewController::webViewDidStartLoad(plat::WebView&) {
  plat::UIApplication::sharedApplication().setNetworkActivityIndicatorVisible(true);
  indicator_->startAnimating();
}

// Shared by success and failure, so a failed load also stops the spinner and brings the arrows in
// line with the history.
void KOVWebViewController::loadEnded() {
  plat::UIApplication::sharedApplication().setNetworkActivityIndicatorVisible(false);
  indicator_->stopAnimating();
  setBtnsStatus();
}

void KOVWebViewController::webViewDidFinishLoad(plat::WebView&) { loadEnded(); }

void KOVWebViewController::didFailLoadWithError(plat::WebView&, const plat::Error& error) {
  // Comes before the early return, so that a cancelled load is wound up too, only without the
  // alert.
  loadEnded();
  // A load that a newer one replaced is no failure to tell the user of.
  if (error.domain() == plat::kURLErrorDomain && error.code() == plat::kURLErrorCancelled) return;
  plat::Alert::create(plat::Alert::Style::Alert, localizedText(kNetworkErrorTitle), localizedText(kNetworkErrorMessage),
                      localizedText("OK"), {}, nullptr)
      ->show();
}
