/*
 * Ties login, token upkeep, requests and dialogs together around one token cache that is handed to
 * each session made here. A request first rebuilds the session if the token was set through the
 * facade, then starts a token extension if one is due, and then goes out on the current session.
 * The extension is itself such a request, with the facade as its delegate; its reply goes through
 * the token setters and rebuilds the session again. Logins through a session and through the
 * "oauth" dialog both end in pzDialogLogin. Two flags steer this: one marks a token the session
 * has not yet been rebuilt for, the other an extension under way.
 */
#include "plaza/dialogs/Plaza.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "plaza/core/PZErrorUtility.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionManualTokenCachingStrategy.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"
#include "plaza/dialogs/PZDialogView.h"
#include "plaza/dialogs/PZFrictionlessRequestSettings.h"
#include "plaza/dialogs/PZLoginDialogView.h"
#include "plaza/dialogs/PZSessionDelegate.h"

namespace {

// Both observations pass these keys to the observers, which tell the two values apart by this text
// alone.
constexpr const char* kAccessTokenKey = "accessToken";
constexpr const char* kExpirationDateKey = "expirationDate";

// The parameters as the developer-error line shows them.
std::string describe(const PZRequest::Parameters& params) {
  std::string text = "{";
  for (const auto& [key, value] : params) {
    // The opening brace is already in the text, so a length above 1 means an entry came before.
    // Two entries give "{a = 1; b = <image>}".
    if (text.size() > 1) text += "; ";
    text += key;
    text += " = ";
    if (const auto* plain = std::get_if<plat::Value>(&value)) {
      // Strings appear without quotes, other values as JSON, and "?" stands in when the encoding
      // yields nothing.
      text += plain->isString() ? plain->stringValue() : PZUtility::simpleJSONEncode(*plain).value_or("?");
    } else {
      text += "<image>";
    }
  }
  text += "}";
  return text;
}

// "expires_at": seconds since 1970 as a number or a text; 0 is "never".
plat::Value::Date expiryFromUnixTime(const plat::Value& expiresAt) {
  std::optional<std::string> text;
  if (expiresAt.isString()) {
    text = expiresAt.stringValue();
  } else if (expiresAt.isNumber()) {
    text = std::to_string(expiresAt.realValue());
  }
  // strtod gives 0 for text that does not start with a number, so "0", "abc" and a value that is
  // neither text nor number all end at the distant future below.
  const double seconds = text ? std::strtod(text->c_str(), nullptr) : 0;
  if (seconds == 0) return PZUtility::distantFuture();
  return PZUtility::expirationDateFromExpirationUnixTimeString(text).value_or(PZUtility::distantFuture());
}

// Whether a failed login was cancelled: not when the error carries the
// server's error code; else, when it gives a reason, only for a cancelled
// login page; else yes. The session wraps what the login page said in an
// inner error, whose reason is the telling one.
bool loginWasCancelled(const std::optional<plat::Error>& error) {
  if (!error) return true;
  const plat::Value info = error->userInfo();
  // The key's presence is enough; the code's value is not looked at.
  if (info.find(PZErrorLoginFailedOriginalErrorCode)) return false;
  const plat::Value* reason = info.find(PZErrorLoginFailedReason);
  // An inner reason overrides the outer one. If the inner error cannot be read or gives no reason,
  // the outer reason found above still decides.
  if (const plat::Value* innerValue = info.find(PZErrorInnerErrorKey)) {
    if (const auto inner = plat::Error::fromValue(*innerValue)) {
      if (const plat::Value* innerReason = inner->userInfo().find(PZErrorLoginFailedReason)) {
        return innerReason->isString() && innerReason->stringValue() == PZErrorLoginFailedReasonInlineCancelledValue;
      }
    }
  }
  if (!reason) return true;
  return reason->isString() && reason->stringValue() == PZErrorLoginFailedReasonInlineCancelledValue;
}

}  // namespace

std::shared_ptr<Plaza> Plaza::create(std::string appId, std::weak_ptr<PZSessionDelegate> delegate) {
  return create(std::move(appId), std::nullopt, std::move(delegate));
}

std::shared_ptr<Plaza> Plaza::create(std::string appId, std::optional<std::string> urlSchemeSuffix,
                                     std::weak_ptr<PZSessionDelegate> delegate) {
  // The constructor is private, so make_shared cannot reach it. Shared ownership is needed because
  // authorize() and the "oauth" dialog take weak pointers to the facade.
  return std::shared_ptr<Plaza>(new Plaza(std::move(appId), std::move(urlSchemeSuffix), std::move(delegate)));
}

