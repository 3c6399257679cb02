#pragma once
// A URL request: what to ask of a server.

#include <optional>
#include <string>
#include <string_view>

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
  void setHTTPBody(std::optional<std::string> body) { body_ = std::move(body); }

  // Seconds without progress after which the load fails.
  double timeoutInterval() const { return timeoutInterval_; }
  void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }

  friend bool operator==(const URLRequest&, const URLRequest&) = default;

 private:
  std::string url_;
  std::string method_ = "GET";
  HTTPHeaders headers_;
  std::optional<std::string> body_;
  double timeoutInterval_ = 60.0;
};

}  // namespace plat
