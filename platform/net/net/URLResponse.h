#pragma once
// A URL response: status, header fields and what they say about the body.

#include <cstdint>
#include <string>

#include "net/HTTPHeaders.h"

namespace plat {

class URLResponse {
 public:
  URLResponse() = default;
  // An HTTP response; the MIME type, text encoding and expected length are
  // read from the header fields.
  URLResponse(std::string url, int statusCode, HTTPHeaders headers);
  // A response that is not HTTP (a file, for instance).
  static URLResponse nonHTTP(std::string url, std::string mimeType, int64_t expectedContentLength,
                             std::string textEncodingName = {});

  const std::string& url() const { return url_; }
  bool isHTTP() const { return isHTTP_; }
  // 0 for a response that is not HTTP.
  int statusCode() const { return statusCode_; }
  const HTTPHeaders& allHeaderFields() const { return headers_; }
  // Lower case, without parameters; empty when the server named none.
  const std::string& mimeType() const { return mimeType_; }
  // The charset parameter of the content type as sent; empty when absent.
  const std::string& textEncodingName() const { return textEncodingName_; }
  // -1 when the length is unknown.
  int64_t expectedContentLength() const { return expectedContentLength_; }

  // A short English text for a status code ("not found").
  static std::string localizedStringForStatusCode(int statusCode);

 private:
  std::string url_;
  bool isHTTP_ = false;
  int statusCode_ = 0;
  HTTPHeaders headers_;
  std::string mimeType_;
  std::string textEncodingName_;
  int64_t expectedContentLength_ = -1;
};

}  // namespace plat
