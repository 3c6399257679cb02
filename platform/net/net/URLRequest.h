#pragma once
// A URL request: what to ask of a server.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/InputStream.h"
#include "net/HTTPHeaders.h"

namespace plat {

class URLRequest {
 public:
  URLRequest() = default;
  explicit URLRequest(std::string url, double timeoutInterval = 60.0)
      : url_(std::move(url)), timeoutInterval_(timeoutInterval) {}

  const std::string& url() const { return url_; }
  void setURL(std::string url) { url_ = std::move(url); }

  // "GET" unless set.
  const std::string& httpMethod() const { return method_; }
  void setHTTPMethod(std::string method) { method_ = std::move(method); }

  const HTTPHeaders& allHTTPHeaderFields() const { return headers_; }
  std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const { return headers_.value(name); }
  void setValue(std::string value, std::string_view field) { headers_.set(field, std::move(value)); }
  void addValue(std::string_view value, std::string_view field) { headers_.add(field, value); }

  // Absent for a request without a body.
  const std::optional<std::string>& httpBody() const { return body_; }
  void setHTTPBody(std::optional<std::string> body) {
    body_ = std::move(body);
    if (body_) bodyStream_.reset();
  }

  // A body read while the request is sent, in place of httpBody (setting
  // one clears the other). Its length is the "Content-Length" field when
  // the request has one; without it the body goes in chunks. A stream is
  // read once: a redirect or a login that must send it again fails.
  const std::shared_ptr<InputStream>& httpBodyStream() const { return bodyStream_; }
  void setHTTPBodyStream(std::shared_ptr<InputStream> stream) {
    bodyStream_ = std::move(stream);
    if (bodyStream_) body_.reset();
  }

  // Transport options carried for callers that set them. None changes how
  // the request goes: there is no cellular interface, service class,
  // pipelining, response cache or cookie store here.
  bool allowsCellularAccess() const { return allowsCellularAccess_; }
  void setAllowsCellularAccess(bool on) { allowsCellularAccess_ = on; }
  uint64_t cachePolicy() const { return cachePolicy_; }
  void setCachePolicy(uint64_t policy) { cachePolicy_ = policy; }
  bool HTTPShouldHandleCookies() const { return shouldHandleCookies_; }
  void setHTTPShouldHandleCookies(bool on) { shouldHandleCookies_ = on; }
  bool HTTPShouldUsePipelining() const { return shouldUsePipelining_; }
  void setHTTPShouldUsePipelining(bool on) { shouldUsePipelining_ = on; }
  uint64_t networkServiceType() const { return networkServiceType_; }
  void setNetworkServiceType(uint64_t type) { networkServiceType_ = type; }

  // Seconds without progress after which the load fails.
  double timeoutInterval() const { return timeoutInterval_; }
  void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }

  // Seconds the whole load may take, from its start to the reply's last
  // byte, redirects and logins included (time paused does not count);
  // past it the load fails with kURLErrorTimedOut however steadily bytes
  // still come. 0 (the default) leaves it to the connection, which allows
  // what the reply's ceiling needs on a slow line (plat::loadDeadline).
  double deadlineInterval() const { return deadlineInterval_; }
  void setDeadlineInterval(double seconds) { deadlineInterval_ = seconds; }

  friend bool operator==(const URLRequest&, const URLRequest&) = default;

 private:
  std::string url_;
  std::string method_ = "GET";
  HTTPHeaders headers_;
  std::optional<std::string> body_;
  std::shared_ptr<InputStream> bodyStream_;
  double timeoutInterval_ = 60.0;
  double deadlineInterval_ = 0;
  bool allowsCellularAccess_ = true;
  uint64_t cachePolicy_ = 0;
  bool shouldHandleCookies_ = true;
  bool shouldUsePipelining_ = false;
  uint64_t networkServiceType_ = 0;
};

}  // namespace plat
