#pragma once
// PZRequestMetadata: what a request connection keeps for each queued
// request: the request, the handler the connection calls, the batch
// parameters, the error behaviours asked for and what the first attempt
// brought. A request that may close its session on error has the caller's
// handler wrapped with the behaviours asked for (PZRequestHandlerFactory);
// others keep the caller's own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/Error.h"
#include "foundation/Value.h"
#include "plaza/core/PZGraphObject.h"

class PZRequest;
class PZRequestConnection;

// Error behaviours of a queued request (they combine).
enum PZRequestConnectionErrorBehavior : int32_t {
  PZRequestConnectionErrorBehaviorNone = 0,
  PZRequestConnectionErrorBehaviorRetry = 1,
  PZRequestConnectionErrorBehaviorAlertUser = 2,
  PZRequestConnectionErrorBehaviorReconnectSession = 4,
};

class PZRequestMetadata {
 public:
  // Called with the connection that ran the request, its result (a graph
  // object wrapping the reply's body; none on failure or for a body that is
  // no dictionary) and its error.
  using Handler = std::function<void(const std::shared_ptr<PZRequestConnection>& connection,
                                     const PZGraphObject::Ptr& result, const std::optional<plat::Error>& error)>;

  PZRequestMetadata(std::shared_ptr<PZRequest> request, Handler completionHandler,
                    plat::Value::Dictionary batchParameters, int32_t behavior);

  const std::shared_ptr<PZRequest>& request() const { return request_; }
  const Handler& completionHandler() const { return completionHandler_; }
  void setCompletionHandler(Handler handler) { completionHandler_ = std::move(handler); }
  const Handler& originalCompletionHandler() const { return originalCompletionHandler_; }
  const plat::Value::Dictionary& batchParameters() const { return batchParameters_; }
  int32_t behavior() const { return behavior_; }
  int32_t retryCount() const { return retryCount_; }
  void setRetryCount(int32_t count) { retryCount_ = count; }
  const PZGraphObject::Ptr& originalResult() const { return originalResult_; }
  void setOriginalResult(PZGraphObject::Ptr result) { originalResult_ = std::move(result); }
  const std::optional<plat::Error>& originalError() const { return originalError_; }
  void setOriginalError(std::optional<plat::Error> error) { originalError_ = std::move(error); }

  // Calls the handler, when there is one.
  void invokeCompletionHandlerForConnection(const std::shared_ptr<PZRequestConnection>& connection,
                                            const PZGraphObject::Ptr& result,
                                            const std::optional<plat::Error>& error) const;

  std::string description() const;

 private:
  int32_t behavior_;
  int32_t retryCount_ = 0;
  std::shared_ptr<PZRequest> request_;
  Handler completionHandler_;
  plat::Value::Dictionary batchParameters_;
  Handler originalCompletionHandler_;
  PZGraphObject::Ptr originalResult_;
  std::optional<plat::Error> originalError_;
};
