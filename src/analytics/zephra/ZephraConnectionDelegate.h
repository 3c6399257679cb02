#pragma once
// The connection delegate of one task: it collects the reply on the loading
// thread and, once the connection has finished or failed, hands the
// outcome to the task's run loop. It passes from not done to done once.

#include <functional>
#include <memory>
#include <optional>

#include "analytics/zephra/ZephraHTTPResponse.h"
#include "net/URLConnection.h"

class ZephraConnectionDelegate final : public plat::URLConnectionDelegate {
 public:
  // Called on the loading thread once: the reply and whether it was a 2xx.
  using Outcome = std::function<void(const ZephraHTTPResponse&, bool success)>;

  explicit ZephraConnectionDelegate(Outcome outcome) : outcome_(std::move(outcome)) {}

  // Redirects are followed: the proposed request goes on unchanged.
  std::optional<plat::URLRequest> willSendRequest(plat::URLConnection&, const plat::URLRequest& proposed,
                                                  const plat::URLResponse&) override {
    return proposed;
  }
  void didReceiveResponse(plat::URLConnection&, const plat::URLResponse& response) override;
  void didReceiveData(plat::URLConnection&, const uint8_t* bytes, size_t length) override;
  void didFinishLoading(plat::URLConnection&) override;
  void didFailWithError(plat::URLConnection&, const plat::Error& error) override;

  bool isDone() const { return done_; }
  ZephraHTTPResponse constructResponse() const;

 private:
  Outcome outcome_;
  plat::Value::Data body_;
  std::optional<plat::URLResponse> response_;
  std::optional<plat::Error> error_;
  bool done_ = false;
};
