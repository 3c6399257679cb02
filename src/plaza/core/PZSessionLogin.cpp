// The session's logins: opening, reauthorization and repair, starting a
// login through the strategies, and every kind of reply (the system
// account's answer, reply URLs, the inline dialog, the app bridge).

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <set>

#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/URLOpener.h"
#include "plaza/core/PZAppEvents.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZErrorUtility.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZRequestConnection.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSessionAuthLogger.h"
#include "plaza/core/PZSessionTokenCachingStrategy.h"
#include "plaza/core/PZSessionUtility.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZSystemAccountStoreAdapter.h"
#include "plaza/core/PZUtility.h"

namespace {

constexpr const char* kOpenedOrClosedReason =
    "PZSession: an attempt was made to open an already opened or closed session";
constexpr const char* kOpenFromTokenDataReason =
    "PZSession: cannot open a session from token data from its current state";
constexpr const char* kReauthorizeUnopenedReason =
    "PZSession: an attempt was made reauthorize permissions on an unopened session";
constexpr const char* kReauthorizeInFlightReason =
    "PZSession: It is not valid to reauthorize while a previous reauthorize call has not yet completed.";
constexpr const char* kSDKVersion = "3.14.1";
// A system-account answer later than this (milliseconds) means the system
// showed its dialog.
constexpr uint64_t kSystemDialogShownAfterMs = 350;
// The Accounts framework's "access denied".
constexpr int64_t kAccountAccessDeniedCode = 7;
constexpr int64_t kUntosedDeviceCode = 6;
// The native app call ended without completing.
constexpr int64_t kAppCallCancelledCode = 11;

// The login routes one attempt may try, as handed on to the strategies. Each flag starts false, so
// a default Flags permits no route.
struct Flags {
  bool integratedAuth = false, pzAppAuth = false, safariAuth = false, fallback = false;
};

// Turns a behavior into its routes, in the field order integrated, Plaza app, Safari, fallback.
// SystemAccountFirst gives {true, true, true, false}: it has no dialog fallback at first, but the
// retry for an untosed device in authorizeUsingSystemAccountStore turns it on. A value outside the
// enum reaches the last return and gets no route.
Flags flagsForBehavior(PZSessionLoginBehavior behavior) {
  switch (behavior) {
    case PZSessionLoginBehaviorAppSwitchWithDialogFallback:
      return {false, true, true, true};
    case PZSessionLoginBehaviorAppSwitchOnly:
      return {false, true, true, false};
    case PZSessionLoginBehaviorDialogOnly:
      return {false, false, false, true};
    case PZSessionLoginBehaviorSystemAccountFirst:
      return {true, true, true, false};
    case PZSessionLoginBehaviorSafariOnly:
      return {false, false, true, false};
  }
  return {};
}

// A missing key gives nullopt, while a key with an empty value gives an empty string. The reply
// code below mostly tests for presence, so an empty value counts as given.
PZSession::OptionalString param(const std::map<std::string, std::string>& params, const char* key) {
  const auto found = params.find(key);
  return found == params.end() ? std::nullopt : PZSession::OptionalString(found->second);
}

std::string lowercased(std::string text) {
  // The character is taken as unsigned char because std::tolower is undefined for negative values
  // other than EOF, and a plain char holding a non-ASCII byte can be negative.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool isReadRequest(const PZSession::Permissions& permissions) {
  return PZUtility::areAllPermissionsReadPermissions(permissions);
}

}  // namespace

// Opening.

void PZSession::openWithCompletionHandler(StateHandler handler) {
  openWithBehavior(PZSessionLoginBehaviorAppSwitchWithDialogFallback, std::move(handler));
}

// Takes a session out of one of its two created states: into a login, or straight to open when a
// token is already loaded. The permissions are validated first, then the behavior. A behavior out
// of range is logged and ignored with the state and handler untouched, while a session in another
// state throws.
void PZSession::openWithBehavior(PZSessionLoginBehavior behavior, StateHandler handler) {
  PZSessionUtility::validateRequestForPermissions(initializedPermissions_, defaultDefaultAudience_,
                                                  behavior == PZSessionLoginBehaviorSystemAccountFirst,
                                                  isReadRequest(initializedPermissions_));
  checkThreadAffinity();
  // The test relies on these two enumerators bounding all the others; one added outside them would
  // be refused here.
  if (behavior < PZSessionLoginBehaviorAppSwitchWithDialogFallback || behavior > PZSessionLoginBehaviorSafariOnly) {
    PZLogger::singleShotLogEntry(
        PZLoggingBehaviorDeveloperErrors,
        plat::format("%d is not a valid PZSessionLoginBehavior. Ignoring open call.", static_cast<int>(behavior)));
    return;
  }
  if (state_ != PZSessionStateCreated && state_ != PZSessionStateCreatedTokenLoaded) {
    throw plat::Exception(PZInvalidOperationException, kOpenedOrClosedReason);
  }
  loginBehavior_ = behavior;
  // Stored first because each path below can change the state before this call returns.
  setStateChangeHandler(std::move(handler));

  // With a treatment of 1 the session fails before a login route is tried, from either created
  // state, even if a token is loaded.
  if (PZSettings::restrictedTreatment() == 1) {
    transitionAndCallHandlerWithState(
        PZSessionStateClosedLoginFailed,
        errorLoginFailedWithReason(PZErrorLoginFailedReasonOtherError, std::string("15"), std::nullopt), std::nullopt,
        false);
    return;
  }
  if (state_ == PZSessionStateCreated) {
    // The state must change before the login starts, because handleAuthorizationCallbacks accepts
    // the reply to a first login only in CreatedOpening. A route that answers at once, as when no
    // dialog could be created, would otherwise have its reply refused.
    transitionToState(PZSessionStateCreatedOpening, std::nullopt, false);
    authorizeWithPermissions(initializedPermissions_, behavior, defaultDefaultAudience_, false);
  } else {
    transitionAndCallHandlerWithState(PZSessionStateOpen, std::nullopt, std::nullopt, false);
  }
}