// The last update starts in the distant past, so a valid token set from outside before any login
// counts as due for extension at the first request. The observations are registered last, when the
// cache already exists.
Plaza::Plaza(std::string appId, std::optional<std::string> urlSchemeSuffix, std::weak_ptr<PZSessionDelegate> delegate)
    : sessionDelegate_(std::move(delegate)),
      tokenCaching_(std::make_shared<PZSessionManualTokenCachingStrategy>()),
      appId_(std::move(appId)),
      urlSchemeSuffix_(std::move(urlSchemeSuffix)),
      lastAccessTokenUpdate_(PZUtility::distantPast()),
      frictionlessRequestSettings_(std::make_shared<PZFrictionlessRequestSettings>()) {
  relayChanges();
}

Plaza::~Plaza() {
  // The extension request has the facade as its delegate by plain pointer. If it is still alive,
  // it must let go of that pointer before the facade is gone.
  if (const auto request = requestExtendingAccessToken_.lock()) request->setDelegate(nullptr);
  // The cache may outlive the facade in a session somebody else holds.
  tokenCaching_->removeObservers(tokenObservation_, expiryObservation_);
}

void Plaza::relayChanges() {
  // Each change of the cache reaches the facade's observers as the same
  // key's will-change before it and did-change after it.
  auto relay = [this](const char* key, bool prior) {
    // Iterates over a copy, so a callback may add or remove observers without disturbing this
    // loop; such changes count from the next relay on.
    const std::vector<PlazaObserver*> observers = observers_;
    for (PlazaObserver* observer : observers) {
      if (prior) {
        observer->plazaWillChangeValueForKey(key);
      } else {
        observer->plazaDidChangeValueForKey(key);
      }
    }
  };
  // The first callback runs after a change and the second before it, hence false and then true for
  // "prior". The tokens returned are what the destructor needs to unregister.
  tokenObservation_ = tokenCaching_->observeAccessToken(
      [relay](const auto&, const auto&) { relay(kAccessTokenKey, false); },
      [relay](const auto&, const auto&) { relay(kAccessTokenKey, true); });
  expiryObservation_ = tokenCaching_->observeExpirationDate(
      [relay](const auto&, const auto&) { relay(kExpirationDateKey, false); },
      [relay](const auto&, const auto&) { relay(kExpirationDateKey, true); });
}

