/*
 * Holds one queued request with its handlers and first outcome, and builds the handler chain once,
 * in the constructor. The connection calls the outer handler through
 * invokeCompletionHandlerForConnection, while the retry manager uses the untouched original to
 * resend or to answer directly.
 */
#include "plaza/core/PZRequestMetadata.h"

#include "foundation/Format.h"
#include "foundation/Json.h"
#include "plaza/core/PZRequest.h"
#include "plaza/core/PZRequestHandlerFactory.h"

// Members are initialised in the order the class declares them, so completionHandler_ is copied
// before the parameter is moved into originalCompletionHandler_. Declaring them the other way
// round would copy from a moved-from handler.
PZRequestMetadata::PZRequestMetadata(std::shared_ptr<PZRequest> request, Handler completionHandler,
                                     plat::Value::Dictionary batchParameters, int32_t behavior)
    : behavior_(behavior),
      request_(std::move(request)),
      completionHandler_(completionHandler),
      batchParameters_(std::move(batchParameters)),
      originalCompletionHandler_(std::move(completionHandler)) {
  // The retry wrapper runs first, then the alert, then the reconnect one,
  // then the caller's handler.
  if (request_ && request_->canCloseSessionOnError()) {
    // Each step wraps the result of the one before, so the last added runs first. Behaviour 5 (4 +
    // 1) gives retry around reconnect around the caller's handler. The flag is tested once, before
    // this step, because handlerThatReconnects sets it to false and a later test would skip the
    // other two.
    if (behavior_ & PZRequestConnectionErrorBehaviorReconnectSession) {
      completionHandler_ = PZRequestHandlerFactory::handlerThatReconnects(std::move(completionHandler_), request_);
    }
    if (behavior_ & PZRequestConnectionErrorBehaviorAlertUser) {
      completionHandler_ = PZRequestHandlerFactory::handlerThatAlertsUser(std::move(completionHandler_), request_);
    }
    if (behavior_ & PZRequestConnectionErrorBehaviorRetry) {
      completionHandler_ = PZRequestHandlerFactory::handlerThatRetries(std::move(completionHandler_), request_);
    }
  }
}

void PZRequestMetadata::invokeCompletionHandlerForConnection(const std::shared_ptr<PZRequestConnection>& connection,
                                                             const PZGraphObject::Ptr& result,
                                                             const std::optional<plat::Error>& error) const {
  // The handler stays in place after the call, so the same metadata can be run again by a retry's
  // connection.
  if (completionHandler_) completionHandler_(connection, result, error);
}

std::string PZRequestMetadata::description() const {
  // The handler's pointer is the address of this object's member, so it tells only whether a
  // handler is set and does not identify the function.
  return plat::format("<PZRequestMetadata: %p, batchParameters: %s, completionHandler: %p, request: %s>",
                      static_cast<const void*>(this), plat::toJson(plat::Value(batchParameters_)).c_str(),
                      completionHandler_ ? static_cast<const void*>(&completionHandler_) : nullptr,
                      request_ ? request_->description().c_str() : "(null)");
}
