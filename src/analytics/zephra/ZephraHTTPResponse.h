#pragma once
// The outcome of one of the client's HTTP requests: status (0 when no reply
// came), body, header fields with lower-case keys, and the error.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "foundation/Error.h"
#include "foundation/Value.h"

namespace plat {
class URLResponse;
}

class ZephraHTTPResponse {
 public:
  using Data = plat::Value::Data;

  ZephraHTTPResponse() = default;
  // Without a response only the error is kept.
  ZephraHTTPResponse(const plat::URLResponse* response, Data body, std::optional<plat::Error> error);
  ZephraHTTPResponse(Data body, int64_t statusCode, const std::map<std::string, std::string>& headers,
                     std::optional<plat::Error> error);

  const Data& body() const { return body_; }
  int32_t statusCode() const { return statusCode_; }
  const std::optional<plat::Error>& error() const { return error_; }
  const std::map<std::string, std::string>& headers() const { return headers_; }

  // 200 to 399.
  bool isSuccess() const { return statusCode_ >= 200 && statusCode_ <= 399; }
  bool isError() const { return !isSuccess(); }
  std::string description() const;

  // The reply as a property list {"statusCode", "body", "headers"} written
  // atomically to filePath(now); the path, or empty when it was not written.
  std::string saveToDisk() const;
  // None when the file does not hold such a property list.
  static std::optional<ZephraHTTPResponse> readFromURL(const std::string& path);
  static std::string filePath(int64_t seconds);

 private:
  Data body_;
  int32_t statusCode_ = 0;
  std::optional<plat::Error> error_;
  std::map<std::string, std::string> headers_;
};
