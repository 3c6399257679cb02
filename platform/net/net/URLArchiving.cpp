/*
 * Writes URL requests, responses, errors and session configurations into a keyed archive and
 * rebuilds them from one. Each encode method pairs with a decode that must use the same keys. The
 * wrappers only refer to the object they write, so it must outlive them. Decoding gathers type
 * errors in one flag while it reads entries and checks that flag before it builds a result; many
 * entries may be absent and then leave a default in place.
 */
#include "net/URLArchiving.h"

#include <algorithm>
#include <cstdint>

namespace plat {
namespace {

Value headerValue(const HTTPHeaders& headers) {
  Value::Dictionary fields;
  for (const auto& [name, value] : headers.fields()) fields.emplace(name, value);
  return Value(std::move(fields));
}

// An absent entry gives empty headers; nullopt is kept for a value of the wrong shape, such as a
// field that is no string. Since entry() also gives nullopt for a wrong type, callers must test ok
// as well as this result.
std::optional<HTTPHeaders> headersFrom(const std::optional<Value>& value) {
  HTTPHeaders headers;
  if (!value) return headers;
  if (!value->isDictionary()) return std::nullopt;
  for (const auto& [name, field] : value->dictionaryValue()) {
    if (!field.isString()) return std::nullopt;
    headers.set(name, field.stringValue());
  }
  return headers;
}

// The entry when present and of the wanted type; a present entry of
// another type makes *ok false.
std::optional<Value> entry(const KeyedUnarchiver::ObjectDecoder& decoder, std::string_view key,
                           bool (Value::*is)() const noexcept, bool& ok) {
  // ok is only ever cleared here, so one flag can run through a series of calls. A request without
  // "body" leaves it true; one whose "body" is a string clears it.
  if (!decoder.containsValueForKey(key)) return std::nullopt;
  std::optional<Value> value = decoder.decodeValue(key);
  if (!value || !((*value).*is)()) {
    ok = false;
    return std::nullopt;
  }
  return value;
}

}  // namespace

void ArchivedURLRequest::encodeWithArchiver(KeyedArchiver::ObjectEncoder& encoder) const {
  encoder.encodeValue("URL", request_.url());
  encoder.encodeValue("HTTPMethod", request_.httpMethod());
  encoder.encodeValue("headers", headerValue(request_.allHTTPHeaderFields()));
  // An unset body writes no entry, while one that is set but empty is still written, so the two
  // stay distinct in the archive.
  if (const auto& body = request_.httpBody()) encoder.encodeValue("body", Value(Value::Data(body->begin(), body->end())));
  encoder.encodeValue("timeoutInterval", request_.timeoutInterval());
  // Zero or less writes no entry, and the decoded request then keeps the interval URLRequest
  // starts with.
  if (request_.deadlineInterval() > 0) encoder.encodeValue("deadlineInterval", request_.deadlineInterval());
  encoder.encodeValue("cachePolicy", static_cast<int64_t>(request_.cachePolicy()));
  encoder.encodeValue("networkServiceType", static_cast<int64_t>(request_.networkServiceType()));
  encoder.encodeValue("allowsCellularAccess", request_.allowsCellularAccess());
  encoder.encodeValue("HTTPShouldHandleCookies", request_.HTTPShouldHandleCookies());
  encoder.encodeValue("HTTPShouldUsePipelining", request_.HTTPShouldUsePipelining());
}

std::optional<URLRequest> ArchivedURLRequest::decode(const KeyedUnarchiver::ObjectDecoder& decoder) {
  bool ok = true;
  auto url = entry(decoder, "URL", &Value::isString, ok);
  auto method = entry(decoder, "HTTPMethod", &Value::isString, ok);
  auto headers = headersFrom(entry(decoder, "headers", &Value::isDictionary, ok));
  auto body = entry(decoder, "body", &Value::isData, ok);
  auto timeout = entry(decoder, "timeoutInterval", &Value::isNumber, ok);
  auto deadline = entry(decoder, "deadlineInterval", &Value::isNumber, ok);
  auto cachePolicy = entry(decoder, "cachePolicy", &Value::isInteger, ok);
  auto serviceType = entry(decoder, "networkServiceType", &Value::isInteger, ok);
  auto cellular = entry(decoder, "allowsCellularAccess", &Value::isBool, ok);
  auto ceiling = entry(decoder, "maximumDataTaskBodyLength", &Value::isInteger, ok);
  auto cookies = entry(decoder, "HTTPShouldHandleCookies", &Value::isBool, ok);
  auto pipelining = entry(decoder, "HTTPShouldUsePipelining", &Value::isBool, ok);
  // Only the URL is required. Testing ok after all the reads rejects a present entry of the wrong
  // type even where its absence would be fine.
  if (!ok || !url || !headers) return std::nullopt;
  URLRequest request(url->stringValue());
  if (method) request.setHTTPMethod(method->stringValue());
  // setValue takes the value first and the name second, the reverse of headers.set above.
  for (const auto& [name, value] : headers->fields()) request.setValue(value, name);
  if (body) request.setHTTPBody(std::string(body->dataValue().begin(), body->dataValue().end()));
  if (timeout) request.setTimeoutInterval(timeout->realValue());
  if (deadline) request.setDeadlineInterval(deadline->realValue());
  if (cachePolicy) request.setCachePolicy(static_cast<uint64_t>(cachePolicy->integerValue()));
  if (serviceType) request.setNetworkServiceType(static_cast<uint64_t>(serviceType->integerValue()));
  if (cellular) request.setAllowsCellularAccess(cellular->boolValue());
  if (cookies) request.setHTTPShouldHandleCookies(cookies->boolValue());
  if (pipelining) request.setHTTPShouldUsePipelining(pipelining->boolValue());
  return request;
}

// The more specific name comes first. decode tells the two forms apart by asking for
// "HTTPURLResponse", so the name must stay the same in both places.
std::vector<std::string> ArchivedURLResponse::archiveClassChain() const {
  if (response_.isHTTP()) return {"HTTPURLResponse", "URLResponse"};
  return {"URLResponse"};
}

void ArchivedURLResponse::encodeWithArchiver(KeyedArchiver::ObjectEncoder& encoder) const {
  encoder.encodeValue("URL", response_.url());
  if (response_.isHTTP()) {
    encoder.encodeValue("statusCode", response_.statusCode());
    encoder.encodeValue("headers", headerValue(response_.allHeaderFields()));
    // The two forms share only the URL; decode rebuilds an HTTP response from that, the status and
    // the header fields.
    return;
  }
  encoder.encodeValue("MIMEType", response_.mimeType());
  encoder.encodeValue("expectedContentLength", response_.expectedContentLength());
  encoder.encodeValue("textEncodingName", response_.textEncodingName());
}

std::optional<URLResponse> ArchivedURLResponse::decode(const KeyedUnarchiver::ObjectDecoder& decoder) {
  bool ok = true;
  auto url = entry(decoder, "URL", &Value::isString, ok);
  if (!url) return std::nullopt;
  if (decoder.isKindOfClass("HTTPURLResponse")) {
    auto status = entry(decoder, "statusCode", &Value::isInteger, ok);
    auto headers = headersFrom(entry(decoder, "headers", &Value::isDictionary, ok));
    // A missing status fails, whereas missing headers come back as an empty set. The range test
    // precedes the cast to int, so no large archived integer is cut short: 200 passes, 1000 and -1
    // do not.
    if (!ok || !status || !headers || status->integerValue() < 0 || status->integerValue() > 999) return std::nullopt;
    return URLResponse(url->stringValue(), static_cast<int>(status->integerValue()), *headers);
  }
  auto mimeType = entry(decoder, "MIMEType", &Value::isString, ok);
  auto length = entry(decoder, "expectedContentLength", &Value::isInteger, ok);
  auto encoding = entry(decoder, "textEncodingName", &Value::isString, ok);
  if (!ok) return std::nullopt;
  return URLResponse::nonHTTP(url->stringValue(), mimeType ? mimeType->stringValue() : "",
                              length ? length->integerValue() : -1, encoding ? encoding->stringValue() : "");
}

void ArchivedError::encodeWithArchiver(KeyedArchiver::ObjectEncoder& encoder) const {
  encoder.encodeValue("domain", error_.domain());
  encoder.encodeValue("code", error_.code());
  encoder.encodeValue("userInfo", error_.userInfo());
}

std::optional<Error> ArchivedError::decode(const KeyedUnarchiver::ObjectDecoder& decoder) {
  bool ok = true;
  auto domain = entry(decoder, "domain", &Value::isString, ok);
  auto code = entry(decoder, "code", &Value::isInteger, ok);
  auto userInfo = entry(decoder, "userInfo", &Value::isDictionary, ok);
  if (!ok || !domain || !code) return std::nullopt;
  // An absent userInfo becomes an empty dictionary; one of another type has already failed through
  // ok.
  return Error(domain->stringValue(), code->integerValue(), userInfo ? *userInfo : Value(Value::Dictionary{}));
}

}  // namespace plat

