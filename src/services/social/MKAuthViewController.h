#pragma once
// The mailing-list service's login: the service's authorisation page in a
// web view, then the authorisation-code exchange. The navigation to the
// redirect address is refused and its query's "code" read; the code goes
// form-encoded to the token page; the token's metadata (asked for with a
// bearer header) names the account's data centre; the API key
// "<token>-<dc>" goes to mkAuthSucceededWithApiKey and the controller
// dismisses itself. A failed connection, a token reply without
// "access_token", or metadata whose "dc" is missing or not a host label
// of letters and digits ends the login through mkAuthFailedWithError.
//
// The web view here has no browser engine, so the service's login pages
// cannot really be used; nothing in the program opens this controller.
// Main thread only; the delegate is not owned.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Error.h"
#include "services/social/KOVConnection.h"
#include "ui/UIViewController.h"
#include "web/WebView.h"

namespace plat {
class UIActivityIndicatorView;
}  // namespace plat

class MKAuthViewControllerDelegate {
 public:
  virtual ~MKAuthViewControllerDelegate() = default;
  virtual void mkAuthUserDismissedView() {}
  virtual void mkAuthSucceededWithApiKey(const std::string& apiKey) { (void)apiKey; }
  virtual void mkAuthFailedWithError(const plat::Error& error) { (void)error; }
};

class MKAuthViewController : public plat::UIViewController,
                             public plat::WebViewDelegate,
                             private KOVConnectionDelegate {
 public:
  static constexpr const char* kTitle = "Connect to Maildrum";
  static constexpr const char* kErrorDomain = "MKAuthErrorDomain";
  // The token reply had no access token; the metadata named no usable data centre.
  static constexpr int64_t kNoAccessToken = 1;
  static constexpr int64_t kNoDataCentre = 2;

  // Returns to "https://<wait host>/wait.html" unless told otherwise.
  MKAuthViewController(std::string clientId, std::string clientSecret);
  MKAuthViewController(std::string clientId, std::string clientSecret, std::string redirectUrl);
  ~MKAuthViewController() override;

  MKAuthViewControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(MKAuthViewControllerDelegate* delegate) { delegate_ = delegate; }
  const std::string& clientId() const { return clientId_; }
  const std::string& clientSecret() const { return clientSecret_; }
  const std::string& redirectUrl() const { return redirectUrl_; }
  const std::string& accessToken() const { return accessToken_; }
  // Null until the view is loaded.
  plat::WebView* webview() const { return webview_.get(); }
  plat::UIActivityIndicatorView* spinner() const { return spinner_.get(); }
  // The token or metadata request in flight.
  KOVConnection* connection() const { return connection_.get(); }

  void authWithClientId(std::string clientId, std::string secret);
  void getAccessTokenForAuthCode(const std::string& code);
  void getAccessTokenMetaDataForAccessToken(const std::string& token);
  void cancelButtonPressed();
  void dismiss();
  void cleanup();

  // The readers of what the service sends back.
  // The query's "code" parameter, percent-decoded; none without one.
  static std::optional<std::string> authCodeOfRedirect(std::string_view url);
  // A token reply's "access_token" when it is a non-empty text.
  static std::optional<std::string> accessTokenOfReply(std::string_view body);
  // A metadata reply's "dc" when it is a host label of letters and digits.
  static std::optional<std::string> dataCentreOfMetadata(std::string_view body);
  // The token request's form body, each value form-encoded.
  static std::string tokenRequestBody(const std::string& clientId, const std::string& clientSecret,
                                      const std::string& code, const std::string& redirectUrl);

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  unsigned supportedInterfaceOrientations() const override;

  bool shouldStartLoadWithRequest(plat::WebView&, const plat::URLRequest& request,
                                  plat::WebViewNavigationType type) override;
  void webViewDidStartLoad(plat::WebView&) override;
  void webViewDidFinishLoad(plat::WebView&) override;
  void didFailLoadWithError(plat::WebView&, const plat::Error&) override;

 private:
  void connectionDidReceiveResponse(KOVConnection&, const plat::URLResponse&) override;
  void connectionDidReceiveData(KOVConnection&, const std::string& bytes) override;
  void connectionDidFinishLoading(KOVConnection&) override;
  void connectionDidFailWithError(KOVConnection&, const plat::Error& error) override;
  void fail(const plat::Error& error);
  void setSpinning(bool on);

  MKAuthViewControllerDelegate* delegate_ = nullptr;
  std::string clientId_, clientSecret_, redirectUrl_, accessToken_;
  std::unique_ptr<KOVConnection> connection_;
  std::string connectionData_;
  std::shared_ptr<plat::WebView> webview_;
  std::shared_ptr<plat::UIActivityIndicatorView> spinner_;
};
