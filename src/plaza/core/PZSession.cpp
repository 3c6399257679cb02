/*
 * Runs the life of a login session: it loads a cached token, moves through a fixed table of
 * states, tells observers and handlers, and keeps the process's one active session. State changes
 * go through transitionToState, which swaps token and state together between the willChange and
 * didChange calls. transitionAndCallHandlerWithState adds the end of the login log and the
 * caller's handlers on top. The active session sits behind a mutex that guards only the pointer,
 * and that mutex must not be held while a session is closed.
 */
#include "plaza/core/PZSession.h"

#include <algorithm>
#include <mutex>

#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "plaza/core/PZConstants.h"
#include "plaza/core/PZDataDiskCache.h"
#include "plaza/core/PZErrorUtility.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZSessionAppEventsState.h"
#include "plaza/core/PZSessionAuthLogger.h"
#include "plaza/core/PZSessionTokenCachingStrategy.h"
#include "plaza/core/PZSessionUtility.h"
#include "plaza/core/PZSystemAccountStoreAdapter.h"
#include "plaza/core/PZSettings.h"
#include "plaza/core/PZUtility.h"

namespace {

constexpr const char* kNoAppIDReason =
    "PZSession: No AppID provided; either pass an AppID to init, or add a string valued key with the appropriate id "
    "named PlazaAppID to the bundle *.plist";
// Raised by transitionToState when an observer asks for another transition from within
// sessionWillChange.
constexpr const char* kChangeInFlightReason =
    "PZSession: An attempt to change an PZSession object was made while a change was in flight; this is most likely "
    "due to a KVO observer calling a method on PZSession while handling a NSKeyValueObservingOptionPrior notification";

// The lock covers reading and replacing the pointer. Callers copy the shared pointer out and use
// the session after the lock is released.
struct ActiveSession {
  std::mutex mutex;
  PZSession::Ptr session;
};
ActiveSession& active() {
  // A function-local static is initialised once even when threads race for it, and leaving it
  // undeleted keeps it usable while other statics are destroyed at exit.
  static auto* const state = new ActiveSession();  // lives until the process ends
  return *state;
}

// Whether the table lets the session move from one state to the other.
bool isAllowed(PZSessionState from, PZSessionState to) {
  // Read by target state. The closed states appear nowhere as a source, so nothing leaves them.
  // Open to Open is refused, while OpenTokenExtended to itself is allowed, so a token can be
  // extended again and again.
  switch (to) {
    case PZSessionStateCreatedTokenLoaded:
    case PZSessionStateCreatedOpening:
      return from == PZSessionStateCreated;
    case PZSessionStateClosedLoginFailed:
      return from == PZSessionStateCreated || from == PZSessionStateCreatedTokenLoaded ||
             from == PZSessionStateCreatedOpening;
    case PZSessionStateClosed:
      return from == PZSessionStateOpen || from == PZSessionStateOpenTokenExtended;
    case PZSessionStateOpen:
      return from == PZSessionStateCreatedTokenLoaded || from == PZSessionStateCreatedOpening;
    case PZSessionStateOpenTokenExtended:
      return from == PZSessionStateOpen || from == PZSessionStateOpenTokenExtended;
    default:
      return false;
  }
}

bool hasOpenFlag(int32_t state) { return (state & PZSessionStateOpenBit) != 0; }

std::string describe(const std::optional<plat::Value::Date>& date) {
  return date ? plat::dateDescription(*date) : std::string("(null)");
}

}  // namespace

PZSession::Ptr PZSession::create(OptionalString appID, std::optional<Permissions> permissions,
                                 PZSessionDefaultAudience defaultAudience, OptionalString urlSchemeSuffix,
                                 std::shared_ptr<PZSessionTokenCachingStrategy> tokenCachingStrategy) {
  // Missing arguments fall back to the settings. Only a missing app ID is an error; the URL scheme
  // suffix may stay null.
  if (!appID) appID = PZSettings::defaultAppID();
  if (!urlSchemeSuffix) urlSchemeSuffix = PZSettings::defaultUrlSchemeSuffix();
  if (!tokenCachingStrategy) tokenCachingStrategy = PZSessionTokenCachingStrategy::defaultInstance();
  if (!appID) throw plat::Exception(PZInvalidOperationException, kNoAppIDReason);

  Ptr session(new PZSession());
  session->initialize(std::move(*appID), permissions.value_or(Permissions{}), defaultAudience,
                      std::move(urlSchemeSuffix), std::move(tokenCachingStrategy));
  return session;
}

