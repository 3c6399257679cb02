#pragma once
// PZDialogView: the modal web sheet through which the client runs the
// social network's mobile web dialogs (the dialogs library's PZDialog; the
// core's declaration keeps the plain name). It loads one page in a web view
// inside a bordered panel laid over the application's window, watches every
// navigation for the "pzconnect" redirect that carries the outcome, tells
// its delegate of success, cancellation or failure, and takes itself off
// the screen.
//
// The page URL is the server URL and the parameters in the dictionary's
// key order, values percent-encoded, keys as they are. Under restricted
// treatment show() loads and shows nothing and fails with the client's code
// 15. An invisible dialog loads first and comes on screen 0.05 s after its
// page finished, unless it ended before. Links that leave the dialog go to
// the URL opener unless the delegate refuses; a load that a newer one
// superseded (-999) or that the dialog refused itself (102) is no failure.
//
// Main thread only. Made with create(): every outcome call keeps the
// dialog alive to its end, so a delegate may let it go inside a callback;
// on screen its superview (the modal background view) holds it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Error.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Value.h"
#include "plaza/core/PZDialogServices.h"
#include "ui/InterfaceOrientation.h"
#include "ui/UIView.h"
#include "web/WebView.h"

namespace plat {
class UIActivityIndicatorView;
class UIButton;
class Timer;
}  // namespace plat
class PZDialogView;
class PZFrictionlessRequestSettings;

// The domain of the errors the dialog pages report themselves.
inline constexpr const char* PZDialogPageErrorDomain = "plazaErrDomain";
// The client's code for a dialog that restricted treatment forbids.
inline constexpr int PZErrorRestrictedTreatment = 15;

// Every method optional.
class PZDialogDelegate {
 public:
  virtual ~PZDialogDelegate() = default;
  // Dismissed with success.
  virtual void dialogDidComplete(PZDialogView&) {}
  // A success redirect arrived, before the dismissal.
  virtual void dialogCompleteWithUrl(const std::string& /*url*/) {}
  // A cancellation arrived (none for the close button), before the dismissal.
  virtual void dialogDidNotCompleteWithUrl(const std::optional<std::string>& /*url*/) {}
  // Dismissed without success.
  virtual void dialogDidNotComplete(PZDialogView&) {}
  virtual void dialogDidFailWithError(PZDialogView&, const plat::Error&) {}
  // A link leaves the dialog; false keeps it from opening.
  virtual bool dialogShouldOpenURLInExternalBrowser(PZDialogView&, const std::string& /*url*/) { return true; }
};

class PZDialogView : public plat::UIView, public PZDialog, public plat::WebViewDelegate {
 public:
  // Fixed looks of the panel.
  static constexpr double kBorderWidth = 10;
  static constexpr double kPadScale = 0.6;
  static constexpr double kInvisibleShowDelay = 0.05;

  PZDialogView();
  ~PZDialogView() override;
  // A dialog for the URL and parameters (string values), visible or
  // invisible, with the frictionless settings (none for none).
  static std::shared_ptr<PZDialogView> create(std::string url, plat::Value::Dictionary params, bool isViewInvisible,
                                              std::shared_ptr<PZFrictionlessRequestSettings> frictionlessSettings,
                                              std::weak_ptr<PZDialogDelegate> delegate);

  std::shared_ptr<PZDialogDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<PZDialogDelegate> delegate) { delegate_ = std::move(delegate); }
  plat::Value::Dictionary& params() { return params_; }
  const std::string& serverURL() const { return serverURL_; }
  const std::optional<std::string>& loadingURL() const { return loadingURL_; }
  plat::WebView& webView() const { return *webView_; }
  plat::UIButton& closeButton() const { return *closeButton_; }
  plat::UIActivityIndicatorView& spinner() const { return *spinner_; }
  const std::shared_ptr<plat::UIView>& modalBackgroundView() const { return modalBackgroundView_; }
  bool isViewInvisible() const { return isViewInvisible_; }
  bool everShown() const { return everShown_; }
  bool showingKeyboard() const { return showingKeyboard_; }

  void show() override;
  void load();
  void loadURL(const std::string& url, const plat::Value::Dictionary& params);
  static std::string generateURL(const std::string& baseURL, const plat::Value::Dictionary* params);

  // Outcomes; a subclass may take them over.
  virtual void dialogDidSucceed(const std::string& url);
  virtual void dialogDidCancel(const std::optional<std::string>& url);
  // The cancel redirect that carries an error code.
  virtual void dialogDidCancelWithError(const plat::Error& error);
  void cancel();
  virtual void dismissWithSuccess(bool success, bool animated);
  virtual void dismissWithError(const plat::Error& error, bool animated);
  virtual void dialogWillAppear() {}
  virtual void dialogWillDisappear() {}

  // The value after the needle's first occurrence, which must stand at the
  // start or after "?", "&" or "#", up to the next "&", percent-decoded.
  static std::optional<std::string> getStringFromUrl(const std::string& url, const std::string& needle);
  static bool testBoolUrlParam(const std::string& url, const std::string& needle);
  void dialogSuccessHandleFrictionlessResponses(const std::string& url);

  // Layout and drawing.
  void sizeToFitOrientation(bool transform);
  plat::CGAffineTransform transformForOrientation() const;
  bool shouldRotateToOrientation(plat::InterfaceOrientation orientation) const;
  void updateWebOrientation();
  void drawRect(plat::GraphicsContext& ctx, const plat::CGRect& rect) override;
  // How long a page may go without progress before its load fails
  // (60 s; tests shorten it).
  static void setPageTimeoutInterval(double seconds);

  // The web view's delegate.
  bool shouldStartLoadWithRequest(plat::WebView&, const plat::URLRequest& request,
                                  plat::WebViewNavigationType type) override;
  void webViewDidFinishLoad(plat::WebView&) override;
  void didFailLoadWithError(plat::WebView&, const plat::Error& error) override;

 protected:
  void configure(std::string url, plat::Value::Dictionary params, bool isViewInvisible,
                 std::shared_ptr<PZFrictionlessRequestSettings> frictionlessSettings,
                 std::weak_ptr<PZDialogDelegate> delegate);
  std::shared_ptr<PZDialogView> self();
  static bool isIgnoredLoadError(const plat::Error& error);

 private:
  void showWebView();
  void showSpinner();
  void hideSpinner();
  void addObservers();
  void removeObservers();
  void dismiss(bool animated);
  void postDismissCleanup();
  void bounce1AnimationStopped();
  void bounce2AnimationStopped();
  void deviceOrientationDidChange();
  void keyboardWillShow();
  void keyboardWillHide();

  std::weak_ptr<PZDialogDelegate> delegate_;
  plat::Value::Dictionary params_;
  std::string serverURL_;
  std::optional<std::string> loadingURL_;
  std::shared_ptr<plat::WebView> webView_;
  std::shared_ptr<plat::UIActivityIndicatorView> spinner_;
  std::shared_ptr<plat::UIButton> closeButton_;
  plat::InterfaceOrientation orientation_ = plat::InterfaceOrientation::Portrait;
  bool showingKeyboard_ = false;
  bool isViewInvisible_ = false;
  std::shared_ptr<PZFrictionlessRequestSettings> frictionlessSettings_;
  std::shared_ptr<plat::UIView> modalBackgroundView_;
  bool everShown_ = false;
  bool observing_ = false;
};
