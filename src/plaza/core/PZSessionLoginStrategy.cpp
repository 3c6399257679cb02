/*
 * Turns a login's flags and the device's state into at most one started login for each strategy
 * call. A false result means that strategy started nothing and the caller can go on to another;
 * true means the login was handed to the session, not that a token has arrived. The web strategies
 * write the client state into the shared parameters just before they call the session, so what one
 * attempt wrote is still there for the next. The app switch runs two of the other strategies
 * itself and takes over the name of the one that succeeds.
 */
#include "plaza/core/PZSessionLoginStrategy.h"

#include "plaza/core/PZSessionAuthLogger.h"
#include "plaza/core/PZUtility.h"

namespace {

// Puts the client state that names the strategy and the login into the web
// parameters.
void setClientState(PZSessionLoginStrategyParams& params, PZSessionLoginTarget& session,
                    const PZSessionLoginStrategy& strategy, const PZSessionAuthLogger* logger) {
  // Without a logger, or with one that has no ID, the entry is still sent, as an empty string.
  const std::string loggerID = logger && logger->ID() ? *logger->ID() : std::string();
  const std::string state = session.jsonClientStateWithDictionary(plat::Value(plat::Value::Dictionary{
      {"3_method", plat::Value(strategy.methodName())},
      {"0_auth_logger_id", plat::Value(loggerID)},
  }));
  // When the browser is tried after the app, this runs a second time, so the state names
  // "browser_auth" and not "pz_application_web_auth".
  params.webParams.set("state", plat::Value(state));
}

}  // namespace

bool PZSessionSystemLoginStategy::tryPerformAuthorizeWithParams(PZSessionLoginStrategyParams& params,
                                                                PZSessionLoginTarget& session,
                                                                PZSessionAuthLogger* logger) {
  const bool available = PZUtility::isSystemAccountStoreAvailable();
  if (logger) {
    // Added before the checks below, so the log has the availability even when this strategy
    // declines.
    logger->addExtrasForNextEvent(plat::Value(plat::Value::Dictionary{{"systemAccountStoreAvailable", available}}));
  }
  if (!params.tryIntegratedAuth || !available) return false;
  // More permissions go through the system account only for a token that
  // came from it.
  if (params.isReauthorize && session.loginType() != PZSessionLoginTypeSystemAccount) return false;
  session.authorizeUsingSystemAccountStore(params.permissions, params.defaultAudience, params.isReauthorize);
  return true;
}

bool PZSessionAppSwitchingLoginStategy::tryPerformAuthorizeWithParams(PZSessionLoginStrategyParams& params,
                                                                      PZSessionLoginTarget& session,
                                                                      PZSessionAuthLogger* logger) {
  const bool multitasking = PZUtility::isMultitaskingSupported();
  // Asked in every case: it reports an unregistered scheme to the developer.
  const bool schemeRegistered = session.isURLSchemeRegistered();
  if (logger) {
    logger->addExtrasForNextEvent(plat::Value(plat::Value::Dictionary{
        {"isMultitaskingSupported", multitasking},
        {"isURLSchemeRegistered", schemeRegistered},
    }));
  }
  // The app and browser flags are not looked at here; each inner strategy checks its own.
  if (!multitasking || !schemeRegistered) return false;
  PZSessionPlazaAppWebLoginStategy app;
  PZSessionSafariLoginStategy browser;
  for (PZSessionLoginStrategy* inner : {static_cast<PZSessionLoginStrategy*>(&app),
                                        static_cast<PZSessionLoginStrategy*>(&browser)}) {
    if (inner->tryPerformAuthorizeWithParams(params, session, logger)) {
      // The name changes only on success. If the app declines and the browser opens, methodName()
      // goes from its initial value to "browser_auth".
      setMethodName(inner->methodName());
      return true;
    }
  }
  // Reached only when both inner attempts returned false: no reply is awaited, so no pending login
  // type may remain.
  session.setLoginTypeOfPendingOpenUrlCallback(PZSessionLoginTypeNone);
  return false;
}

std::string PZSessionAppSwitchingLoginStategy::methodName() const {
  // The returned copy is made while the lock is held, so a concurrent setMethodName() cannot
  // change it midway.
  std::lock_guard lock(mutex_);
  return methodName_;
}

void PZSessionAppSwitchingLoginStategy::setMethodName(std::string methodName) {
  std::lock_guard lock(mutex_);
  methodName_ = std::move(methodName);
}

bool PZSessionPlazaAppWebLoginStategy::tryPerformAuthorizeWithParams(PZSessionLoginStrategyParams& params,
                                                                     PZSessionLoginTarget& session,
                                                                     PZSessionAuthLogger* logger) {
  if (!params.tryPZAppAuth) return false;
  setClientState(params, session, *this, logger);
  return session.authorizeUsingPlazaApplication(params.webParams);
}

bool PZSessionSafariLoginStategy::tryPerformAuthorizeWithParams(PZSessionLoginStrategyParams& params,
                                                                PZSessionLoginTarget& session,
                                                                PZSessionAuthLogger* logger) {
  if (!params.trySafariAuth) return false;
  setClientState(params, session, *this, logger);
  return session.authorizeUsingSafari(params.webParams);
}

bool PZSessionInlineWebViewLoginStategy::tryPerformAuthorizeWithParams(PZSessionLoginStrategyParams& params,
                                                                       PZSessionLoginTarget& session,
                                                                       PZSessionAuthLogger* logger) {
  if (!params.tryFallback) return false;
  setClientState(params, session, *this, logger);
  // The dialog call reports no result, so this strategy declines only through its flag.
  session.authorizeUsingLoginDialog(params.webParams);
  return true;
}