void PZSession::initialize(std::string appID, Permissions permissions, PZSessionDefaultAudience defaultAudience,
                           OptionalString urlSchemeSuffix,
                           std::shared_ptr<PZSessionTokenCachingStrategy> tokenCachingStrategy) {
  appID_ = std::move(appID);
  initializedPermissions_ = std::move(permissions);
  urlSchemeSuffix_ = std::move(urlSchemeSuffix);
  tokenCachingStrategy_ = std::move(tokenCachingStrategy);
  defaultDefaultAudience_ = defaultAudience;
  appEventsState_ = std::make_shared<PZSessionAppEventsState>();
  // Distant past stands for no attempt yet, so a first refresh is not taken for a recent one.
  attemptedRefreshDate_ = PZUtility::distantPast();
  attemptedPermissionsRefreshDate_ = PZUtility::distantPast();
  // Must be set before the cached token is tried, since initializeFromCachedToken gives up in any
  // other state.
  state_ = PZSessionStateCreated;
  // The creating thread becomes the session's own, and its run loop is where the retry manager
  // posts a repair.
  affinitizedThread_ = std::this_thread::get_id();
  affinitizedRunLoop_ = &plat::RunLoop::current();
  PZLogger::registerCurrentTime(PZLoggingBehaviorPerformanceCharacteristics, this);

  // A cached token that is expired or lacks a permission asked for is
  // removed; one that cannot be read at all is left where it is.
  if (const auto cached = tokenCachingStrategy_->fetchPZAccessTokenData()) {
    if (!initializeFromCachedToken(*cached, initializedPermissions_)) tokenCachingStrategy_->clearToken();
  }
  PZSettings::autoPublishInstall(appID_);
}

PZSession::~PZSession() = default;

// Takes a token only when it covers the permissions asked for and is still valid. A token without
// an expiration date is refused, and so is one that expires exactly now. On success the session is
// loaded but not yet open, and false for shouldCache keeps the token from being written to the
// cache it came from.
bool PZSession::initializeFromCachedToken(const PZAccessTokenData& token, const Permissions& permissions) {
  if (state_ != PZSessionStateCreated) return false;
  if (!PZSessionUtility::areRequiredPermissions(permissions, token.permissions())) return false;
  if (!token.expirationDate() || *token.expirationDate() <= PZUtility::currentDate()) return false;
  return transitionToState(PZSessionStateCreatedTokenLoaded, token, false);
}

PZSession::OptionalString PZSession::accessToken() const {
  return accessTokenData_ ? OptionalString(accessTokenData_->accessToken()) : std::nullopt;
}

std::optional<PZSession::Date> PZSession::expirationDate() const {
  return accessTokenData_ ? accessTokenData_->expirationDate() : std::nullopt;
}

std::optional<PZSession::Date> PZSession::refreshDate() const {
  return accessTokenData_ ? accessTokenData_->refreshDate() : std::nullopt;
}

PZSession::Permissions PZSession::permissions() const {
  // A token that lists no permissions gives an empty list here, not the ones the session was
  // created with.
  if (accessTokenData_) return accessTokenData_->permissions().value_or(Permissions{});
  return initializedPermissions_;
}

PZSessionLoginType PZSession::loginType() const {
  return accessTokenData_ ? accessTokenData_->loginType() : PZSessionLoginTypeNone;
}

bool PZSession::hasGranted(std::string_view permission) const {
  // Looks only at the token, so a permission merely asked for at creation counts as not granted
  // until a token carries it.
  if (!accessTokenData_ || !accessTokenData_->permissions()) return false;
  const Permissions& granted = *accessTokenData_->permissions();
  return std::find(granted.begin(), granted.end(), permission) != granted.end();
}

std::string PZSession::appBaseUrl() const { return PZUtility::stringAppBaseUrlFromAppId(appID_, urlSchemeSuffix_); }

std::string PZSession::urlSchemeSuffix() {
  checkThreadAffinity();
  return urlSchemeSuffix_.value_or("");
}

// A null suffix is stored as an empty string, so after this call the default suffix is not looked
// up again.
void PZSession::setUrlSchemeSuffix(OptionalString suffix) { urlSchemeSuffix_ = suffix.value_or(""); }