namespace plat {

// The kind is reduced to one flag, so whatever is not ephemeral comes back as a default
// configuration.
void ArchivedURLSessionConfiguration::encodeWithArchiver(KeyedArchiver::ObjectEncoder& encoder) const {
  encoder.encodeValue("ephemeral", configuration_.kind() == URLSessionConfiguration::Kind::Ephemeral);
  encoder.encodeValue("HTTPAdditionalHeaders", headerValue(configuration_.HTTPAdditionalHeaders));
  encoder.encodeValue("timeoutIntervalForRequest", configuration_.timeoutIntervalForRequest);
  encoder.encodeValue("allowsCellularAccess", configuration_.allowsCellularAccess);
  // The archived integer is signed, so a larger limit is clamped: UINT64_MAX is stored as
  // INT64_MAX, where a plain cast would give -1, which decode refuses.
  encoder.encodeValue("maximumDataTaskBodyLength",
                      static_cast<int64_t>(std::min<uint64_t>(configuration_.maximumDataTaskBodyLength, INT64_MAX)));
}

std::optional<URLSessionConfiguration> ArchivedURLSessionConfiguration::decode(
    const KeyedUnarchiver::ObjectDecoder& decoder) {
  bool ok = true;
  auto ephemeral = entry(decoder, "ephemeral", &Value::isBool, ok);
  auto headers = headersFrom(entry(decoder, "HTTPAdditionalHeaders", &Value::isDictionary, ok));
  auto timeout = entry(decoder, "timeoutIntervalForRequest", &Value::isNumber, ok);
  auto cellular = entry(decoder, "allowsCellularAccess", &Value::isBool, ok);
  auto ceiling = entry(decoder, "maximumDataTaskBodyLength", &Value::isInteger, ok);
  if (!ok || !headers) return std::nullopt;
  // Starting from a factory configuration fills in the settings that are not archived. An absent
  // flag counts as not ephemeral.
  URLSessionConfiguration configuration = ephemeral && ephemeral->boolValue()
                                              ? URLSessionConfiguration::ephemeralSessionConfiguration()
                                              : URLSessionConfiguration::defaultSessionConfiguration();
  configuration.HTTPAdditionalHeaders = std::move(*headers);
  if (timeout) {
    // The range test is written as a negation so that NaN, which fails both comparisons, is
    // refused too; 30 passes, 0 and 1e9 do not.
    const double seconds = timeout->realValue();
    // A timeout that is no number of seconds at all is damage, not a setting.
    if (!(seconds > 0 && seconds < 1e9)) return std::nullopt;
    configuration.timeoutIntervalForRequest = seconds;
  }
  if (cellular) configuration.allowsCellularAccess = cellular->boolValue();
  if (ceiling) {
    // Checked before the cast, which would turn -1 into the largest uint64_t and so lift the
    // limit; 0 is accepted.
    if (ceiling->integerValue() < 0) return std::nullopt;
    configuration.maximumDataTaskBodyLength = static_cast<uint64_t>(ceiling->integerValue());
  }
  return configuration;
}

}  // namespace plat