// Opens the session with a token the caller already holds. Missing token data gives false even
// when the caller asked for exceptions; those are kept for a session that has left the Created
// state. The token is loaded first, then the session is opened, and the data goes to the cache
// last.
bool PZSession::openFromAccessTokenData(const std::optional<PZAccessTokenData>& tokenData, StateHandler handler,
                                        bool raiseExceptionIfInvalidState) {
  if (!tokenData) return false;
  if (state_ != PZSessionStateCreated) {
    if (raiseExceptionIfInvalidState) throw plat::Exception(PZInvalidOperationException, kOpenFromTokenDataReason);
    return false;
  }
  if (!initializeFromCachedToken(*tokenData, Permissions{})) return false;
  // From the CreatedTokenLoaded state this goes straight to open, so the behavior starts no login.
  // It is still stored in loginBehavior_, which the requestNew...Permissions calls read later.
  openWithBehavior(PZSessionLoginBehaviorAppSwitchOnly, std::move(handler));
  tokenCachingStrategy_->cachePZAccessTokenData(*tokenData);
  return isOpen();
}

bool PZSession::openActiveSessionWithAllowLoginUI(bool allowLoginUI) {
  return openActiveSessionWithPermissions(std::nullopt, allowLoginUI, PZSessionLoginBehaviorAppSwitchWithDialogFallback,
                                          true, PZSessionDefaultAudienceNone, nullptr);
}

bool PZSession::openActiveSessionWithReadPermissions(const Permissions& permissions, bool allowLoginUI,
                                                     StateHandler handler) {
  return openActiveSessionWithPermissions(permissions, allowLoginUI, PZSessionLoginBehaviorAppSwitchWithDialogFallback,
                                          true, PZSessionDefaultAudienceNone, std::move(handler));
}

bool PZSession::openActiveSessionWithPublishPermissions(const Permissions& permissions,
                                                        PZSessionDefaultAudience defaultAudience, bool allowLoginUI,
                                                        StateHandler handler) {
  return openActiveSessionWithPermissions(permissions, allowLoginUI, PZSessionLoginBehaviorAppSwitchWithDialogFallback,
                                          false, defaultAudience, std::move(handler));
}

bool PZSession::openActiveSessionWithPermissions(const std::optional<Permissions>& permissions, bool allowLoginUI,
                                                 bool allowSystemAccount, bool isRead,
                                                 PZSessionDefaultAudience defaultAudience, StateHandler handler) {
  return openActiveSessionWithPermissions(
      permissions, allowLoginUI,
      allowSystemAccount ? PZSessionLoginBehaviorSystemAccountFirst : PZSessionLoginBehaviorAppSwitchWithDialogFallback,
      isRead, defaultAudience, std::move(handler));
}

// The other openActiveSession calls end here. The return value tells whether the session is open
// at the moment of return: a login that has just been started and waits for its reply gives false,
// and its outcome comes later through the handler.
bool PZSession::openActiveSessionWithPermissions(const std::optional<Permissions>& permissions, bool allowLoginUI,
                                                 PZSessionLoginBehavior behavior, bool /*isRead*/,
                                                 PZSessionDefaultAudience defaultAudience, StateHandler handler) {
  const Ptr session = create(std::nullopt, permissions, defaultAudience);
  // Without login UI only a token that is already loaded will do. The check comes before
  // setActiveSession, so a refused call does not replace the active session.
  if (!allowLoginUI && session->state() != PZSessionStateCreatedTokenLoaded) return false;
  // Made active before it is opened, so that code run by the opening already finds it as the
  // active session. jsonClientStateWithDictionary, for one, works out "is_active_session" by
  // comparing with it.
  setActiveSession(session, plat::Value(plat::Value::Dictionary{
                                {PZSessionDidSetActiveSessionNotificationUserInfoIsOpening, plat::Value(true)}}));
  session->openWithBehavior(behavior, std::move(handler));
  return session->isOpen();
}

// Reauthorization and repair.

void PZSession::requestNewReadPermissions(const Permissions& permissions, ReauthorizeHandler handler) {
  reauthorizeWithPermissions(permissions, true, loginBehavior_, PZSessionDefaultAudienceNone, std::move(handler));
}

void PZSession::requestNewPublishPermissions(const Permissions& permissions, PZSessionDefaultAudience defaultAudience,
                                             ReauthorizeHandler handler) {
  reauthorizeWithPermissions(permissions, false, loginBehavior_, defaultAudience, std::move(handler));
}

// Asks for further permissions on an open session. A stored handler marks a reauthorization as
// still running, and a second one throws instead of replacing it. The checks all come before the
// handler is stored, so a call that throws in them leaves nothing pending.
void PZSession::reauthorizeWithPermissions(const Permissions& permissions, bool isRead, PZSessionLoginBehavior behavior,
                                           PZSessionDefaultAudience defaultAudience, ReauthorizeHandler handler) {
  if (!isOpen()) throw plat::Exception(PZInvalidOperationException, kReauthorizeUnopenedReason);
  if (reauthorizeHandler_) throw plat::Exception(PZInvalidOperationException, kReauthorizeInFlightReason);
  PZSessionUtility::validateRequestForPermissions(permissions, defaultAudience,
                                                  behavior == PZSessionLoginBehaviorSystemAccountFirst, isRead);
  // Stored before the login starts, since the login can fail before authorizeWithPermissions
  // returns, and the failure is reported through this handler.
  reauthorizeHandler_ = std::move(handler);
  authorizeWithPermissions(permissions, behavior, defaultAudience, true);
}

// Runs a reauthorization that asks for no new permissions, with a behavior chosen from the
// session's login type. Unlike reauthorizeWithPermissions it does not throw when one is already
// running: a second repair has its own handler called with an error, and the handler of a pending
// reauthorization is replaced after a warning.
void PZSession::repairWithHandler(ReauthorizeHandler handler) {
  std::unique_lock lock(repairMutex_);
  if (isRepairing_) {
    // Unlocked before the handler runs, because a handler that calls repairWithHandler again would
    // lock the same mutex twice on one thread.
    lock.unlock();
    if (handler) handler(*this, plat::Error(PZSDKDomain, PZErrorSessionReconnectInProgress));
    return;
  }
  // While this is set, validateReauthorizedAccessToken completes with the new token at once,
  // without sending its three requests.
  isRepairing_ = true;
  lock.unlock();
  const PZSessionLoginBehavior behavior = PZSessionUtility::loginBehaviorForLoginType(loginType());
  if (reauthorizeHandler_) {
    PZLogger::singleShotLogEntry(PZLoggingBehaviorDeveloperErrors,
                                 "Warning: a session is being reconnected while there might have been an existing "
                                 "reauthorization in progress. The pre-existing reauthorization will be ignored.");
  }
  reauthorizeHandler_ = std::move(handler);
  authorizeWithPermissions(Permissions{}, behavior, PZSessionDefaultAudienceNone, true);
}

