#pragma once
// The login strategies: the ways a session can get a token, tried in a
// fixed order (system account, app switch, inline web dialog) until one of
// them starts a login. Each checks the login's flags and what this device
// offers, puts the client state that comes back with the reply into the
// web parameters, and asks the session to start its kind of login.
//
// The session is reached through PZSessionLoginTarget, what the strategies
// ask of it.
//
// Threads: the session's thread.

#include <mutex>
#include <string>
#include <vector>

#include "foundation/Value.h"
#include "plaza/core/PZSessionTypes.h"

class PZSessionAuthLogger;

// What a strategy asks of the session it starts a login for.
class PZSessionLoginTarget {
 public:
  virtual ~PZSessionLoginTarget() = default;
  // How the current token was obtained (none without a token).
  virtual PZSessionLoginType loginType() const = 0;
  virtual void setLoginTypeOfPendingOpenUrlCallback(PZSessionLoginType type) = 0;
  // Whether the reply URL scheme is registered (logs a developer error when
  // it is not).
  virtual bool isURLSchemeRegistered() = 0;
  // The "state" web parameter: the session's members and those given.
  virtual std::string jsonClientStateWithDictionary(const plat::Value& dictionary) = 0;
  virtual void authorizeUsingSystemAccountStore(const std::vector<std::string>& permissions,
                                                PZSessionDefaultAudience defaultAudience, bool isReauthorize) = 0;
  // Whether the URL could be opened; the session may add to the parameters.
  virtual bool authorizeUsingPlazaApplication(plat::Value& webParams) = 0;
  virtual bool authorizeUsingSafari(plat::Value& webParams) = 0;
  virtual void authorizeUsingLoginDialog(plat::Value& webParams) = 0;
};

// What a login may use and asks for.
struct PZSessionLoginStrategyParams {
  bool tryIntegratedAuth = false;
  bool tryPZAppAuth = false;
  bool trySafariAuth = false;
  bool tryFallback = false;
  bool isReauthorize = false;
  // Set by the session; no strategy reads it.
  bool canFetchAppSettings = false;
  PZSessionDefaultAudience defaultAudience = PZSessionDefaultAudienceNone;
  std::vector<std::string> permissions;
  // A dictionary; the strategies add "state".
  plat::Value webParams = plat::Value::Dictionary{};
};

class PZSessionLoginStrategy {
 public:
  virtual ~PZSessionLoginStrategy() = default;
  // True when the strategy started a login. The logger may be absent.
  virtual bool tryPerformAuthorizeWithParams(PZSessionLoginStrategyParams& params, PZSessionLoginTarget& session,
                                             PZSessionAuthLogger* logger) = 0;
  // The strategy's name in the login log.
  virtual std::string methodName() const = 0;
};

// The account the user entered in the system's settings.
class PZSessionSystemLoginStategy final : public PZSessionLoginStrategy {
 public:
  bool tryPerformAuthorizeWithParams(PZSessionLoginStrategyParams& params, PZSessionLoginTarget& session,
                                     PZSessionAuthLogger* logger) override;
  std::string methodName() const override { return "integrated_auth"; }
};

// A switch to the vendor's app, else to the browser; named after the one
// that started.
class PZSessionAppSwitchingLoginStategy final : public PZSessionLoginStrategy {
 public:
  bool tryPerformAuthorizeWithParams(PZSessionLoginStrategyParams& params, PZSessionLoginTarget& session,
                                     PZSessionAuthLogger* logger) override;
  std::string methodName() const override;
  void setMethodName(std::string methodName);

 private:
  mutable std::mutex mutex_;
  std::string methodName_ = "pz_application_native_auth";
};

class PZSessionPlazaAppWebLoginStategy final : public PZSessionLoginStrategy {
 public:
  bool tryPerformAuthorizeWithParams(PZSessionLoginStrategyParams& params, PZSessionLoginTarget& session,
                                     PZSessionAuthLogger* logger) override;
  std::string methodName() const override { return "pz_application_web_auth"; }
};

class PZSessionSafariLoginStategy final : public PZSessionLoginStrategy {
 public:
  bool tryPerformAuthorizeWithParams(PZSessionLoginStrategyParams& params, PZSessionLoginTarget& session,
                                     PZSessionAuthLogger* logger) override;
  std::string methodName() const override { return "browser_auth"; }
};

// The inline web login dialog.
class PZSessionInlineWebViewLoginStategy final : public PZSessionLoginStrategy {
 public:
  bool tryPerformAuthorizeWithParams(PZSessionLoginStrategyParams& params, PZSessionLoginTarget& session,
                                     PZSessionAuthLogger* logger) override;
  std::string methodName() const override { return "fallback_auth"; }
};
