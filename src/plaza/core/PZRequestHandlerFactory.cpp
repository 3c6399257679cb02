/*
 * Builds the completion handlers that look at a request's error before the caller does. Each
 * wrapper either takes the error over, by queuing work on the connection's retry manager and
 * returning early, or passes the outcome to the handler inside it. The alert wrapper is the
 * exception: it leaves a message with the manager and still passes the outcome on. Wrappers share
 * state through the request's metadata, which holds the retry count and the first attempt, and the
 * retry manager acts on what they left once performRetries is called.
 */
#include "plaza/core/PZRequestHandlerFactory.h"

#include <string>

#include "foundation/Value.h"
#include "plaza/core/PZAppEvents.h"
#include "plaza/core/PZErrorUtility.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZRequestConnection.h"
#include "plaza/core/PZRequestConnectionRetryManager.h"
#include "plaza/core/PZSession.h"
#include "plaza/core/PZSystemAccountStoreAdapter.h"

namespace {

using Connection = std::shared_ptr<PZRequestConnection>;
using Error = std::optional<plat::Error>;

// These two subcodes exclude an authentication error from repair; the reconnect wrapper then
// closes the session instead.
constexpr int32_t kSubcodeUserCheckpointed = 458;
constexpr int32_t kSubcodeUnconfirmedUser = 464;

// The request's metadata in the connection, with the first attempt's
// result and error recorded (later attempts leave them).
std::shared_ptr<PZRequestMetadata> recordAttempt(const Connection& connection, const PZRequest& request,
                                                 const PZGraphObject::Ptr& result, const Error& error) {
  std::shared_ptr<PZRequestMetadata> metadata = connection ? connection->getRequestMetadata(&request) : nullptr;
  // Nested wrappers each call this for the same attempt, so the first call stores the outcome and
  // the later ones find it set. A retried request keeps it too, and that is what repairFailed
  // hands to the caller.
  if (metadata && !metadata->originalResult() && !metadata->originalError()) {
    metadata->setOriginalResult(result);
    metadata->setOriginalError(error);
  }
  return metadata;
}

void logEvent(const char* name, bool handled, const PZRequest& request, const char* reason = nullptr) {
  plat::Value::Dictionary parameters{{"handled", plat::Value(handled ? "1" : "0")}};
  // A request without a graph path leaves the key out of the event, as a null reason does below.
  if (request.graphPath()) parameters["request_path"] = plat::Value(*request.graphPath());
  if (reason) parameters["reason"] = plat::Value(reason);
  PZAppEvents::logImplicitEvent(name, std::nullopt, plat::Value(std::move(parameters)), request.session());
}

}  // namespace

// Holds back a first transient error so that the wrappers and handler inside never see it. The
// count starts at 0, passes the test and becomes 1; on the second attempt 1 < 1 fails, so the
// error goes through. Without metadata there is nowhere to count, and the error is passed on at
// once.
PZRequestHandlerFactory::Handler PZRequestHandlerFactory::handlerThatRetries(Handler handler,
                                                                             const std::shared_ptr<PZRequest>& request) {
  return [handler = std::move(handler), request](const Connection& connection, const PZGraphObject::Ptr& result,
                                                 const Error& error) {
    const std::shared_ptr<PZRequestMetadata> metadata = recordAttempt(connection, *request, result, error);
    if (error && metadata && PZErrorUtility::errorCategoryForError(*error) == PZErrorCategoryRetry &&
        metadata->retryCount() < 1) {
      metadata->setRetryCount(metadata->retryCount() + 1);
      connection->retryManager()->addRequestMetadata(metadata);
      logEvent("pz_request_errorbehavior_retry", true, *request);
      return;
    }
    if (error) logEvent("pz_request_errorbehavior_retry", false, *request);
    if (handler) handler(connection, result, error);
  };
}

// Does not consume the error: the inner handler runs in the same call, before the alert shows. The
// manager keeps one message, so when several requests of a connection fail, the last one handled
// decides the text.
PZRequestHandlerFactory::Handler PZRequestHandlerFactory::handlerThatAlertsUser(
    Handler handler, const std::shared_ptr<PZRequest>& request) {
  return [handler = std::move(handler), request](const Connection& connection, const PZGraphObject::Ptr& result,
                                                 const Error& error) {
    recordAttempt(connection, *request, result, error);
    const std::optional<std::string> message = error ? PZErrorUtility::userMessageForError(*error) : std::nullopt;
    if (message && !message->empty() && connection) {
      logEvent("pz_request_errorbehavior_alert", true, *request);
      connection->retryManager()->setAlertMessage(*message);
    } else if (error) {
      logEvent("pz_request_errorbehavior_alert", false, *request);
    }
    if (handler) handler(connection, result, error);
  };
}

// Decides between repairing the session and giving the error to the caller. A connection repairs
// one session: the first to fail claims the manager's slot, and a request on another session is
// logged as different_session and falls through. The repair path returns without calling the inner
// handler, which must wait for repairSuccess or repairFailed.
PZRequestHandlerFactory::Handler PZRequestHandlerFactory::handlerThatReconnects(
    Handler handler, const std::shared_ptr<PZRequest>& request) {
  // Runs when the handler is wrapped, before the request is sent, so the flag is already false
  // when a reply arrives.
  request->setCanCloseSessionOnError(false);
  return [handler = std::move(handler), request](const Connection& connection, const PZGraphObject::Ptr& result,
                                                 const Error& error) {
    const std::shared_ptr<PZRequestMetadata> metadata = recordAttempt(connection, *request, result, error);
    const bool authenticationError =
        error && PZErrorUtility::errorCategoryForError(*error) == PZErrorCategoryAuthenticationReopenSession;
    // The reason is narrowed as the checks go on and is logged only when the error is not taken
    // over. An authentication error with subcode 458, for example, logs "subcode" and one of a
    // closed session logs "category".
    const char* reason = "category";
    const std::shared_ptr<PZSession> session = request->session();
    if (authenticationError) {
      int32_t code = 0;
      int32_t subcode = 0;
      PZErrorUtility::pzerrorGetCodeValueForError(*error, 0, &code, &subcode);
      reason = "subcode";
      if (subcode != kSubcodeUserCheckpointed && subcode != kSubcodeUnconfirmedUser) {
        if (!session || !session->isOpen()) {
          reason = "category";
        } else if (connection && metadata) {
          PZRequestConnectionRetryManager& manager = *connection->retryManager();
          if (!manager.sessionToReconnect()) manager.setSessionToReconnect(session);
          // A system account session is repaired only when access can be asked for without showing
          // any interface.
          if (session->loginType() == PZSessionLoginTypeSystemAccount &&
              !PZSystemAccountStoreAdapter::sharedInstance()->canRequestAccessWithoutUI()) {
            reason = "ios_disabled";
          } else if (manager.sessionToReconnect() == session) {
            logEvent("pz_request_errorbehavior_reconnect", true, *request);
            manager.setSessionToReconnect(session);
            manager.addRequestMetadata(metadata);
            manager.setState(PZRequestConnectionRetryManager::StateRepairSession);
            return;
          } else {
            reason = "different_session";
          }
        }
      }
    }
    if (error) logEvent("pz_request_errorbehavior_reconnect", false, *request, reason);
    if (handler) {
      // Set back before the caller hears of the error, so a request it sends again from the
      // handler can be given its error behaviours once more.
      request->setCanCloseSessionOnError(true);
      // Comes before the handler, so the caller already finds the session closed when it reads its
      // state.
      if (authenticationError && session) session->closeAndClearTokenInformation(error);
      handler(connection, result, error);
    }
  };
}