// Starting a login.

void PZSession::authorizeWithPermissions(const Permissions& permissions, PZSessionLoginBehavior behavior,
                                         PZSessionDefaultAudience defaultAudience, bool isReauthorize) {
  const Flags flags = flagsForBehavior(behavior);
  // Each login gets a fresh logger and with it a new id. Retries after a reply call
  // retryableAuthorizeWithPermissions directly, so their events stay under the same id and no
  // second login start is logged.
  authLogger_ = std::make_shared<PZSessionAuthLogger>(shared_from_this());
  authLogger_->addExtrasForNextEvent(plat::Value(plat::Value::Dictionary{
      {"tryIntegratedAuth", plat::Value(flags.integratedAuth)},
      {"tryPZAppAuth", plat::Value(flags.pzAppAuth)},
      {"trySafariAuth", plat::Value(flags.safariAuth)},
      {"tryFallback", plat::Value(flags.fallback)},
      {"isReauthorize", plat::Value(isReauthorize)},
  }));
  authLogger_->logStartAuth();
  retryableAuthorizeWithPermissions(permissions, defaultAudience, flags.integratedAuth, flags.pzAppAuth,
                                    flags.safariAuth, flags.fallback, isReauthorize, true);
}

// Builds the query for the login page or app. It is made afresh for each attempt because the
// routes change it: Safari puts in its own "redirect_uri", and the Plaza app, Safari and dialog
// routes each set an "e2e" value.
plat::Value PZSession::webParamsForAttempt(const Permissions& permissions, bool isReauthorize) const {
  plat::Value::Dictionary params{
      {"client_id", plat::Value(appID_)},
      {"response_type", plat::Value("token")},
      {"redirect_uri", plat::Value("pzconnect://success")},
      {"display", plat::Value("touch")},
      {"sdk", plat::Value("ios")},
      {"return_scopes", plat::Value("true")},
      {"sdk_version", plat::Value(kSDKVersion)},
  };
  // Both entries need platform compatibility to be off; with it on, even a reauthorization carries
  // no "auth_type".
  if (!PZSettings::isPlatformCompatibilityEnabled()) {
    params["legacy_override"] = plat::Value("v2.0");
    if (isReauthorize) params["auth_type"] = plat::Value("rerequest");
  }
  if (!permissions.empty()) {
    // Joins the permissions with commas: {"email", "user_likes"} gives "email,user_likes". An
    // empty list leaves "scope" out altogether, as happens for a repair.
    std::string scope;
    for (const std::string& permission : permissions) {
      if (!scope.empty()) scope += ',';
      scope += permission;
    }
    params["scope"] = plat::Value(scope);
  }
  if (urlSchemeSuffix_) params["local_client_id"] = plat::Value(*urlSchemeSuffix_);
  return plat::Value(std::move(params));
}

// Runs one attempt: builds the parameters once and offers them to the strategies in turn until one
// takes the login. Callers that try again after an answer pass narrower flags, because the same
// flags could lead to the same answer again. If no strategy takes the login, it ends here with an
// error.
void PZSession::retryableAuthorizeWithPermissions(const Permissions& permissions,
                                                  PZSessionDefaultAudience defaultAudience, bool integratedAuth,
                                                  bool pzAppAuth, bool safariAuth, bool fallback, bool isReauthorize,
                                                  bool canFetchAppSettings) {
  PZSessionLoginStrategyParams params;
  params.webParams = webParamsForAttempt(permissions, isReauthorize);
  // Kept for completeReauthorizeWithAccessToken, which sets the permissions asked for against
  // those granted. A first login uses initializedPermissions_ for this instead.
  if (isReauthorize) requestedReauthPermissions_ = permissions;
  // A new login starts without the dialog pages' earlier login cookies.
  PZUtility::deletePlazaCookies();
  params.tryIntegratedAuth = integratedAuth;
  params.tryPZAppAuth = pzAppAuth;
  params.trySafariAuth = safariAuth;
  params.tryFallback = fallback;
  params.isReauthorize = isReauthorize;
  params.defaultAudience = defaultAudience;
  params.permissions = permissions;
  params.canFetchAppSettings = canFetchAppSettings;

  PZSessionSystemLoginStategy system;
  PZSessionAppSwitchingLoginStategy appSwitch;
  PZSessionInlineWebViewLoginStategy dialog;
  // The order is the preference: system account, app switch, inline dialog. The strategies live in
  // this stack frame, so nothing they start may keep a pointer to them after this function
  // returns.
  for (PZSessionLoginStrategy* strategy :
       {static_cast<PZSessionLoginStrategy*>(&system), static_cast<PZSessionLoginStrategy*>(&appSwitch),
        static_cast<PZSessionLoginStrategy*>(&dialog)}) {
    // The logger may be dropped by a strategy whose login ends at once.
    const std::shared_ptr<PZSessionAuthLogger> logger = authLogger_;
    if (strategy->tryPerformAuthorizeWithParams(params, *this, logger.get())) {
      // Tests authLogger_ and not the local copy: if the login already ended inside the strategy,
      // the logger may be gone, and a method start would be logged after the end. A strategy with
      // an empty name logs no start here.
      if (const std::string method = strategy->methodName(); !method.empty() && authLogger_) {
        authLogger_->logStartAuthMethod(method);
      }
      return;
    }
  }
  const plat::Error error =
      errorLoginFailedWithReason(PZErrorLoginFailedReasonNotCancelled, std::nullopt, std::nullopt);
  if (isReauthorize && isOpen()) {
    // The session stays open; the reauthorization ends here, so that a
    // later one may start.
    callReauthorizeHandlerAndClearState(error, false);
    return;
  }
  // Reached by a first login, and also by a reauthorization whose session is no longer open.
  transitionAndCallHandlerWithState(PZSessionStateClosedLoginFailed, error, std::nullopt, false);
}

// What the strategies ask.

bool PZSession::isURLSchemeRegistered() {
  // App id 123 with the suffix "abc" gives "pz123abc", and without a suffix "pz123". The scheme
  // has to be registered for the app, or a reply from the Plaza app or Safari could not be
  // delivered to it.
  const std::string scheme = "pz" + appID_ + urlSchemeSuffix_.value_or("");
  if (PZUtility::isRegisteredURLScheme(scheme)) return true;
  PZLogger::singleShotLogEntry(
      PZLoggingBehaviorDeveloperErrors,
      plat::format("Cannot use the Plaza app or Safari to authorize, %s is not registered as a URL Scheme",
                   scheme.c_str()));
  return false;
}

