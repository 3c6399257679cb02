#pragma once
// The library's modal web page: a web view (the page model: title, text
// and links; no browser engine) with a toolbar of back, forward, reload
// and close buttons and a spinner. While a page loads, the spinner turns
// and the application shows network activity; when it ends, both stop and
// the arrows follow the history; a failed load then shows the "Network
// Error" alert and the page stays open. Openers present the screen first
// and then hand it the address (before its view exists it loads nothing).
// Main thread only.

#include <memory>
#include <string>

#include "ui/UIViewController.h"
#include "web/WebView.h"

namespace plat {
class UIActivityIndicatorView;
class UIBarButton;
class UIToolbar;
}  // namespace plat

class KOVWebViewController : public plat::UIViewController, public plat::WebViewDelegate {
 public:
  static constexpr const char* kNetworkErrorTitle = "Network Error";
  static constexpr const char* kNetworkErrorMessage =
      "Connection error.\n Please check your internet connection, and try it again.";

  static std::shared_ptr<KOVWebViewController> viewController();
  // A new page presented over the key window's root controller, animated,
  // then given the address; null when there is no root controller.
  static std::shared_ptr<KOVWebViewController> presentPage(const std::string& url);

  KOVWebViewController();
  ~KOVWebViewController() override;

  void loadURL(const std::string& url);
  // Actions.
  void cancel();
  void backward();
  void forward();
  void refresh();
  void setBtnsStatus();

  // Null until the view is loaded.
  plat::WebView* webView() const { return webView_.get(); }
  plat::UIBarButton* btnBackward() const;
  plat::UIBarButton* btnForward() const;
  plat::UIActivityIndicatorView* indicator() const { return indicator_.get(); }
  plat::UIToolbar* toolbar() const { return toolbar_.get(); }
  // Kept for the opener; the screen never calls it.
  void* delegate() const { return delegate_; }
  void setDelegate(void* delegate) { delegate_ = delegate; }

  bool prefersStatusBarHidden() const { return true; }

  void loadView() override;
  void viewDidLoad() override;

  void webViewDidStartLoad(plat::WebView&) override;
  void webViewDidFinishLoad(plat::WebView&) override;
  void didFailLoadWithError(plat::WebView&, const plat::Error&) override;

 private:
  // A load ended: spinner and activity off, arrows follow the history.
  void loadEnded();

  std::shared_ptr<plat::WebView> webView_;
  std::shared_ptr<plat::UIToolbar> toolbar_;
  std::shared_ptr<plat::UIActivityIndicatorView> indicator_;
  void* delegate_ = nullptr;
};
