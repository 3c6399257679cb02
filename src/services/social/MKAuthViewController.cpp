/*
 * Runs an authorisation-code login as a chain of callbacks. Each appearance loads the
 * authorisation page, the web view's navigation check catches the return address and posts its
 * code, and the connection's callbacks gather the reply. One connection and one byte buffer serve
 * both the token and the metadata request; whether accessToken_ is empty tells which reply has
 * ended. So the token is stored before its metadata is asked for, and a failure empties it again.
 * Success and failure reach the delegate only after the connection has been dropped.
 */
#include "services/social/MKAuthViewController.h"

#include "foundation/Json.h"
#include "foundation/TextEncoding.h"
#include "services/social/MaildrumKit.h"
#include "ui/UIActivityIndicatorView.h"
#include "ui/UINavigationController.h"
#include "ui/UIScreen.h"

namespace {

// The parser's reason is not read: a body that yields no dictionary, or a member that is not text,
// gives the same empty result, and the callers turn that into their own error.
std::optional<std::string> textMember(std::string_view body, const char* name) {
  std::string reason;
  const plat::Value reply = plat::parseJson(body, &reason);
  if (!reply.isDictionary()) return std::nullopt;
  const plat::Value& member = reply[name];
  if (!member.isString()) return std::nullopt;
  return member.stringValue();
}

plat::Error authError(int64_t code, const char* description) {
  return plat::Error(MKAuthViewController::kErrorDomain, code,
                     plat::Value::Dictionary{{plat::kErrorDescriptionKey, description}});
}

// Read once, when the two-argument constructor runs: a later setWaitHost leaves an existing
// controller's return address as it was.
std::string waitURL() {
  std::string url = "https://";
  url += MaildrumKit::waitHost();
  url += "/wait.html";
  return url;
}

// The path must bring its own leading "/", since nothing is put between it and the host.
std::string loginURL(const char* path) {
  std::string url = "https://";
  url += MaildrumKit::loginHost();
  url += path;
  return url;
}

}  // namespace

MKAuthViewController::MKAuthViewController(std::string clientId, std::string clientSecret)
    : MKAuthViewController(std::move(clientId), std::move(clientSecret), waitURL()) {}

// redirectUrl_ serves three times: in the authorisation address, as the prefix that marks the
// return, and in the token request. OAuth 2 wants the same address in both requests, so it must
// not change between them.
MKAuthViewController::MKAuthViewController(std::string clientId, std::string clientSecret, std::string redirectUrl)
    : plat::UIViewController("MKAuthViewController"),
      clientId_(std::move(clientId)),
      clientSecret_(std::move(clientSecret)),
      redirectUrl_(std::move(redirectUrl)) {}

MKAuthViewController::~MKAuthViewController() {
  cleanup();
  // The view tree shares ownership of the web view, which can therefore outlive the controller;
  // its plain delegate pointer must not.
  if (webview_) webview_->setDelegate(nullptr);
}

void MKAuthViewController::loadView() {
  const plat::CGRect screen = plat::UIScreen::mainScreen().bounds();
  auto root = std::make_shared<plat::UIView>(screen);
  root->setBackgroundColor(plat::Color::white(1));
  webview_ = std::make_shared<plat::WebView>(plat::CGRect{0, 0, screen.width(), screen.height()});
  webview_->setDelegate(this);
  root->addSubview(webview_);
  spinner_ = std::make_shared<plat::UIActivityIndicatorView>(plat::UIActivityIndicatorView::Style::Gray);
  spinner_->setCenter({screen.width() / 2, screen.height() / 2});
  // Added after the web view, so that it lies above the page.
  root->addSubview(spinner_);
  setView(root);
}