// Builds the state text that goes out with a login. handleAuthorizationCallbacks looks for
// "0_auth_logger_id" and "3_method" in the state of a reply, so a caller that puts them into the
// dictionary lets the logging continue under the same id when the logger is gone.
std::string PZSession::jsonClientStateWithDictionary(const plat::Value& dictionary) {
  plat::Value::Dictionary state{
      {PZSessionClientStateMarker, plat::Value(true)},
      {"is_open_session", plat::Value(true)},
      {"is_active_session", plat::Value(activeSessionIfExists().get() == this)},
  };
  if (dictionary.isDictionary()) {
    // The caller's entries are written last, so one with the name of a fixed entry replaces it.
    for (const auto& [key, value] : dictionary.dictionaryValue()) state[key] = value;
  }
  // A state that cannot be encoded becomes an empty object, so the caller gets valid JSON either
  // way.
  return PZUtility::simpleJSONEncode(plat::Value(std::move(state))).value_or("{}");
}

namespace {

// The web parameters as the query of the URL.
std::string loginURL(const std::string& base, plat::Value& webParams) {
  PZUtility::Params strings;
  for (const auto& [key, value] : webParams.dictionaryValue()) strings[key] = value.stringValue();
  PZSessionUtility::addWebLoginStartTimeToParams(strings);
  // The "e2e" value made for this URL is copied back, so the caller's parameters hold the same
  // value that was sent.
  webParams.set("e2e", plat::Value(strings["e2e"]));
  PZRequest::Parameters parameters;
  for (const auto& [key, value] : strings) parameters.emplace(key, plat::Value(value));
  return PZRequest::serializeURL(base, parameters);
}

}  // namespace

bool PZSession::authorizeUsingPlazaApplication(plat::Value& webParams) {
  // A session with a URL scheme suffix opens the "pzauth2" scheme, one without it "pzauth".
  const std::string scheme = urlSchemeSuffix_ ? "pzauth2" : "pzauth";
  const std::string url = loginURL(scheme + "://authorize", webParams);
  // Set before the URL is opened, because what follows is judged by it: handleOpenURL passes it on
  // as the login type of the reply, and authorizeRequestWasImplicitlyCancelled acts only when it
  // names a route outside the app.
  loginTypeOfPendingOpenUrlCallback_ = PZSessionLoginTypePlazaApp;
  return tryOpenURL(url);
}

bool PZSession::authorizeUsingSafari(plat::Value& webParams) {
  webParams.set("redirect_uri", plat::Value(appBaseUrl()));
  const std::string url = loginURL(PZUtility::dialogBaseURL() + "oauth", webParams);
  loginTypeOfPendingOpenUrlCallback_ = PZSessionLoginTypeSafari;
  return tryOpenURL(url);
}

void PZSession::authorizeUsingLoginDialog(plat::Value& webParams) {
  // Starts from an empty map because just the "e2e" value is wanted from it. The dialog is given
  // the base URL and the parameters separately, so no finished URL is built here.
  PZUtility::Params strings;
  PZSessionUtility::addWebLoginStartTimeToParams(strings);
  webParams.set("e2e", plat::Value(strings["e2e"]));
  // The session owns the dialog through loginDialog_ and hands it a weak reference back; a strong
  // one on both sides would keep the pair alive for good.
  loginDialog_ = PZLoginDialog::create(PZUtility::dialogBaseURL() + "oauth", webParams.dictionaryValue(),
                                       std::weak_ptr<PZLoginDialogDelegate>(shared_from_this()));
  // This type exempts the login from authorizeRequestWasImplicitlyCancelled: the dialog runs
  // inside the app, so the app becoming active again does not mean that the user gave up.
  loginTypeOfPendingOpenUrlCallback_ = PZSessionLoginTypeLoginDialog;
  // The local reference keeps the dialog alive through show(), even if it answers at once and
  // pzDialogLogin or pzDialogNotLogin clears loginDialog_.
  if (const std::shared_ptr<PZDialog> dialog = loginDialog_) {
    dialog->show();
  } else {
    // No dialog is installed: the page cannot load.
    pzDialogNotLogin(false);
  }
}

bool PZSession::tryOpenURL(const std::string& url) { return plat::URLOpener::shared().openURL(url); }

// The system account.

