#pragma once
// PZSession: the client's login session: its application id, the
// permissions asked for, the current token and a state that moves only as
// the transition table allows (a closed session is never reopened). Every
// change is told to the observers (will and did, key by key), to the state
// handler of the last open, and, for the process-wide active session,
// through the notifications below. A cached token is loaded at creation
// when it is valid and holds every permission asked for.
//
// Threads: a session belongs to the thread that made it; it takes no lock
// (but for a repair's check, which may come from another thread), and
// every transition, notification and handler call happens on the
// calling thread. A change started while another is being applied (an
// observer reacting to a will-change announcement) raises
// PZInvalidOperationException.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/Error.h"
#include "foundation/Value.h"
#include "plaza/core/PZAccessTokenData.h"
#include "plaza/core/PZDialogServices.h"
#include "plaza/core/PZSessionLoginStrategy.h"
#include "plaza/core/PZSessionTypes.h"

class PZSession;
class PZSessionAuthLogger;
class PZSessionAppEventsState;
namespace plat {
class RunLoop;
}
class PZSessionTokenCachingStrategy;

// What the client raises on misuse (the name of the plat::Exception).
inline constexpr const char* PZInvalidOperationException = "invalid.plaza.sdk:InvalidOperationException";

inline constexpr const char* PZSessionDidSetActiveSessionNotification =
    "invalid.plaza.sdk:PZSessionDidSetActiveSessionNotification";
inline constexpr const char* PZSessionDidUnsetActiveSessionNotification =
    "invalid.plaza.sdk:PZSessionDidUnsetActiveSessionNotification";
inline constexpr const char* PZSessionDidBecomeOpenActiveSessionNotification =
    "invalid.plaza.sdk:PZSessionDidBecomeOpenActiveSessionNotification";
inline constexpr const char* PZSessionDidBecomeClosedActiveSessionNotification =
    "invalid.plaza.sdk:PZSessionDidBecomeClosedActiveSessionNotification";
inline constexpr const char* PZSessionDidSetActiveSessionNotificationUserInfoIsOpening =
    "invalid.plaza.sdk:PZSessionDidSetActiveSessionNotificationUserInfoIsOpening";

// The login-failure error's user-info keys.
inline constexpr const char* PZErrorLoginFailedReason = "invalid.plaza.sdk:ErrorLoginFailedReason";
inline constexpr const char* PZErrorLoginFailedOriginalErrorCode = "invalid.plaza.sdk:ErrorLoginFailedOriginalErrorCode";
inline constexpr const char* PZErrorInnerErrorKey = "invalid.plaza.sdk:ErrorInnerErrorKey";
// The session as its description (user info holds values only).
inline constexpr const char* PZErrorSessionKey = "invalid.plaza.sdk:ErrorSessionKey";
inline constexpr const char* PZErrorReauthorizeFailedReasonSessionClosed =
    "invalid.plaza.sdk:ErrorReauthorizeFailedReasonSessionClosed";
inline constexpr const char* PZErrorReauthorizeFailedReasonUserCancelled =
    "invalid.plaza.sdk:ErrorReauthorizeFailedReasonUserCancelled";
inline constexpr const char* PZErrorReauthorizeFailedReasonWrongUser =
    "invalid.plaza.sdk:ErrorReauthorizeFailedReasonWrongUser";
// The other login-failure reasons (the cancelled and system-account ones
// are in PZErrorUtility.h).
inline constexpr const char* PZErrorLoginFailedReasonOtherError = "invalid.plaza.sdk:UserLoginOtherError";
inline constexpr const char* PZErrorLoginFailedReasonNotCancelled = "invalid.plaza.sdk:ErrorLoginNotCancelled";
// A repair is already under way (code of the SDK domain).
inline constexpr int PZErrorSessionReconnectInProgress = 14;
// The vendor app's bundle identifier (the source application of its
// replies) and the error domain of its native login.
inline constexpr const char* PZPlazaAppBundleIdentifier = "invalid.plaza.Plaza";
inline constexpr const char* PZNativePlatformErrorDomain = "invalid.plaza.native";
// A login failed (the login-failure error's code).
inline constexpr int PZErrorLoginFailedCode = 2;