void MKAuthViewController::viewDidLoad() {
  navigationItem().setTitle(kTitle);
  connectionData_.clear();
  plat::UINavigationController* nav = navigationController();
  // Only the navigation controller's first screen gets a Cancel button; a pushed one has a screen
  // to go back to.
  if (nav && !nav->viewControllers().empty() && nav->viewControllers().front().get() == this) {
    std::weak_ptr<plat::UIViewController> weak = weak_from_this();
    navigationItem().setLeftBarButtonItem(
        std::make_shared<plat::UIBarButtonItem>(plat::BarButtonSystemItem::Cancel, [weak] {
          // The weak pointer keeps the button, which the controller's own navigation item holds,
          // from owning the controller in a cycle. The locked one keeps the controller alive until
          // the press has been handled.
          if (auto alive = weak.lock()) static_cast<MKAuthViewController&>(*alive).cancelButtonPressed();
        }));
  }
}

// Every appearance starts the authorisation page afresh. The members can be passed to a method
// that assigns them because it takes its arguments by value.
void MKAuthViewController::viewWillAppear(bool) { authWithClientId(clientId_, clientSecret_); }

void MKAuthViewController::viewWillDisappear(bool) {
  if (webview_) webview_->stopLoading();
}

unsigned MKAuthViewController::supportedInterfaceOrientations() const {
  // The mask leaves out one orientation and the second term puts it back, so all are allowed.
  return plat::kOrientationMaskAllButUpsideDown | plat::orientationMask(plat::InterfaceOrientation::PortraitUpsideDown);
}

void MKAuthViewController::setSpinning(bool on) {
  if (!spinner_) return;
  if (on) {
    spinner_->startAnimating();
  } else {
    spinner_->stopAnimating();
  }
}

// Before the view is loaded this only stores the two values; viewWillAppear then loads the page
// with them.
void MKAuthViewController::authWithClientId(std::string clientId, std::string secret) {
  clientId_ = std::move(clientId);
  clientSecret_ = std::move(secret);
  // As the service documents its authorisation address: the values go in as they are.
  std::string url = loginURL("/oauth2/authorize");
  url += "?response_type=code&client_id=";
  url += clientId_;
  url += "&redirect_uri=";
  url += redirectUrl_;
  if (webview_) webview_->loadRequest(plat::URLRequest(std::move(url)));
}

// Walks the query pair by pair. With "?a=1&code=x%2Fy#top" the fragment is cut off, "a=1" is
// passed over and "x/y" is returned.
std::optional<std::string> MKAuthViewController::authCodeOfRedirect(std::string_view url) {
  const size_t question = url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos || plat::percentDecoded(pair.substr(0, eq)) != "code") continue;
    std::string code = plat::percentDecoded(pair.substr(eq + 1));
    // The first "code" decides: when it is empty, a later one is not looked at.
    if (code.empty()) return std::nullopt;
    return code;
  }
  return std::nullopt;
}

std::optional<std::string> MKAuthViewController::accessTokenOfReply(std::string_view body) {
  std::optional<std::string> token = textMember(body, "access_token");
  if (!token || token->empty()) return std::nullopt;
  return token;
}

std::optional<std::string> MKAuthViewController::dataCentreOfMetadata(std::string_view body) {
  std::optional<std::string> dc = textMember(body, "dc");
  if (!dc || !MaildrumKit::isDataCentre(*dc)) return std::nullopt;
  return dc;
}

std::string MKAuthViewController::tokenRequestBody(const std::string& clientId, const std::string& clientSecret,
                                                   const std::string& code, const std::string& redirectUrl) {
  std::string body = "grant_type=authorization_code&client_id=";
  body += MaildrumKit::encodeString(clientId);
  body += "&client_secret=";
  body += MaildrumKit::encodeString(clientSecret);
  body += "&code=";
  body += MaildrumKit::encodeString(code);
  body += "&redirect_uri=";
  body += MaildrumKit::encodeString(redirectUrl);
  return body;
}

bool MKAuthViewController::shouldStartLoadWithRequest(plat::WebView&, const plat::URLRequest& request,
                                                      plat::WebViewNavigationType) {
  // Stopped before the decision, so a refused return address leaves no spinner turning; it starts
  // again when the token reply's response arrives.
  setSpinning(false);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: the
  // return address with any query after it is caught.
  if (request.url().rfind(redirectUrl_, 0) != 0) return true;
  if (const std::optional<std::string> code = authCodeOfRedirect(request.url())) getAccessTokenForAuthCode(*code);
  return false;
}