void PZSession::authorizeUsingSystemAccountStore(const Permissions& permissions,
                                                 PZSessionDefaultAudience defaultAudience, bool isReauthorize) {
  lastRequestedSystemAudience_ = defaultAudience;
  const uint64_t started = PZUtility::currentTimeInMilliseconds();
  // The callback itself does not hold the session, and it does nothing if the session is gone when
  // the answer comes.
  const std::weak_ptr<PZSession> weak = weak_from_this();
  // One callback serves both kinds of login. It sorts the answer by isReauthorize first, then by
  // whether there is a token, then by the kind of error. The request's values are captured by
  // copy, since the retry for an untosed device needs them after this function has returned.
  PZSystemAccountStoreAdapter::sharedInstance()->requestAccessToPlazaAccountStore(
      permissions, defaultAudience, isReauthorize, appID_, shared_from_this(),
      [weak, permissions, defaultAudience, isReauthorize, started](const OptionalString& token,
                                                                   const std::optional<plat::Error>& error) {
        const Ptr self = weak.lock();
        if (!self) return;
        const bool untosed = !token && error && error->code() == kUntosedDeviceCode;
        // An answer after 351 ms counts as a dialog shown, one after exactly 350 ms does not. The
        // time is only an estimate of what the user saw, so it decides what is logged and not how
        // the login ends.
        const bool dialogShown = PZUtility::currentTimeInMilliseconds() - started > kSystemDialogShownAfterMs;
        if (self->authLogger_) {
          self->authLogger_->addExtrasForNextEvent(plat::Value(plat::Value::Dictionary{
              {"isUntosedDevice", plat::Value(untosed)}, {"dialogShown", plat::Value(dialogShown)}}));
        }
        // Looks at authLogger_ at each call, since the logger may have been dropped by then.
        const auto endMethod = [&self](const std::string& result, const std::optional<plat::Error>& e) {
          if (self->authLogger_) self->authLogger_->logEndAuthMethodWithResult(result, e);
        };
        if (isReauthorize) {
          if (token) {
            if (dialogShown) self->logIntegratedAuthAppEvent("Reauthorization succeeded", permissions);
            // The new token is recorded with the permissions asked for plus those the session
            // already had; the set drops duplicates. A session with {"email"} that asks for
            // {"email", "user_likes"} ends up with exactly those two.
            std::set<std::string> all(permissions.begin(), permissions.end());
            for (const std::string& p : self->permissions()) all.insert(p);
            // This call logs the method's success itself, so endMethod is not called on this path.
            self->completeReauthorizeWithAccessToken(*token, PZUtility::distantFuture(),
                                                     Permissions(all.begin(), all.end()));
            return;
          }
          // Cleared before the handler is called; a handler that asks for another repair would
          // otherwise be told that one is in progress.
          self->isRepairing_ = false;
          if (dialogShown) self->logIntegratedAuthAppEvent("Reauthorization cancelled", permissions);
          plat::Error failure;
          std::string result = PZSessionAuthLoggerResultError;
          // An SDK error is passed on unchanged. Access denied counts as a cancellation by the
          // user only when it brings no description. Everything else, including no error at all,
          // becomes a system error with the original as its inner error.
          if (error && error->domain() == PZSDKDomain) {
            failure = *error;
          } else if (error && error->domain() == PZAccountStoreErrorDomain &&
                     error->code() == kAccountAccessDeniedCode && !error->userInfo().find(plat::kErrorDescriptionKey)) {
            failure = self->errorLoginFailedWithReason(PZErrorReauthorizeFailedReasonUserCancelledSystem, std::nullopt,
                                                       error);
            result = PZSessionAuthLoggerResultCancelled;
          } else {
            failure = self->errorLoginFailedWithReason(PZErrorLoginFailedReasonSystemError, std::nullopt, error);
          }
          endMethod(result, failure);
          self->callReauthorizeHandlerAndClearState(failure, true);
          // Comes last, so that the reauthorization has been logged and its handler told before
          // the session closes.
          if (untosed) self->closeAndClearTokenInformation();
          return;
        }
        if (token) {
          if (dialogShown) self->logIntegratedAuthAppEvent("Authorization succeeded", permissions);
          endMethod(PZSessionAuthLoggerResultSuccess, std::nullopt);
          // The answer holds a token and nothing more, so the permissions recorded are those asked
          // for and the expiry is set to the distant future.
          self->transitionAndCallHandlerWithState(
              PZSessionStateOpen, std::nullopt,
              PZAccessTokenData(*token, permissions, PZUtility::distantFuture(), PZSessionLoginTypeSystemAccount,
                                PZUtility::currentDate(), std::nullopt),
              true);
          return;
        }
        if (untosed) {
          endMethod(PZSessionAuthLoggerResultSkipped, std::nullopt);
          // The same login goes on by the other routes. Integrated auth is turned off so that the
          // system account is not asked again, and the dialog fallback is on even if the behavior
          // had left it out. The system method has just been logged as skipped, which frees the
          // logger for the next method.
          self->retryableAuthorizeWithPermissions(permissions, defaultAudience, false, true, true, true, false, true);
          return;
        }
        self->logIntegratedAuthAppEvent("Authorization cancelled", permissions);
        std::optional<plat::Error> failure;
        std::string result = PZSessionAuthLoggerResultError;
        if (error && error->domain() == PZSDKDomain) {
          // Access denied counts as a cancellation unless its description contains "invalid
          // application" in upper or lower case; with that text it is reported as a system error.
          failure = error;
        } else if (error && error->domain() == PZAccountStoreErrorDomain && error->code() == kAccountAccessDeniedCode &&
                   lowercased(error->localizedDescription()).find("invalid application") == std::string::npos) {
          failure = self->errorLoginFailedWithReason(PZErrorLoginFailedReasonSystemCancelledValue, std::nullopt, error);
          result = PZSessionAuthLoggerResultCancelled;
        } else {
          failure = self->errorLoginFailedWithReason(PZErrorLoginFailedReasonSystemError, std::nullopt, error);
        }
        endMethod(result, failure);
        self->transitionAndCallHandlerWithState(PZSessionStateClosedLoginFailed, failure, std::nullopt, false);
      });
}

// Logs the launch and the dismissal together, after the fact, because the app can tell that the
// system showed a dialog only once the answer has come.
void PZSession::logIntegratedAuthAppEvent(const std::string& dialogOutcome, const Permissions& permissions) {
  Permissions sorted = permissions;
  // Sorted without regard to case, so that the logged text does not depend on the order of the
  // request: {"Publish", "email"} becomes "email,Publish", where a plain comparison would put the
  // capital first.
  std::sort(sorted.begin(), sorted.end(),
            [](const std::string& a, const std::string& b) { return lowercased(a) < lowercased(b); });
  std::string list;
  for (const std::string& permission : sorted) {
    if (!list.empty()) list += ',';
    list += permission;
  }
  if (list.empty()) list = "<NoPermissionsSpecified>";
  const Ptr self = shared_from_this();
  PZAppEvents::logImplicitEvent("pz_permissions_ui_launch", std::nullopt,
                                plat::Value(plat::Value::Dictionary{
                                    {"ui_dialog_type", plat::Value("iOS integrated auth")},
                                    {"permissions_requested", plat::Value(list)},
                                }),
                                self);
  PZAppEvents::logImplicitEvent("pz_permissions_ui_dismiss", std::nullopt,
                                plat::Value(plat::Value::Dictionary{
                                    {"ui_dialog_type", plat::Value("iOS integrated auth")},
                                    {"pz_dialog_outcome", plat::Value(dialogOutcome)},
                                    {"permissions_requested", plat::Value(list)},
                                }),
                                self);
}

// The inline dialog.

void PZSession::pzDialogLogin(const std::string& accessToken, const std::optional<plat::Value::Date>& expirationDate,
                              const std::map<std::string, std::string>& params) {
  const Ptr keep = shared_from_this();  // the dialog may hold the last other reference
  loginDialog_ = nullptr;
  LoginReply reply{params, std::nullopt, std::nullopt};
  // The reply handlers take the expiry from the parameters, so the dialog's date is turned into
  // the seconds left, with the fraction dropped: 90.7 seconds gives "90". An "expires_in" already
  // in the parameters wins, and without a date the value is "0".
  if (!reply.params.count("expires_in")) {
    int64_t seconds = 0;
    if (expirationDate) {
      seconds = std::chrono::duration_cast<std::chrono::seconds>(*expirationDate - PZUtility::currentDate()).count();
    }
    reply.params["expires_in"] = std::to_string(seconds);
  }
  handleAuthorizationCallbacks(accessToken, reply, PZSessionLoginTypeLoginDialog);
}