void Plaza::addObserver(PlazaObserver* observer) {
  // Adding the same observer twice has no effect, so each one hears a change once.
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void Plaza::removeObserver(PlazaObserver* observer) { std::erase(observers_, observer); }

std::optional<std::string> Plaza::accessToken() const { return tokenCaching_->accessToken(); }

void Plaza::setAccessToken(std::optional<std::string> token) {
  tokenCaching_->setAccessToken(std::move(token));
  // Marks the session as outdated even if the token is unchanged or empty. A session that writes
  // to the cache directly does not pass here, so its own login causes no rebuild.
  hasUpdatedAccessToken_ = true;
}

std::optional<Plaza::Date> Plaza::expirationDate() const { return tokenCaching_->expirationDate(); }

void Plaza::setExpirationDate(std::optional<Date> date) {
  tokenCaching_->setExpirationDate(date);
  hasUpdatedAccessToken_ = true;
}

void Plaza::closeSession() {
  // The closed session stays in session_, so its permissions can still be read for a later
  // rebuild.
  if (session_) session_->close();
}

// Logging in and out.

void Plaza::authorize(const Permissions& permissions) {
  // The old session is closed and the cache emptied before the new session is created on that same
  // cache, so the login does not start from the earlier token.
  closeSession();
  session_.reset();
  tokenCaching_->clearToken();
  session_ = PZSession::create(appId_, permissions, PZSessionDefaultAudienceNone, urlSchemeSuffix_, tokenCaching_);
  // The session belongs to the facade, so a handler holding the facade strongly could keep both
  // alive in a cycle. A login that ends after the facade is gone is ignored.
  std::weak_ptr<Plaza> weak = weak_from_this();
  session_->openWithCompletionHandler(
      [weak](PZSession& session, PZSessionState state, const std::optional<plat::Error>& error) {
        const auto self = weak.lock();
        if (!self) return;
        // States other than these two are passed over, so a later close of the session reports
        // nothing to the delegate from here.
        if (state == PZSessionStateOpen) {
          self->pzDialogLogin(session.accessToken().value_or(""), session.expirationDate(), {});
        } else if (state == PZSessionStateClosedLoginFailed) {
          self->pzDialogNotLogin(loginWasCancelled(error));
        }
      });
}

bool Plaza::handleOpenURL(const std::string& url) { return session_ && session_->handleOpenURL(url); }

void Plaza::logout() {
  // Everything is cleared before the delegate is told, so in pzDidLogout it already finds a facade
  // without a token.
  invalidateSession();
  if (const auto delegate = sessionDelegate()) delegate->pzDidLogout();
}

void Plaza::logout(const std::shared_ptr<PZSessionDelegate>& delegate) {
  logout();
  // The comparison keeps a delegate that is also the session delegate from being told twice.
  if (delegate && delegate != sessionDelegate()) delegate->pzDidLogout();
}

void Plaza::invalidateSession() {
  closeSession();
  tokenCaching_->clearToken();
  PZUtility::deletePlazaCookies();
  frictionlessRequestSettings_->updateRecipientCacheWithRecipients({});
}

bool Plaza::isSessionValid() const {
  const auto token = accessToken();
  const auto expiry = expirationDate();
  // A token without an expiry is not valid, nor is one that expires exactly now.
  return token && expiry && *expiry > PZUtility::currentDate();
}

// The daily extension.

bool Plaza::shouldExtendAccessToken() const {
  if (!isSessionValid()) return false;
  // The cast drops the started hour: 23 hours 59 minutes count as 23 and are not due, 24 hours
  // are.
  const auto since = std::chrono::duration_cast<std::chrono::hours>(PZUtility::currentDate() - lastAccessTokenUpdate_);
  return since.count() >= 24;
}

void Plaza::extendAccessToken() {
  if (isExtendingAccessToken_) return;
  // Must be set before the request is made: requestWithMethodName checks for a due extension
  // itself and would otherwise come back here without end.
  isExtendingAccessToken_ = true;
  // A named variable is needed because requestWithParams takes the parameters by reference and
  // removes "method" from them.
  PZRequest::Parameters params{{"method", plat::Value(kExtendTokenMethod)}};
  const auto request = requestWithParams(params, this);
  // Held weakly, just so that the destructor can detach the facade from it.
  requestExtendingAccessToken_ = request;
}

void Plaza::extendAccessTokenIfNeeded() {
  if (shouldExtendAccessToken()) extendAccessToken();
}

uint32_t Plaza::respondsTo() const { return RespondsToDidLoad | RespondsToDidFailWithError; }

void Plaza::requestDidLoad(PZRequest&, const plat::Value& result) {
  // Cleared before the reply is examined, so an incomplete reply does not block later extensions.
  isExtendingAccessToken_ = false;
  requestExtendingAccessToken_.reset();
  const plat::Value* token = result.find("access_token");
  const plat::Value* expiresAt = result.find("expires_at");
  // A reply lacking either value changes neither the token nor the time of the last update, so the
  // next request finds the extension still due.
  if (!token || !expiresAt) return;
  const std::string text = token->isString() ? token->stringValue() : PZUtility::stringPZIDFromObject(*token);
  const Date expiry = expiryFromUnixTime(*expiresAt);
  setAccessToken(text);
  setExpirationDate(expiry);
  // The time is set and the session rebuilt before the delegate hears of it, so a request it makes
  // in pzDidExtendToken uses the new session and starts no second extension.
  lastAccessTokenUpdate_ = PZUtility::currentDate();
  updateSessionIfTokenUpdated();
  if (const auto delegate = sessionDelegate()) delegate->pzDidExtendToken(text, expiry);
}

void Plaza::requestDidFailWithError(PZRequest&, const plat::Error&) {
  // The old token and the time of the last update stay as they are, so the next request tries
  // again while the token is valid. The session delegate is not told.
  isExtendingAccessToken_ = false;
  requestExtendingAccessToken_.reset();
}

// Requests.

void Plaza::updateSessionIfTokenUpdated() {
  if (!hasUpdatedAccessToken_) return;
  // Cleared before the new session opens, so one change of the token leads to one rebuild. Setting
  // token and expiry in turn also costs a single rebuild, at the next request.
  hasUpdatedAccessToken_ = false;
  // Read from the old session before it is replaced; without one the list is empty.
  Permissions permissions = session_ ? session_->permissions() : Permissions{};
  // The manual cache keeps no permissions: a session asking for those
  // granted before would refuse the token set from outside and erase it. A
  // usable token opens the new session as it is; without one its login
  // asks for the permissions again.
  if (isSessionValid()) permissions.clear();
  closeSession();
  session_ = PZSession::create(appId_, permissions, PZSessionDefaultAudienceNone, urlSchemeSuffix_, tokenCaching_);
  // Without a handler, the outcome of this opening does not reach pzDialogLogin or
  // pzDialogNotLogin, unlike in authorize().
  session_->openWithCompletionHandler(nullptr);
}

std::shared_ptr<PZRequest> Plaza::startRequest(std::shared_ptr<PZRequest> request, PZRequestDelegate* delegate) {
  // The delegate is in place before the start, so it misses no callback.
  request->setDelegate(delegate);
  request->startWithCompletionHandler(nullptr);
  return request;
}

std::shared_ptr<PZRequest> Plaza::requestWithParams(PZRequest::Parameters& params, PZRequestDelegate* delegate) {
  const auto method = params.find("method");
  // Stays null when "method" is absent or holds something other than a plain value, such as an
  // image; both end in the logged error.
  const plat::Value* name = method == params.end() ? nullptr : std::get_if<plat::Value>(&method->second);
  if (!name || !name->isString()) {
    PZLogger::singleShotLogEntry(PZLoggingBehaviorDeveloperErrors, "API Method must be specified: " + describe(params));
    return nullptr;
  }
  // The name is copied first because the pointer leads into the entry that the next line erases.
  const std::string methodName = name->stringValue();
  params.erase(method);
  return requestWithMethodName(methodName, params, "GET", delegate);
}

std::shared_ptr<PZRequest> Plaza::requestWithMethodName(const std::string& methodName, PZRequest::Parameters params,
                                                        const std::string& httpMethod, PZRequestDelegate* delegate) {
  // Both steps come before session_ is read below, since the first may replace it. For the
  // extension request itself the second step does nothing, as its flag is already set.
  updateSessionIfTokenUpdated();
  extendAccessTokenIfNeeded();
  return startRequest(PZRequest::createWithRestMethod(session_, methodName, std::move(params), httpMethod), delegate);
}

std::shared_ptr<PZRequest> Plaza::requestWithGraphPath(const std::string& graphPath, PZRequestDelegate* delegate) {
  return requestWithGraphPath(graphPath, {}, "GET", delegate);
}

std::shared_ptr<PZRequest> Plaza::requestWithGraphPath(const std::string& graphPath, PZRequest::Parameters params,
                                                       PZRequestDelegate* delegate) {
  return requestWithGraphPath(graphPath, std::move(params), "GET", delegate);
}

std::shared_ptr<PZRequest> Plaza::requestWithGraphPath(const std::string& graphPath, PZRequest::Parameters params,
                                                       const std::string& httpMethod, PZRequestDelegate* delegate) {
  // The shorter overloads end here, so Graph requests get the same preparation as REST ones.
  updateSessionIfTokenUpdated();
  extendAccessTokenIfNeeded();
  return startRequest(std::make_shared<PZRequest>(session_, graphPath, std::move(params), httpMethod), delegate);
}

// Dialogs.

void Plaza::dialog(const std::string& action, std::weak_ptr<PZDialogDelegate> delegate) {
  // The dialog's additions go into this local dictionary and are dropped on return.
  plat::Value::Dictionary params;
  dialog(action, params, std::move(delegate));
}

void Plaza::dialog(const std::string& action, plat::Value::Dictionary& params,
                   std::weak_ptr<PZDialogDelegate> delegate) {
  pzDialog_.reset();
  const std::string url = PZUtility::dialogBaseURL() + action;
  // These three replace entries the caller gave under the same keys.
  params.insert_or_assign("display", plat::Value("touch"));
  params.insert_or_assign("sdk", plat::Value("2"));
  params.insert_or_assign("redirect_uri", plat::Value("pzconnect://success"));

  if (action == "oauth") {
    // The login reports to the facade, which keeps its token; the given
    // delegate has no part in it.
    params.insert_or_assign("response_type", plat::Value("token"));
    pzDialog_ = PZLoginDialogView::create(url, params, weak_from_this());
  } else {
    params.insert_or_assign("app_id", plat::Value(appId_));
    if (isSessionValid()) {
      // A valid session implies a token, so the optional holds a value here.
      const std::string token = *accessToken();
      // The token goes in percent-decoded, or unchanged when decoding fails.
      params.insert_or_assign("access_token", plat::Value(PZUtility::stringByURLDecodingString(token).value_or(token)));
      // The dialog keeps the token it was just given; the extended one arrives later and serves
      // what follows.
      extendAccessTokenIfNeeded();
    }
    bool invisible = false;
    if (action == "apprequests" && isFrictionlessRequestsEnabled()) {
      params.insert_or_assign("frictionless", plat::Value("1"));
      params.insert_or_assign("get_frictionless_recipients", plat::Value("1"));
      // Only a request to former recipients alone goes without showing;
      // with frictionless requests off every request dialog shows.
      if (const auto to = params.find("to"); to != params.end()) {
        // Without a "to" parameter this line is not reached and the dialog shows.
        invisible = isFrictionlessEnabledForRecipients(PZFrictionlessRequestSettings::recipientsFromParameter(to->second));
      }
    }
    pzDialog_ = PZDialogView::create(url, params, invisible, frictionlessRequestSettings_, std::move(delegate));
  }
  pzDialog_->show();
}

std::string Plaza::getOwnBaseUrl() const { return "pz" + appId_ + urlSchemeSuffix_.value_or("") + "://authorize"; }

std::map<std::string, std::string> Plaza::parseURLParams(std::string_view query) {
  std::map<std::string, std::string> params;
  size_t start = 0;
  // The bound includes the size itself, so an empty query or a trailing "&" yields one empty
  // piece, which has no "=" and is skipped. The start then passes the size and the loop ends.
  while (start <= query.size()) {
    const size_t end = std::min(query.find('&', start), query.size());
    const std::string_view pair = query.substr(start, end - start);
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos) {
      const size_t next = pair.find('=', equals + 1);
      // The value stops at a second "=". In "a=1&b&c=x%20y=z", "a" gets "1", "b" is skipped, and
      // "c" gets the five characters "x%20y", decoded to "x y".
      const std::string_view value = pair.substr(equals + 1, next == std::string_view::npos ? next : next - equals - 1);
      const std::string raw(value);
      params.insert_or_assign(std::string(pair.substr(0, equals)),
                              PZUtility::stringByURLDecodingString(raw).value_or(raw));
    }
    start = end + 1;
  }
  return params;
}