void MKAuthViewController::webViewDidStartLoad(plat::WebView&) { setSpinning(true); }
void MKAuthViewController::webViewDidFinishLoad(plat::WebView&) { setSpinning(false); }
void MKAuthViewController::didFailLoadWithError(plat::WebView&, const plat::Error&) { setSpinning(false); }

void MKAuthViewController::getAccessTokenForAuthCode(const std::string& code) {
  cleanup();
  plat::URLRequest request(loginURL("/oauth2/token"));
  request.setHTTPMethod("POST");
  request.setHTTPBody(tokenRequestBody(clientId_, clientSecret_, code, redirectUrl_));
  // KOVConnectionDelegate is a private base, so the conversion has to be made here, inside the
  // class; make_unique could not do it.
  connection_ = std::make_unique<KOVConnection>(std::move(request), static_cast<KOVConnectionDelegate*>(this));
}

void MKAuthViewController::getAccessTokenMetaDataForAccessToken(const std::string& token) {
  cleanup();
  plat::URLRequest request(loginURL("/oauth2/metadata"));
  std::string bearer = "Bearer ";
  bearer += token;
  request.setValue(std::move(bearer), "Authorization");
  connection_ = std::make_unique<KOVConnection>(std::move(request), static_cast<KOVConnectionDelegate*>(this));
}

// The status code is not looked at: an error reply is recognised later, by the member its body
// lacks. Clearing here makes the body start with the latest response.
void MKAuthViewController::connectionDidReceiveResponse(KOVConnection&, const plat::URLResponse&) {
  setSpinning(true);
  connectionData_.clear();
}

void MKAuthViewController::connectionDidReceiveData(KOVConnection&, const std::string& bytes) {
  connectionData_ += bytes;
}

void MKAuthViewController::connectionDidFinishLoading(KOVConnection&) {
  // Taken out of the member first, because asking for the metadata runs cleanup(), which empties
  // the buffer.
  const std::string body = std::move(connectionData_);
  connectionData_.clear();
  if (accessToken_.empty()) {
    // The token reply.
    std::optional<std::string> token = accessTokenOfReply(body);
    if (!token) {
      fail(authError(kNoAccessToken, "The service answered without an access token"));
      return;
    }
    accessToken_ = std::move(*token);
    // The same callbacks now serve the second request; with accessToken_ set, its end takes the
    // branch below.
    getAccessTokenMetaDataForAccessToken(accessToken_);
    return;
  }
  // The token's metadata.
  setSpinning(false);
  const std::optional<std::string> dc = dataCentreOfMetadata(body);
  if (!dc) {
    fail(authError(kNoDataCentre, "The service named no usable data centre for the account"));
    return;
  }
  // Token "abc" and data centre "us2" make "abc-us2", the form from which MaildrumKit reads the
  // data centre back.
  std::string apiKey = accessToken_;
  apiKey += '-';
  apiKey += *dc;
  cleanup();
  // The delegate may let go of the controller: this call comes last but one.
  std::shared_ptr<plat::UIViewController> keep = weak_from_this().lock();
  if (delegate_) delegate_->mkAuthSucceededWithApiKey(apiKey);
  dismiss();
}

void MKAuthViewController::connectionDidFailWithError(KOVConnection&, const plat::Error& error) { fail(error); }

// Leaves the controller on screen: unlike success and Cancel, a failure does not call dismiss().
void MKAuthViewController::fail(const plat::Error& error) {
  setSpinning(false);
  cleanup();
  // A later redirect starts again from its code.
  accessToken_.clear();
  if (delegate_) delegate_->mkAuthFailedWithError(error);
}

void MKAuthViewController::cancelButtonPressed() {
  if (delegate_) delegate_->mkAuthUserDismissedView();
  dismiss();
}

void MKAuthViewController::dismiss() {
  // Inside a navigation controller the whole stack is dismissed, not this screen alone.
  if (plat::UINavigationController* nav = navigationController()) {
    nav->dismissViewController(true);
  } else {
    dismissViewController(true);
  }
}

void MKAuthViewController::cleanup() {
  connection_.reset();
  connectionData_.clear();
}