void PZSession::pzDialogNotLogin(bool cancelled) {
  // Needed as in pzDialogLogin, since clearing loginDialog_ may drop the last other reference to
  // this session.
  const Ptr keep = shared_from_this();
  loginDialog_ = nullptr;
  LoginReply reply;
  // The dialog's end is put into the form of a reply, so that it takes the same path as a failed
  // URL reply. On a first login errorOfFailedReply wraps this reason in an inner error.
  reply.params["error"] =
      cancelled ? PZErrorLoginFailedReasonInlineCancelledValue : PZErrorLoginFailedReasonNotCancelled;
  handleAuthorizationCallbacks(std::nullopt, reply, PZSessionLoginTypeLoginDialog);
}

// Replies.

bool PZSession::handleOpenURL(const std::string& url) {
  checkThreadAffinity();
  const auto params = PZSessionUtility::queryParamsFromLoginURL(url, appID_, urlSchemeSuffix_);
  // A URL that is not a login reply for this app goes to the bridge, and counts as handled only if
  // the bridge takes it without calling the fallback. The fallback writes to a local variable, so
  // it has to be called before the bridge's handleOpenURL returns.
  if (!params) {
    const std::shared_ptr<PZAppBridge> bridge = PZAppBridge::sharedInstance();
    if (!bridge) return false;
    bool fellBack = false;
    const bool taken = bridge->handleOpenURL(url, PZPlazaAppBundleIdentifier, shared_from_this(),
                                             [&fellBack](const std::shared_ptr<PZAppCall>&) { fellBack = true; });
    return taken && !fellBack;
  }
  // Read and cleared before the reply is handled, because the handling can start another login, as
  // "service_disabled_use_browser" does, and that login sets the field for itself. Clearing it
  // afterwards would lose the new value.
  const PZSessionLoginType loginType = loginTypeOfPendingOpenUrlCallback_;
  loginTypeOfPendingOpenUrlCallback_ = PZSessionLoginTypeNone;
  return handleAuthorizationCallbacks(param(*params, "access_token"), LoginReply{*params, std::nullopt, std::nullopt},
                                      loginType);
}

// Replies from URLs, the inline dialog and the native app meet here and are sorted by state. A
// session still opening finishes its login, an open one its reauthorization, and one in another
// state refuses the reply with false.
bool PZSession::handleAuthorizationCallbacks(const OptionalString& accessToken, const LoginReply& reply,
                                             PZSessionLoginType loginType) {
  // With no logger at hand, one is rebuilt from the client state that came back, so that the
  // closing events join those logged at the start. One of the two strings is enough; if only the
  // method is there, the logger makes a new id.
  if (!authLogger_) {
    if (const auto state = PZSessionUtility::clientStateFromQueryParams(reply.params)) {
      const plat::Value& id = (*state)["0_auth_logger_id"];
      const plat::Value& method = (*state)["3_method"];
      if (id.isString() || method.isString()) {
        authLogger_ = std::make_shared<PZSessionAuthLogger>(
            shared_from_this(), id.isString() ? OptionalString(id.stringValue()) : std::nullopt,
            method.isString() ? OptionalString(method.stringValue()) : std::nullopt);
      }
    }
  }
  switch (state_) {
    case PZSessionStateOpen:
    case PZSessionStateOpenTokenExtended:
      // Without a pending login type an open session has no reauthorization waiting for this
      // reply, so it is refused. A session still opening takes the reply whatever the type.
      if (loginType == PZSessionLoginTypeNone) return false;
      handleReauthorize(accessToken, reply);
      return true;
    case PZSessionStateCreatedOpening:
      handleAuthorizationOpen(accessToken, reply, loginType);
      return true;
    default:
      return false;
  }
}

// Turns a failed reply into an error and the result word for the logger. The first match decides:
// an error from the native call, then an "error_message", then a cancellation. The first two give
// the error result, the last the cancelled one.
std::pair<plat::Error, std::string> PZSession::errorOfFailedReply(const LoginReply& reply,
                                                                  const char* cancelledReason) const {
  const OptionalString reason = param(reply.params, "error");
  const OptionalString code = param(reply.params, "error_code");
  if (reply.innerError) {
    return {errorLoginFailedWithReason(PZErrorLoginFailedReasonOtherError, code, reply.innerError),
            PZSessionAuthLoggerResultError};
  }
  if (const OptionalString message = param(reply.params, "error_message")) {
    return {errorLoginFailedWithReason(PZErrorLoginFailedReasonOtherError, code, std::nullopt, message),
            PZSessionAuthLoggerResultError};
  }
  // Compared by content, since equal literals need not share an address. A cancelled
  // reauthorization drops the reply's code and reason. A first login keeps the code and wraps the
  // "error" text in an inner error, so "error" = "x" gives the cancelled reason outside and "x"
  // inside.
  if (std::string(cancelledReason) == PZErrorReauthorizeFailedReasonUserCancelled) {
    return {errorLoginFailedWithReason(cancelledReason, std::nullopt, std::nullopt),
            PZSessionAuthLoggerResultCancelled};
  }
  std::optional<plat::Error> inner;
  if (reason) inner = errorLoginFailedWithReason(reason, std::nullopt, std::nullopt);
  return {errorLoginFailedWithReason(cancelledReason, code, inner), PZSessionAuthLoggerResultCancelled};
}

