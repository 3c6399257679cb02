#include "networking/NKHTTPResponseSerializer.h"

#include "net/URLError.h"

namespace {

plat::Value responseValue(const plat::URLResponse& response) {
  plat::Value::Dictionary headers;
  for (const auto& [name, value] : response.allHeaderFields().fields()) headers.emplace(name, value);
  return plat::Value(plat::Value::Dictionary{
      {"URL", response.url()}, {"statusCode", response.statusCode()}, {"headers", plat::Value(std::move(headers))}});
}

plat::Error failure(int64_t code, std::string description, const plat::URLResponse& response) {
  return plat::Error(NKNetworkingErrorDomain, code,
                     plat::Value::Dictionary{{plat::kErrorDescriptionKey, std::move(description)},
                                             {plat::kURLErrorFailingURLErrorKey, response.url()},
                                             {NKNetworkingOperationFailingURLResponseErrorKey, responseValue(response)}});
}

}  // namespace

NKHTTPResponseSerializer::NKHTTPResponseSerializer() {
  std::set<int> codes;
  for (int code = 200; code < 300; ++code) codes.insert(code);
  acceptableStatusCodes_ = std::move(codes);
}

bool NKHTTPResponseSerializer::validateResponse(const std::optional<plat::URLResponse>& response,
                                                const std::optional<plat::Value::Data>& data,
                                                std::optional<plat::Error>* error) const {
  if (!response || !response->isHTTP()) return true;
  bool valid = true;
  std::optional<plat::Error> found;
  if (acceptableContentTypes_ && !acceptableContentTypes_->count(response->mimeType())) {
    valid = false;
    if (data && !data->empty()) {
      found = failure(NKErrorCannotDecodeContentData,
                      "Request failed: unacceptable content-type: " + response->mimeType(), *response);
    }
  }
  if (acceptableStatusCodes_ && !acceptableStatusCodes_->count(response->statusCode())) {
    valid = false;
    found = NKMergeUnderlyingError(
        failure(NKErrorBadServerResponse,
                "Request failed: " + plat::URLResponse::localizedStringForStatusCode(response->statusCode()) + " (" +
                    std::to_string(response->statusCode()) + ")",
                *response),
        found);
  }
  if (error && !valid) *error = found;
  return valid;
}

NKResponseObject NKHTTPResponseSerializer::responseObjectForResponse(const std::optional<plat::URLResponse>& response,
                                                                     const std::optional<plat::Value::Data>& data,
                                                                     std::optional<plat::Error>* error) {
  validateResponse(response, data, error);
  if (!data) return {};
  return NKResponseObject(plat::Value(*data));
}
