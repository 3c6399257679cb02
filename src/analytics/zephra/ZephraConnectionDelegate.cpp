/*
 * Stores the response and the body pieces as they arrive, then passes them to outcome_ at
 * whichever ending comes first.
 */
#include "analytics/zephra/ZephraConnectionDelegate.h"

#include "analytics/zephra/ZephraUtil.h"

void ZephraConnectionDelegate::didReceiveResponse(plat::URLConnection&, const plat::URLResponse& response) {
  ZephraUtil::log(2, "Zephra: HTTP connection delegate received response[" + std::to_string(response.statusCode()) +
                         " " + response.url() + "]");
  response_ = response;
}

void ZephraConnectionDelegate::didReceiveData(plat::URLConnection&, const uint8_t* bytes, size_t length) {
  body_.insert(body_.end(), bytes, bytes + length);
}

void ZephraConnectionDelegate::didFinishLoading(plat::URLConnection&) {
  if (done_) return;
  // Set before the callback, so that a further ending, even one from inside outcome_, is ignored.
  done_ = true;
  // Without a response the status is 0, a failure; 204 succeeds, 304 does not.
  const int status = response_ ? response_->statusCode() : 0;
  outcome_(constructResponse(), status >= 200 && status <= 299);
}

void ZephraConnectionDelegate::didFailWithError(plat::URLConnection&, const plat::Error& error) {
  if (done_) return;
  done_ = true;
  // Any body received so far is kept beside the error.
  error_ = error;
  outcome_(constructResponse(), false);
}

ZephraHTTPResponse ZephraConnectionDelegate::constructResponse() const {
  return ZephraHTTPResponse(response_ ? &*response_ : nullptr, body_, error_);
}