void PZSession::handleAuthorizationOpen(const OptionalString& accessToken, const LoginReply& reply,
                                        PZSessionLoginType loginType) {
  if (accessToken) {
    if (authLogger_) authLogger_->logEndAuthMethodWithResult(PZSessionAuthLoggerResultSuccess, std::nullopt);
    const Date expiration = PZSessionUtility::expirationDateFromResponseParams(reply.params);
    Permissions granted;
    // The grants come from the native reply's list if there is one, else from "granted_scopes",
    // else from the permissions asked for. A list that is present but empty also ends in that last
    // fallback.
    if (reply.permissions) {
      granted = *reply.permissions;
    } else if (const OptionalString scopes = param(reply.params, "granted_scopes")) {
      size_t start = 0;
      // Splits at commas and skips empty parts. "a,,b" has length 4: start 0 gives "a", start 2
      // finds a comma at once and adds nothing, start 3 finds none and takes "b" up to the end,
      // and start 5 ends the loop. An empty text runs once and adds nothing.
      while (start <= scopes->size()) {
        const size_t comma = std::min(scopes->find(',', start), scopes->size());
        if (comma > start) granted.push_back(scopes->substr(start, comma - start));
        start = comma + 1;
      }
    }
    if (granted.empty()) granted = initializedPermissions_;
    // Done before the transition, so that the state handler already finds the declined permissions
    // up to date.
    updateDeclinedPermissionsForRequestedPermissions(initializedPermissions_, granted);
    transitionAndCallHandlerWithState(
        PZSessionStateOpen, std::nullopt,
        PZAccessTokenData(*accessToken, granted, expiration, loginType, PZUtility::currentDate(), std::nullopt), true);
    return;
  }
  const auto [error, result] = errorOfFailedReply(reply, PZErrorLoginFailedReasonUserCancelledValue);
  // Logged before a retry begins, because this also clears the method name, and the next
  // strategy's method start then sets its own.
  if (authLogger_) authLogger_->logEndAuthMethodWithResult(result, error);
  const OptionalString reason = param(reply.params, "error");
  // A missing reason equals neither word and goes to the failure. The first word leaves Safari as
  // the only route flag, the second leaves none. Both retries stay in CreatedOpening, so the reply
  // to the next attempt is still accepted.
  if (reason == "service_disabled_use_browser") {
    retryableAuthorizeWithPermissions(initializedPermissions_, defaultDefaultAudience_, false, false, true, false,
                                      false, true);
  } else if (reason == "service_disabled") {
    retryableAuthorizeWithPermissions(initializedPermissions_, defaultDefaultAudience_, false, false, false, false,
                                      false, true);
  } else {
    transitionAndCallHandlerWithState(PZSessionStateClosedLoginFailed, error, std::nullopt, false);
  }
}

void PZSession::handleReauthorize(const OptionalString& accessToken, const LoginReply& reply) {
  // A token does not end the reauthorization yet: outside a repair it is first checked against the
  // session's user, and the result comes later.
  if (accessToken) {
    validateReauthorizedAccessToken(*accessToken, PZSessionUtility::expirationDateFromResponseParams(reply.params));
    return;
  }
  const auto [error, result] = errorOfFailedReply(reply, PZErrorReauthorizeFailedReasonUserCancelled);
  // Cleared before the handler runs, so that the handler can ask for another repair.
  isRepairing_ = false;
  if (authLogger_) authLogger_->logEndAuthMethodWithResult(result, error);
  callReauthorizeHandlerAndClearState(error, true);
}

// Decides whether a reauthorization's token may replace the current one. Three requests go out on
// one connection, two for user ids and one for permissions, and the last answer settles the
// matter. The session keeps its old token until completeReauthorizeWithAccessToken runs, so a
// failure here changes nothing about it.
void PZSession::validateReauthorizedAccessToken(const std::string& accessToken, Date expirationDate) {
  // A repair asks for no new permissions, so the session's present ones are recorded with the new
  // token.
  if (isRepairing_) {
    isRepairing_ = false;
    completeReauthorizeWithAccessToken(accessToken, expirationDate, permissions());
    return;
  }
  // What the three requests found; shared by their handlers.
  struct Findings {
    std::vector<std::string> userIDs;
    plat::Value permissionsResponse;
    std::optional<plat::Error> permissionsError;
    int done = 0;
  };
  // Each handler holds a reference, so the findings live until the last answer even though this
  // function has long returned.
  const auto findings = std::make_shared<Findings>();
  const std::weak_ptr<PZSession> weak = weak_from_this();
  const auto finish = [weak, findings, accessToken, expirationDate] {
    // Runs once for each request and acts on the third, so the order of the answers does not
    // matter. The counter is a plain int, so the handlers must not run at the same time on
    // different threads.
    if (++findings->done < 3) return;
    const Ptr self = weak.lock();
    if (!self) return;
    // Both ids must have arrived and be equal: "42" and "42" pass, "42" and "43" do not. A failed
    // request adds no id, which leaves one entry and is also reported as a wrong user. This comes
    // before the permissions error, so it wins when both apply.
    const bool sameUser = findings->userIDs.size() == 2 && findings->userIDs[0] == findings->userIDs[1];
    if (!sameUser) {
      const plat::Error error =
          self->errorLoginFailedWithReason(PZErrorReauthorizeFailedReasonWrongUser, std::nullopt, std::nullopt);
      if (self->authLogger_) self->authLogger_->logEndAuthMethodWithResult(PZSessionAuthLoggerResultError, error);
      self->callReauthorizeHandlerAndClearState(error, false);
      return;
    }
    if (findings->permissionsError) {
      // Without the permissions the new token's grants are unknown: the
      // reauthorization fails and the session keeps what it had.
      const plat::Error error = self->errorLoginFailedWithReason(PZErrorLoginFailedReasonOtherError, std::nullopt,
                                                                 findings->permissionsError);
      if (self->authLogger_) self->authLogger_->logEndAuthMethodWithResult(PZSessionAuthLoggerResultError, error);
      self->callReauthorizeHandlerAndClearState(error, false);
      return;
    }
    Permissions all, granted;
    PZSessionUtility::extractPermissionsFromResponse(findings->permissionsResponse, all, granted);
    self->completeReauthorizeWithAccessToken(accessToken, expirationDate, granted);
  };
  const auto idOf = [](const PZGraphObject::Ptr& result) -> OptionalString {
    if (!result) return std::nullopt;
    const plat::Value id = result->toValue()["id"];
    if (id.isString()) return id.stringValue();
    // Turned into text so that ids can be compared whichever type they came in: the number 42 and
    // the string "42" name the same user.
    if (id.isNumber()) return std::to_string(id.integerValue());
    return std::nullopt;
  };
  const auto userID = [findings, finish, idOf](const PZRequestConnection::Ptr&, const PZGraphObject::Ptr& result,
                                               const std::optional<plat::Error>&) {
    if (const OptionalString id = idOf(result)) findings->userIDs.push_back(*id);
    finish();
  };
  const Ptr self = shared_from_this();
  const auto connection = PZRequestConnection::create();
  // The first "me" goes out with this session, the second with no session and the new token as a
  // parameter. If both give the same id, the new token belongs to the user who is already logged
  // in.
  connection->addRequest(std::make_shared<PZRequest>(self, std::string("me")), userID);
  connection->addRequest(std::make_shared<PZRequest>(nullptr, std::string("me"),
                                                     PZRequest::Parameters{{"access_token", plat::Value(accessToken)}}),
                         userID);
  connection->addRequest(std::make_shared<PZRequest>(self, std::string("me/permissions")),
                         [findings, finish](const PZRequestConnection::Ptr&, const PZGraphObject::Ptr& result,
                                            const std::optional<plat::Error>& error) {
                           // The answer and the error are stored apart; finish looks at the error
                           // first and reads the response only without one.
                           if (result) findings->permissionsResponse = result->toValue();
                           if (error) findings->permissionsError = error;
                           finish();
                         });
  connection->start();
}

