/*
 * Holds the outcome of one request in memory and carries it to and from a property list on disk.
 * Both constructors narrow the status to 32 bits and fold header names to lower case, so a lookup
 * in headers() must use a lower-case key. saveToDisk names its file by the client clock's current
 * second, and readFromURL rebuilds a response from such a file. The error is not written, so a
 * response read back has none, whatever its status.
 */
#include "analytics/zephra/ZephraHTTPResponse.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "analytics/internal/zephra/ZephraClock.h"
#include "analytics/zephra/ZephraUtil.h"
#include "foundation/PropertyList.h"
#include "net/URLResponse.h"

namespace {

// The lambda takes unsigned char because std::tolower is undefined for the negative values a plain
// char may give for bytes above 0x7F.
std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

ZephraHTTPResponse::ZephraHTTPResponse(const plat::URLResponse* response, Data body, std::optional<plat::Error> error)
    : error_(std::move(error)) {
  // The status stays 0 here, so isError() is true, and the body passed in is dropped.
  if (response == nullptr) return;
  body_ = std::move(body);
  statusCode_ = ZephraUtil::int32FromNSInteger(response->statusCode());
  for (const auto& [name, value] : response->allHeaderFields().fields()) headers_[lowerCase(name)] = value;
}

ZephraHTTPResponse::ZephraHTTPResponse(Data body, int64_t statusCode,
                                       const std::map<std::string, std::string>& headers,
                                       std::optional<plat::Error> error)
    : body_(std::move(body)), statusCode_(ZephraUtil::int32FromNSInteger(statusCode)), error_(std::move(error)) {
  // Names that differ only in case share one key and the last in map order wins: of "ETag" and
  // "etag", "etag" comes later and its value stays.
  for (const auto& [name, value] : headers) headers_[lowerCase(name)] = value;
}

std::string ZephraHTTPResponse::description() const {
  return "status:" + std::to_string(statusCode_) + " error:" + (error_ ? error_->localizedDescription() : "(null)") +
         " body:" + std::string(body_.begin(), body_.end());
}

std::string ZephraHTTPResponse::filePath(int64_t seconds) {
  return ZephraUtil::filePathDirectory() + "/zephraResponse" + std::to_string(seconds);
}

std::string ZephraHTTPResponse::saveToDisk() const {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(ZephraClock::now().time_since_epoch()).count();
  const std::string path = filePath(seconds);
  plat::Value::Dictionary headers;
  for (const auto& [name, value] : headers_) headers.emplace(name, plat::Value(value));
  const plat::Value saved(plat::Value::Dictionary{{"statusCode", plat::Value(statusCode_)},
                                                  {"body", plat::Value(body_)},
                                                  {"headers", plat::Value(std::move(headers))}});
  // A failed write returns before the backup attribute is set, since there is no new file to mark.
  if (!plat::writePropertyList(path, saved)) return {};
  ZephraUtil::addSkipBackupAttributeToItemAtURL(path);
  return path;
}

std::optional<ZephraHTTPResponse> ZephraHTTPResponse::readFromURL(const std::string& path) {
  const plat::Value saved = plat::readPropertyList(path);
  if (!saved.isDictionary()) return std::nullopt;
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : saved["headers"].dictionaryValue()) {
    // A header whose value is not a string is skipped, and the others are kept.
    if (value.isString()) headers[name] = value.stringValue();
  }
  return ZephraHTTPResponse(saved["body"].dataValue(), saved["statusCode"].integerValue(), headers, std::nullopt);
}
