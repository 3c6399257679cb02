#pragma once
// PZRequestHandlerFactory: wraps a request's completion handler with one
// error behaviour. Each wrapper keeps the request and the inner handler
// (which may be empty), records the first attempt's result and error in
// the request's metadata, and leaves what must happen after every handler
// has run to the connection's retry manager:
// - retry: a transient error (category 1) is retried once in a new
//   connection, the inner handler then hearing the second attempt;
// - alert: an error with a user message has it shown once the handlers
//   have run;
// - reconnect: an authentication error (category 2) of an open session
//   has the session repaired and the request re-sent; otherwise the session
//   is closed and its token cleared before the inner handler hears it.
// Each logs an implicit event saying whether it handled the error.

#include <memory>

#include "plaza/core/PZRequestMetadata.h"

class PZRequestHandlerFactory {
 public:
  using Handler = PZRequestMetadata::Handler;

  PZRequestHandlerFactory() = delete;

  static Handler handlerThatRetries(Handler handler, const std::shared_ptr<PZRequest>& request);
  static Handler handlerThatAlertsUser(Handler handler, const std::shared_ptr<PZRequest>& request);
  // Also stops the connection closing the request's session itself.
  static Handler handlerThatReconnects(Handler handler, const std::shared_ptr<PZRequest>& request);
};