void PZSession::completeReauthorizeWithAccessToken(const std::string& accessToken, Date expirationDate,
                                                   const Permissions& permissions) {
  // The order of the steps matters: the success is logged, the declined permissions are updated,
  // the session takes the new token, and the reauthorize handler comes last, so that it finds the
  // session with its new token and permissions.
  if (authLogger_) authLogger_->logEndAuthMethodWithResult(PZSessionAuthLoggerResultSuccess, std::nullopt);
  updateDeclinedPermissionsForRequestedPermissions(requestedReauthPermissions_, permissions);
  // Read once, so that both dates in the token data are equal.
  const Date now = PZUtility::currentDate();
  transitionAndCallHandlerWithState(
      PZSessionStateOpenTokenExtended, std::nullopt,
      PZAccessTokenData(accessToken, permissions, expirationDate, PZSessionLoginTypeNone, now, now), true);
  callReauthorizeHandlerAndClearState(std::nullopt, false);
}

void PZSession::handleDidBecomeActive() {
  authorizeRequestWasImplicitlyCancelled();
  if (const std::shared_ptr<PZAppBridge> bridge = PZAppBridge::sharedInstance()) bridge->handleDidBecomeActive();
}

// Treats a return to the app without a reply as giving up. A reply that was handled has already
// cleared the pending type, so nothing happens then. Sessions that have not started or have ended
// are left alone, as are logins in the inline dialog.
void PZSession::authorizeRequestWasImplicitlyCancelled() {
  if (state_ == PZSessionStateCreated || (state_ & PZSessionStateTerminalBit) != 0) return;
  if (loginTypeOfPendingOpenUrlCallback_ == PZSessionLoginTypeNone ||
      loginTypeOfPendingOpenUrlCallback_ == PZSessionLoginTypeLoginDialog) {
    return;
  }
  // A session still opening has nothing to fall back on and is closed. An open one stays open, and
  // just its reauthorization ends, as cancelled by the user.
  if (state_ == PZSessionStateCreatedOpening) {
    close();
  } else {
    callReauthorizeHandlerAndClearState(
        errorLoginFailedWithReason(PZErrorReauthorizeFailedReasonUserCancelled, std::nullopt, std::nullopt), true);
  }
  // Cleared so that the next time the app becomes active does not count as a second cancellation.
  loginTypeOfPendingOpenUrlCallback_ = PZSessionLoginTypeNone;
}

plat::Error PZSession::sdkSurfacedErrorForNativeLoginError(const plat::Error& error) {
  // A native platform error gets ".login" added to its domain and keeps its code and user info.
  // Errors of other domains pass unchanged.
  if (error.domain() != PZNativePlatformErrorDomain) return error;
  return plat::Error(std::string(PZNativePlatformErrorDomain) + ".login", error.code(), error.userInfo());
}

// Turns the end of a native app call into the same LoginReply that a URL gives, then passes it to
// handleAuthorizationCallbacks. The results dictionary fills the parameters and permissions, and
// an error of the call travels along as the inner error.
void PZSession::handleDidCompleteNativeLoginForAppCall(const std::shared_ptr<PZAppCall>& appCall) {
  if (!appCall) return;
  const std::optional<plat::Error> callError = appCall->error();
  // A cancelled call is treated like an app switch without a reply. That path acts only on a
  // pending login type, so the type must not be cleared before this point.
  if (callError && callError->code() == kAppCallCancelledCode) {
    authorizeRequestWasImplicitlyCancelled();
    return;
  }
  LoginReply reply;
  if (const std::shared_ptr<PZDialogsData> data = appCall->dialogData()) {
    if (const std::optional<plat::Value> results = data->results(); results && results->isDictionary()) {
      for (const auto& [key, value] : results->dictionaryValue()) {
        // The strings of a "permissions" array become the reply's permission list, and its other
        // elements are dropped. For the remaining entries only strings and numbers are copied,
        // because the reply's parameters hold text: a number 3600 becomes "3600".
        if (key == "permissions" && value.isArray()) {
          Permissions list;
          for (const plat::Value& p : value.arrayValue()) {
            if (p.isString()) list.push_back(p.stringValue());
          }
          reply.permissions = std::move(list);
        } else if (value.isString()) {
          reply.params[key] = value.stringValue();
        } else if (value.isNumber()) {
          reply.params[key] = std::to_string(value.integerValue());
        }
      }
    }
  }
  if (callError) reply.innerError = sdkSurfacedErrorForNativeLoginError(*callError);
  PZAppEvents::logImplicitEvent(
      "pz_dialogs_native_login_dialog_end", std::nullopt,
      plat::Value(plat::Value::Dictionary{
          {"pz_native_login_dialog_end_time",
           plat::Value(static_cast<double>(std::llround(static_cast<double>(PZUtility::currentTimeInMilliseconds()))))},
          {"action_id", plat::Value(appCall->ID())},
          {"app_id", plat::Value(PZSettings::defaultAppID().value_or(""))},
      }),
      nullptr);
  // Taken and cleared first for the same reason as in handleOpenURL: the reply may start a retry
  // that sets a new pending type.
  const PZSessionLoginType loginType = loginTypeOfPendingOpenUrlCallback_;
  loginTypeOfPendingOpenUrlCallback_ = PZSessionLoginTypeNone;
  handleAuthorizationCallbacks(param(reply.params, "access_token"), reply, loginType);
}