void PZSession::addObserver(PZSessionObserver* observer) {
  // Null and repeated observers are ignored, so each is told once per change. The pointers are not
  // owned: an observer must remove itself before it is destroyed.
  if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void PZSession::removeObserver(PZSessionObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void PZSession::willChange(std::string_view key) {
  // A copy: an observer may remove itself while it is told.
  const auto observers = observers_;
  for (PZSessionObserver* observer : observers) observer->sessionWillChange(*this, key);
}

void PZSession::didChange(std::string_view key) {
  // The copy is taken once per round, so an observer removed by another during the round is still
  // told and must stay alive until it ends.
  const auto observers = observers_;
  for (PZSessionObserver* observer : observers) observer->sessionDidChange(*this, key);
}

// Makes one transition, or returns false with nothing changed when the table forbids it. The order
// is fixed: log, willChange with the old values in place, token and state swapped, cache,
// didChange with the new values, then the notification for the active session. An exception from
// an observer passes through to the caller.
bool PZSession::transitionToState(PZSessionState state, const std::optional<PZAccessTokenData>& tokenData,
                                  bool shouldCache) {
  const PZSessionState oldState = state_;
  if (!isAllowed(oldState, state)) {
    if (PZLogger::isBehaviorEnabled(PZLoggingBehaviorSessionStateTransitions)) {
      PZLogger::singleShotLogEntryFormatString(PZLoggingBehaviorSessionStateTransitions,
                                               "PZSession **INVALID** transition from %s to %s",
                                               PZSessionUtility::sessionStateDescription(oldState).c_str(),
                                               PZSessionUtility::sessionStateDescription(state).c_str());
    }
    return false;
  }
  // Checked after the table, so a forbidden move returns false even during a transition; only an
  // allowed one raises.
  if (isInStateTransition_) throw plat::Exception(PZInvalidOperationException, kChangeInFlightReason);

  const std::string line = plat::format("PZSession transition from %s to %s ",
                                        PZSessionUtility::sessionStateDescription(oldState).c_str(),
                                        PZSessionUtility::sessionStateDescription(state).c_str());
  PZLogger::singleShotLogEntry(PZLoggingBehaviorSessionStateTransitions, line);
  PZLogger::singleShotLogEntryTimestampTag(PZLoggingBehaviorPerformanceCharacteristics, this, "%s", line.c_str());
  PZLogger::registerCurrentTime(PZLoggingBehaviorPerformanceCharacteristics, this);

  const bool openFlagChanges = hasOpenFlag(oldState) != hasOpenFlag(state);
  // A token without an expiration date counts as no token given.
  const bool tokenGiven = tokenData && tokenData->expirationDate().has_value();
  // Leaving an open state without a new token also changes the token: stored stays empty below,
  // which drops the one held.
  const bool changesToken = tokenGiven || (hasOpenFlag(oldState) && !hasOpenFlag(state));

  // An observer that raises leaves the session able to move again.
  struct InTransition {
    // Holds a reference to the session's own flag, so unwinding from a willChange observer resets
    // it.
    bool& flag;
    explicit InTransition(bool& f) : flag(f) { flag = true; }
    ~InTransition() { flag = false; }
  } inTransition(isInStateTransition_);

  willChange("state");
  if (openFlagChanges) willChange("isOpen");
  if (changesToken) {
    willChange("accessToken");
    willChange("accessTokenData");
    willChange("expirationDate");
    std::optional<PZAccessTokenData> stored;
    if (tokenGiven) {
      const int32_t withoutOpenFlag = state & ~PZSessionStateOpenBit;
      // The current token's login type is kept by default, so a token that arrives without one
      // does not erase it. The incoming type is used only when the new state, its open bit masked
      // off, equals CreatedTokenLoaded.
      PZSessionLoginType loginType = accessTokenData_ ? accessTokenData_->loginType() : PZSessionLoginTypeNone;
      if (withoutOpenFlag == PZSessionStateCreatedTokenLoaded && tokenData->loginType() != PZSessionLoginTypeNone) {
        loginType = tokenData->loginType();
      }
      // A new token object is built because the login type and the permissions refresh date may
      // differ from those given. When the session opens, that date is reset to distant past, so
      // the permissions count as not refreshed yet; otherwise the given date is kept.
      stored = PZAccessTokenData::createTokenFromString(
          tokenData->accessToken(), tokenData->permissions(), tokenData->expirationDate(), loginType,
          tokenData->refreshDate(),
          openFlagChanges ? std::optional<Date>(PZUtility::distantPast()) : tokenData->permissionsRefreshDate());
    }
    accessTokenData_ = std::move(stored);
    state_ = state;
    // Lowered before the didChange calls, so an observer may start the next transition from there.
    // The guard's later reset then has nothing left to do.
    isInStateTransition_ = false;
    // Without shouldCache the stored token is untouched even when the session drops its own, which
    // is how close leaves a token for a later session to load.
    if (shouldCache) {
      if (accessTokenData_) {
        tokenCachingStrategy_->cachePZAccessTokenData(*accessTokenData_);
      } else {
        tokenCachingStrategy_->clearToken();
      }
    }
    didChange("expirationDate");
    didChange("accessToken");
    didChange("accessTokenData");
  } else {
    state_ = state;
    // Same point as in the token branch: the state is in place and observers may move the session
    // again.
    isInStateTransition_ = false;
  }

  if (!openFlagChanges) {
    didChange("state");
  } else {
    didChange("isOpen");
    didChange("state");
    // Only the active session is announced. The local pointer keeps it alive while receivers run,
    // and isOpen is read afresh, so an observer's further transition above is reflected in the
    // name chosen.
    if (const Ptr current = activeSessionIfExists(); current.get() == this) {
      post(isOpen() ? PZSessionDidBecomeOpenActiveSessionNotification
                    : PZSessionDidBecomeClosedActiveSessionNotification,
           current, plat::Value());
    }
  }
  return true;
}

// Performs a transition, ends a running login log, then informs the callers: first a waiting
// reauthorize handler when the session has ended, then the state handler. When the table refuses
// the move, the state handler is still called, with the unchanged state and no error.
void PZSession::transitionAndCallHandlerWithState(PZSessionState state, const std::optional<plat::Error>& error,
                                                  const std::optional<PZAccessTokenData>& tokenData,
                                                  bool shouldCache) {
  const bool happened = transitionToState(state, tokenData, shouldCache);
  if (authLogger_) {
    std::string result;
    if (error) {
      result = error->userInfo()[PZErrorLoginFailedReason].stringValue() == PZErrorLoginFailedReasonUserCancelledValue
                   ? PZSessionAuthLoggerResultCancelled
                   : PZSessionAuthLoggerResultError;
    } else {
      // Without an error, a failed login counts as cancelled. close on a session that is still
      // opening takes this path.
      result = state == PZSessionStateClosedLoginFailed ? PZSessionAuthLoggerResultCancelled
                                                        : PZSessionAuthLoggerResultSuccess;
    }
    // Moved out first, so neither a nested call nor callReauthorizeHandlerAndClearState below can
    // log the same end twice.
    const std::shared_ptr<PZSessionAuthLogger> logger = std::move(authLogger_);
    authLogger_ = nullptr;
    logger->logEndAuthWithResult(result, error);
  }
  // Copied before the member is cleared, so the handler still hears the final state but is
  // released afterwards and not kept by a finished session.
  const StateHandler handler = loginHandler_;
  if (happened && (state_ & PZSessionStateTerminalBit) != 0) {
    loginHandler_ = nullptr;
    // A permission request still waiting cannot finish on a closed session, so it is answered with
    // the session-closed reason. Declined permissions stay as they are, since the user refused
    // nothing.
    callReauthorizeHandlerAndClearState(
        errorLoginFailedWithReason(PZErrorReauthorizeFailedReasonSessionClosed, std::nullopt, std::nullopt), false);
  }
  if (handler) handler(*this, state_, happened ? error : std::nullopt);
}

// Ends a permission request or a repair: updates the declined list if asked, closes the log, then
// calls the handler at most once.
void PZSession::callReauthorizeHandlerAndClearState(const std::optional<plat::Error>& error,
                                                    bool updateDeclinedPermissions) {
  if (updateDeclinedPermissions) {
    updateDeclinedPermissionsForRequestedPermissions(
        requestedReauthPermissions_,
        accessTokenData_ ? accessTokenData_->permissions().value_or(Permissions{}) : Permissions{});
  }
  if (authLogger_) {
    std::string result = PZSessionAuthLoggerResultSuccess;
    if (error) {
      result = error->userInfo()[PZErrorLoginFailedReason].stringValue() == PZErrorReauthorizeFailedReasonUserCancelled
                   ? PZSessionAuthLoggerResultCancelled
                   : PZSessionAuthLoggerResultError;
    }
    const std::shared_ptr<PZSessionAuthLogger> logger = std::move(authLogger_);
    authLogger_ = nullptr;
    logger->logEndAuthWithResult(result, error);
  }
  const ReauthorizeHandler handler = std::move(reauthorizeHandler_);
  // Emptied before the call, so a handler that starts a new request from inside can store its own
  // without it being wiped here.
  reauthorizeHandler_ = nullptr;
  if (handler) handler(*this, error);
  // Lowered only after the handler returns, so code the handler calls still sees a repair under
  // way.
  isRepairing_ = false;
}

// Brings the declined list up to date in two passes. With "email" declined earlier, a request for
// "email" and "user_likes" that grants only "email" removes "email" and adds "user_likes". Older
// entries not granted this time stay.
void PZSession::updateDeclinedPermissionsForRequestedPermissions(const Permissions& requested,
                                                                 const Permissions& granted) {
  const auto isGranted = [&](const std::string& p) { return std::find(granted.begin(), granted.end(), p) != granted.end(); };
  declinedPermissions_.erase(std::remove_if(declinedPermissions_.begin(), declinedPermissions_.end(), isGranted),
                             declinedPermissions_.end());
  for (const std::string& permission : requested) {
    // The two basic permissions are never recorded as declined, even when they are missing from
    // the grant.
    if (isGranted(permission) || permission == "basic_info" || permission == "public_profile") continue;
    if (std::find(declinedPermissions_.begin(), declinedPermissions_.end(), permission) != declinedPermissions_.end()) {
      continue;
    }
    declinedPermissions_.push_back(permission);
  }
}

void PZSession::close() {
  checkThreadAffinity();
  // A session still opening ends as a failed login, because the table reaches Closed only from the
  // open states. The cached token is kept; closeAndClearTokenInformation is the call that removes
  // it.
  transitionAndCallHandlerWithState(
      state_ == PZSessionStateCreatedOpening ? PZSessionStateClosedLoginFailed : PZSessionStateClosed, std::nullopt,
      std::nullopt, false);
}

// Cached data and the stored token go first, whatever the state, so calling this on a session
// already closed still clears them. The state handler is called only when the session had not
// ended before.
void PZSession::closeAndClearTokenInformation(const std::optional<plat::Error>& error) {
  checkThreadAffinity();
  PZDataDiskCache::sharedCache().removeDataForSession(this);
  tokenCachingStrategy_->clearToken();
  if ((state_ & PZSessionStateTerminalBit) == 0) {
    transitionAndCallHandlerWithState(PZSessionStateClosed, error, std::nullopt, false);
  }
}

void PZSession::setStateChangeHandler(StateHandler handler) {
  // An empty handler is ignored, so this cannot be used to remove one.
  if (!handler) return;
  if (loginHandler_) {
    PZLogger::singleShotLogEntry(PZLoggingBehaviorDeveloperErrors,
                                 "An existing state change handler was assigned to the session and will be overwritten.");
  }
  loginHandler_ = std::move(handler);
}

void PZSession::renewSystemCredentials(std::function<void(int, const std::optional<plat::Error>&)> handler) {
  PZSystemAccountStoreAdapter::sharedInstance()->renewSystemAuthorization(std::move(handler));
}

// Parts that are absent leave their keys out of the dictionary, while the session's description
// and login type are added in each case, as they stand at the time of the error.
plat::Error PZSession::errorLoginFailedWithReason(const OptionalString& reason, const OptionalString& errorCode,
                                                  const std::optional<plat::Error>& innerError,
                                                  const OptionalString& localizedDescription) const {
  plat::Value::Dictionary info;
  if (reason) info[PZErrorLoginFailedReason] = plat::Value(*reason);
  if (errorCode) info[PZErrorLoginFailedOriginalErrorCode] = plat::Value(*errorCode);
  if (innerError) info[PZErrorInnerErrorKey] = innerError->toValue();
  if (localizedDescription) info[plat::kErrorDescriptionKey] = plat::Value(*localizedDescription);
  info[PZErrorSessionKey] = plat::Value(description());
  info[PZErrorSessionLoginTypeKey] = plat::Value(static_cast<int64_t>(loginType()));
  return plat::Error(PZSDKDomain, PZErrorLoginFailedCode, plat::Value(std::move(info)));
}

// Adopts the calling thread and its run loop when none is set; an existing binding is left alone.
void PZSession::checkThreadAffinity() {
  if (!affinitizedThread_) {
    affinitizedThread_ = std::this_thread::get_id();
    affinitizedRunLoop_ = &plat::RunLoop::current();
  }
}

std::string PZSession::description() const {
  std::string permissionList = "(";
  for (const std::string& permission : permissions()) {
    // The opening bracket already counts as one character, so the separator starts with the second
    // permission: "(", "(email", "(email, user_likes".
    if (permissionList.size() > 1) permissionList += ", ";
    permissionList += permission;
  }
  permissionList += ")";
  return plat::format(
      "<PZSession: %p, state: %s, loginHandler: %p, appID: %s, urlSchemeSuffix: %s, tokenCachingStrategy:%s, "
      "expirationDate: %s, refreshDate: %s, attemptedRefreshDate: %s, permissions:%s>",
      static_cast<const void*>(this), PZSessionUtility::sessionStateDescription(state_).c_str(),
      loginHandler_ ? static_cast<const void*>(&loginHandler_) : nullptr, appID_.c_str(),
      urlSchemeSuffix_.value_or("").c_str(),
      tokenCachingStrategy_ ? tokenCachingStrategy_->description().c_str() : "(null)",
      describe(expirationDate()).c_str(), describe(refreshDate()).c_str(),
      plat::dateDescription(attemptedRefreshDate_).c_str(), permissionList.c_str());
}

// The raw pointer in object identifies the session to receivers, while objects is given the owning
// pointer.
void PZSession::post(const char* name, const Ptr& session, const plat::Value& userInfo) {
  plat::Notification notification;
  notification.name = name;
  notification.object = session.get();
  notification.userInfo = userInfo;
  notification.objects = session;
  plat::NotificationCenter::defaultCenter().post(notification);
}

PZSession::Ptr PZSession::activeSession() {
  if (Ptr session = activeSessionIfExists()) return session;
  // Created with default arguments, so this raises as create does when no default app ID is set.
  return setActiveSession(create());
}

PZSession::Ptr PZSession::activeSessionIfExists() {
  std::lock_guard lock(active().mutex);
  return active().session;
}

PZSession::Ptr PZSession::activeSessionIfOpen() {
  Ptr session = activeSessionIfExists();
  return session && session->isOpen() ? session : nullptr;
}

// Replaces the active session and closes the old one; a null session just clears the slot. Setting
// the session that is already active returns early, with no close and no notifications. Receivers
// hear of the old session being unset first, then of the new one being set, then of it being open.
PZSession::Ptr PZSession::setActiveSession(Ptr session, plat::Value userInfo) {
  Ptr old;
  {
    std::lock_guard lock(active().mutex);
    if (active().session == session) return session;
    old = active().session;
  }
  // Restricted treatment closes the active session when it is open.
  PZSettings::setActiveSessionCloser([] {
    // Looks the session up when it is called and captures none, so it acts on whichever session is
    // active at that time.
    if (const Ptr open = activeSessionIfOpen()) open->close();
  });
  // Closed outside the lock, since closing an open session reads the active session again and
  // std::mutex cannot be locked twice by one thread. The old session is still in the slot here, so
  // its closed notification is sent.
  if (old) old->close();
  {
    std::lock_guard lock(active().mutex);
    active().session = session;
  }
  if (old) post(PZSessionDidUnsetActiveSessionNotification, old, plat::Value());
  if (session) {
    post(PZSessionDidSetActiveSessionNotification, session, userInfo);
    // A session opened before it became active announced nothing at the time, so its open
    // notification is sent now.
    if (session->isOpen()) post(PZSessionDidBecomeOpenActiveSessionNotification, session, userInfo);
  }
  return session;
}

void PZSession::resetActiveSessionForTesting() {
  std::lock_guard lock(active().mutex);
  // Only the pointer is dropped: the session is not closed and no notification is sent.
  active().session = nullptr;
}

// The defaults live in PZSettings and are read when a session is created, so a change does not
// reach sessions that already exist.
void PZSession::setDefaultAppID(OptionalString appID) { PZSettings::setDefaultAppID(std::move(appID)); }
PZSession::OptionalString PZSession::defaultAppID() { return PZSettings::defaultAppID(); }
void PZSession::setDefaultUrlSchemeSuffix(OptionalString suffix) {
  PZSettings::setDefaultUrlSchemeSuffix(std::move(suffix));
}
PZSession::OptionalString PZSession::defaultUrlSchemeSuffix() { return PZSettings::defaultUrlSchemeSuffix(); }