// Hears a session's properties change: "state", "isOpen", "accessToken",
// "accessTokenData", "expirationDate".
class PZSessionObserver {
 public:
  virtual ~PZSessionObserver() = default;
  virtual void sessionWillChange(PZSession& /*session*/, std::string_view /*key*/) {}
  virtual void sessionDidChange(PZSession& /*session*/, std::string_view /*key*/) {}
};

class PZSession : public std::enable_shared_from_this<PZSession>,
                  public PZSessionLoginTarget,
                  public PZLoginDialogDelegate {
 public:
  using Ptr = std::shared_ptr<PZSession>;
  using Date = plat::Value::Date;
  using OptionalString = std::optional<std::string>;
  using Permissions = std::vector<std::string>;
  using StateHandler = std::function<void(PZSession&, PZSessionState, const std::optional<plat::Error>&)>;
  using ReauthorizeHandler = std::function<void(PZSession&, const std::optional<plat::Error>&)>;

  // The settings' application id and suffix stand in for those not given,
  // the default token cache for a missing one. Raises
  // PZInvalidOperationException when no application id is found.
  static Ptr create(OptionalString appID = std::nullopt, std::optional<Permissions> permissions = std::nullopt,
                    PZSessionDefaultAudience defaultAudience = PZSessionDefaultAudienceNone,
                    OptionalString urlSchemeSuffix = std::nullopt,
                    std::shared_ptr<PZSessionTokenCachingStrategy> tokenCachingStrategy = nullptr);
  static Ptr createWithPermissions(std::optional<Permissions> permissions) {
    return create(std::nullopt, std::move(permissions));
  }
  ~PZSession() override;
  PZSession(const PZSession&) = delete;
  PZSession& operator=(const PZSession&) = delete;

  // The active session, made with create() when there is none.
  static Ptr activeSession();
  static Ptr activeSessionIfExists();
  static Ptr activeSessionIfOpen();
  // Closes the one it replaces; posts did-unset (old) before did-set (new)
  // and did-become-open when the new one is open. Nothing for the same one.
  static Ptr setActiveSession(Ptr session, plat::Value userInfo = plat::Value());
  static void setDefaultAppID(OptionalString appID);
  static OptionalString defaultAppID();
  static void setDefaultUrlSchemeSuffix(OptionalString suffix);
  static OptionalString defaultUrlSchemeSuffix();
  // Renews the system account's credentials through the shared adapter;
  // the handler (renew result, error) runs on the main queue.
  static void renewSystemCredentials(std::function<void(int renewResult, const std::optional<plat::Error>& error)> handler);
  // Tests: forgets the active session without closing it or posting.
  static void resetActiveSessionForTesting();

  // Opening. Raises PZInvalidOperationException for a session that is
  // neither new nor holding a loaded token, and for a bad permission
  // request; an unknown behaviour is only logged. The handler hears this
  // open's outcome and the session's later moves.
  void openWithCompletionHandler(StateHandler handler);
  void openWithBehavior(PZSessionLoginBehavior behavior, StateHandler handler);
  // Whether the session is open afterwards; no token data: false.
  bool openFromAccessTokenData(const std::optional<PZAccessTokenData>& tokenData, StateHandler handler,
                               bool raiseExceptionIfInvalidState = true);
  // A new session made the active one and opened; whether it is open when
  // the call returns. Without login UI and without a usable cached token:
  // false, and the active session stays.
  static bool openActiveSessionWithAllowLoginUI(bool allowLoginUI);
  static bool openActiveSessionWithReadPermissions(const Permissions& permissions, bool allowLoginUI,
                                                   StateHandler handler);
  static bool openActiveSessionWithPublishPermissions(const Permissions& permissions,
                                                      PZSessionDefaultAudience defaultAudience, bool allowLoginUI,
                                                      StateHandler handler);
  static bool openActiveSessionWithPermissions(const std::optional<Permissions>& permissions, bool allowLoginUI,
                                               bool allowSystemAccount, bool isRead,
                                               PZSessionDefaultAudience defaultAudience, StateHandler handler);
  static bool openActiveSessionWithPermissions(const std::optional<Permissions>& permissions, bool allowLoginUI,
                                               PZSessionLoginBehavior behavior, bool isRead,
                                               PZSessionDefaultAudience defaultAudience, StateHandler handler);

  // More permissions for an open session. Raises for an unopened session,
  // while another reauthorization runs, and for a bad permission request.
  void requestNewReadPermissions(const Permissions& permissions, ReauthorizeHandler handler);
  void requestNewPublishPermissions(const Permissions& permissions, PZSessionDefaultAudience defaultAudience,
                                    ReauthorizeHandler handler);
  void reauthorizeWithPermissions(const Permissions& permissions, bool isRead, PZSessionLoginBehavior behavior,
                                  PZSessionDefaultAudience defaultAudience, ReauthorizeHandler handler);
  // A silent reauthorization after the server refused the token; may come
  // from another thread (it takes the session's lock for its check). A
  // second one while the first runs gets error 14 at once.
  void repairWithHandler(ReauthorizeHandler handler);

  // Starting a login: a new auth logger, then the strategies in order. A
  // session kind of its own may log in another way.
  virtual void authorizeWithPermissions(const Permissions& permissions, PZSessionLoginBehavior behavior,
                                PZSessionDefaultAudience defaultAudience, bool isReauthorize);
  void retryableAuthorizeWithPermissions(const Permissions& permissions, PZSessionDefaultAudience defaultAudience,
                                         bool integratedAuth, bool pzAppAuth, bool safariAuth, bool fallback,
                                         bool isReauthorize, bool canFetchAppSettings);
  // The login parameters of a new attempt ("client_id" … "local_client_id").
  plat::Value webParamsForAttempt(const Permissions& permissions, bool isReauthorize) const;

  // What the strategies ask of the session.
  PZSessionLoginType loginType() const override;
  void setLoginTypeOfPendingOpenUrlCallback(PZSessionLoginType type) override {
    loginTypeOfPendingOpenUrlCallback_ = type;
  }
  bool isURLSchemeRegistered() override;
  std::string jsonClientStateWithDictionary(const plat::Value& dictionary) override;
  void authorizeUsingSystemAccountStore(const Permissions& permissions, PZSessionDefaultAudience defaultAudience,
                                        bool isReauthorize) override;
  bool authorizeUsingPlazaApplication(plat::Value& webParams) override;
  bool authorizeUsingSafari(plat::Value& webParams) override;
  void authorizeUsingLoginDialog(plat::Value& webParams) override;
  // Hands the URL to the desktop (plat::URLOpener); false when nothing took it.
  bool tryOpenURL(const std::string& url);

  // Login replies. A reply's parameters: strings, and the two members that
  // are not strings.
  struct LoginReply {
    std::map<std::string, std::string> params;
    // "permissions" when given as a list.
    std::optional<Permissions> permissions;
    // "inner_error_object".
    std::optional<plat::Error> innerError;
  };
  // True when the URL was this session's login reply, or the app bridge
  // took it.
  bool handleOpenURL(const std::string& url);
  void handleDidBecomeActive();
  void handleDidCompleteNativeLoginForAppCall(const std::shared_ptr<PZAppCall>& appCall);
  // The vendor app's native errors under its ".login" domain; others as they are.
  static plat::Error sdkSurfacedErrorForNativeLoginError(const plat::Error& error);
  // Ends the open or the reauthorization by the session's state; false when
  // the reply is not taken.
  bool handleAuthorizationCallbacks(const OptionalString& accessToken, const LoginReply& reply,
                                    PZSessionLoginType loginType);
  // An app switch whose reply never came: the open closes, a
  // reauthorization ends cancelled.
  void authorizeRequestWasImplicitlyCancelled();
  void logIntegratedAuthAppEvent(const std::string& dialogOutcome, const Permissions& permissions);
  // The inline dialog's delegate calls.
  void pzDialogLogin(const std::string& accessToken, const std::optional<plat::Value::Date>& expirationDate,
                     const std::map<std::string, std::string>& params) override;
  void pzDialogNotLogin(bool cancelled) override;

  const std::shared_ptr<PZSessionAuthLogger>& authLogger() const { return authLogger_; }
  void setAuthLogger(std::shared_ptr<PZSessionAuthLogger> logger) { authLogger_ = std::move(logger); }
  const std::shared_ptr<PZDialog>& loginDialog() const { return loginDialog_; }

  PZSessionState state() const { return state_; }
  bool isOpen() const { return (state_ & PZSessionStateOpenBit) != 0; }
  const std::string& appID() const { return appID_; }
  const std::optional<PZAccessTokenData>& accessTokenData() const { return accessTokenData_; }
  OptionalString accessToken() const;
  std::optional<Date> expirationDate() const;
  std::optional<Date> refreshDate() const;
  // The token's when there is one, else those given at creation.
  Permissions permissions() const;
  bool hasGranted(std::string_view permission) const;
  const Permissions& initializedPermissions() const { return initializedPermissions_; }
  const Permissions& declinedPermissions() const { return declinedPermissions_; }
  const std::shared_ptr<PZSessionTokenCachingStrategy>& tokenCachingStrategy() const { return tokenCachingStrategy_; }
  // The session's buffer of app events, made with the session.
  const std::shared_ptr<PZSessionAppEventsState>& appEventsState() const { return appEventsState_; }
  PZSessionDefaultAudience defaultDefaultAudience() const { return defaultDefaultAudience_; }
  std::string appBaseUrl() const;
  // Records the thread; empty when no suffix.
  std::string urlSchemeSuffix();
  void setUrlSchemeSuffix(OptionalString suffix);

  PZSessionLoginBehavior loginBehavior() const { return loginBehavior_; }
  void setLoginBehavior(PZSessionLoginBehavior behavior) { loginBehavior_ = behavior; }
  PZSessionLoginType loginTypeOfPendingOpenUrlCallback() const { return loginTypeOfPendingOpenUrlCallback_; }
  const Permissions& requestedReauthPermissions() const { return requestedReauthPermissions_; }
  void setRequestedReauthPermissions(Permissions permissions) { requestedReauthPermissions_ = std::move(permissions); }
  bool isRepairing() const { return isRepairing_; }
  void setIsRepairing(bool repairing) { isRepairing_ = repairing; }
  int32_t lastRequestedSystemAudience() const { return lastRequestedSystemAudience_; }
  void setLastRequestedSystemAudience(int32_t audience) { lastRequestedSystemAudience_ = audience; }
  Date attemptedRefreshDate() const { return attemptedRefreshDate_; }
  void setAttemptedRefreshDate(Date date) { attemptedRefreshDate_ = date; }
  Date attemptedPermissionsRefreshDate() const { return attemptedPermissionsRefreshDate_; }
  void setAttemptedPermissionsRefreshDate(Date date) { attemptedPermissionsRefreshDate_ = date; }
  const StateHandler& loginHandler() const { return loginHandler_; }
  void setLoginHandler(StateHandler handler) { loginHandler_ = std::move(handler); }
  const ReauthorizeHandler& reauthorizeHandler() const { return reauthorizeHandler_; }
  void setReauthorizeHandler(ReauthorizeHandler handler) { reauthorizeHandler_ = std::move(handler); }

  // Not owned; an observer removes itself before it goes.
  void addObserver(PZSessionObserver* observer);
  void removeObserver(PZSessionObserver* observer);

  // Ends the session, leaving the token cache alone.
  void close();
  // Drops the token's disk-cache entries and the cached token, then closes;
  // the error goes to the state handler.
  void closeAndClearTokenInformation(const std::optional<plat::Error>& error = std::nullopt);

  // Replaces the state handler (none: nothing changes).
  void setStateChangeHandler(StateHandler handler);
  // One transition; false (logged, nothing changed) when the table refuses it.
  virtual bool transitionToState(PZSessionState state, const std::optional<PZAccessTokenData>& tokenData, bool shouldCache);
  // A transition told to the state handler: the current state, and the
  // error only when the transition happened.
  void transitionAndCallHandlerWithState(PZSessionState state, const std::optional<plat::Error>& error,
                                         const std::optional<PZAccessTokenData>& tokenData, bool shouldCache);
  void callReauthorizeHandlerAndClearState(const std::optional<plat::Error>& error, bool updateDeclinedPermissions);
  void updateDeclinedPermissionsForRequestedPermissions(const Permissions& requested, const Permissions& granted);

  // Token upkeep, asked by request connections before they send. Each
  // decision answers yes at most once an hour, and only for a token (or
  // permissions) more than a day old; a yes records the attempt. Only
  // tokens from the system account, the vendor app or the browser are
  // extended. The permissions decision may be asked from several threads.
  virtual bool shouldExtendAccessToken();
  bool shouldRefreshPermissions();
  // Installs an extended token (none keeps the current string) as a move to
  // OpenTokenExtended, cached; the login type stays.
  void refreshAccessToken(const OptionalString& accessToken, std::optional<Date> expirationDate);
  // Installs the permissions of a "me/permissions" reply (old or new form)
  // without a transition, cached; a reply without entries changes nothing.
  void handleRefreshPermissions(const plat::Value& response);
  // Reads the permissions now; the handler (if any) hears the request's error.
  void refreshPermissionsWithCompletionHandler(ReauthorizeHandler handler);

  plat::Error errorLoginFailedWithReason(const OptionalString& reason, const OptionalString& errorCode,
                                         const std::optional<plat::Error>& innerError,
                                         const OptionalString& localizedDescription = std::nullopt) const;

  void checkThreadAffinity();
  void clearAffinitizedThread() { affinitizedThread_.reset(); }
  std::optional<std::thread::id> affinitizedThread() const { return affinitizedThread_; }
  // The run loop of that thread (none when no thread is recorded); the
  // thread outlives the session's use of it.
  plat::RunLoop* affinitizedRunLoop() const { return affinitizedThread_ ? affinitizedRunLoop_ : nullptr; }

  std::string description() const;

 protected:
  PZSession() = default;
  // What create() does once the defaults are filled in; a session kind of
  // its own calls it right after making itself.
  void initialize(std::string appID, Permissions permissions, PZSessionDefaultAudience defaultAudience,
                  OptionalString urlSchemeSuffix, std::shared_ptr<PZSessionTokenCachingStrategy> tokenCachingStrategy);
  // Ends a reauthorization with the reply's token, or fails it without one.
  void handleReauthorize(const OptionalString& accessToken, const LoginReply& reply);

 private:
  bool initializeFromCachedToken(const PZAccessTokenData& token, const Permissions& permissions);
  void willChange(std::string_view key);
  void didChange(std::string_view key);
  static void post(const char* name, const Ptr& session, const plat::Value& userInfo);
  void handleAuthorizationOpen(const OptionalString& accessToken, const LoginReply& reply,
                               PZSessionLoginType loginType);
  void validateReauthorizedAccessToken(const std::string& accessToken, Date expirationDate);
  void completeReauthorizeWithAccessToken(const std::string& accessToken, Date expirationDate,
                                          const Permissions& permissions);
  // The error of a reply without a token (reason, code, inner error or
  // message), and its result word.
  std::pair<plat::Error, std::string> errorOfFailedReply(const LoginReply& reply, const char* cancelledReason) const;

  OptionalString urlSchemeSuffix_;
  bool isInStateTransition_ = false;
  PZSessionLoginType loginTypeOfPendingOpenUrlCallback_ = PZSessionLoginTypeNone;
  PZSessionDefaultAudience defaultDefaultAudience_ = PZSessionDefaultAudienceNone;
  PZSessionLoginBehavior loginBehavior_ = PZSessionLoginBehaviorAppSwitchWithDialogFallback;
  Permissions declinedPermissions_;
  Permissions requestedReauthPermissions_;
  bool isRepairing_ = false;
  PZSessionState state_ = PZSessionStateCreated;
  int32_t lastRequestedSystemAudience_ = 0;
  std::string appID_;
  std::optional<PZAccessTokenData> accessTokenData_;
  Permissions initializedPermissions_;
  std::shared_ptr<PZSessionTokenCachingStrategy> tokenCachingStrategy_;
  std::shared_ptr<PZSessionAppEventsState> appEventsState_;
  Date attemptedRefreshDate_;
  Date attemptedPermissionsRefreshDate_;
  StateHandler loginHandler_;
  ReauthorizeHandler reauthorizeHandler_;
  std::optional<std::thread::id> affinitizedThread_;
  plat::RunLoop* affinitizedRunLoop_ = nullptr;
  std::mutex permissionsRefreshMutex_;  // the permissions decision's check and record
  std::vector<PZSessionObserver*> observers_;
  std::shared_ptr<PZSessionAuthLogger> authLogger_;
  std::shared_ptr<PZDialog> loginDialog_;
  std::mutex repairMutex_;  // the check-and-set of isRepairing_ in a repair
};