// Frictionless requests.

bool Plaza::isFrictionlessRequestsEnabled() const { return frictionlessRequestSettings_->enabled(); }

void Plaza::enableFrictionlessRequests() { frictionlessRequestSettings_->enableWithPlaza(this); }

void Plaza::reloadFrictionlessRecipientCache() { frictionlessRequestSettings_->reloadRecipientCacheWithPlaza(*this); }

bool Plaza::isFrictionlessEnabledForRecipient(std::string_view recipient) const {
  return frictionlessRequestSettings_->isFrictionlessEnabledForRecipient(recipient);
}

bool Plaza::isFrictionlessEnabledForRecipients(const plat::Value::Array& recipients) const {
  return frictionlessRequestSettings_->isFrictionlessEnabledForRecipients(recipients);
}

// The login dialog's delegate.

void Plaza::pzDialogLogin(const std::string& accessToken, const std::optional<Date>& expirationDate,
                          const std::map<std::string, std::string>&) {
  // A login through the facade's own "oauth" dialog brings a token no
  // session has stored yet: keep it, and the next request opens a session
  // with it. A session's login has stored its token already.
  if (accessToken != this->accessToken() || expirationDate != this->expirationDate()) {
    // The setters mark the session as outdated. Calling them for a login whose token is already in
    // the cache would make the next request replace the session that has just opened.
    setAccessToken(accessToken);
    setExpirationDate(expirationDate);
  }
  // Set before the reload and the delegate call, so requests made from either do not find an
  // extension due.
  lastAccessTokenUpdate_ = PZUtility::currentDate();
  reloadFrictionlessRecipientCache();
  if (const auto delegate = sessionDelegate()) delegate->pzDidLogin();
}

void Plaza::pzDialogNotLogin(bool cancelled) {
  // Passes the result on without touching the token or the session.
  if (const auto delegate = sessionDelegate()) delegate->pzDidNotLogin(cancelled);
}
