/*
 * Decides whether an HTTP response is acceptable by its status code and MIME type, hands its body
 * on as bytes, and saves or restores the two acceptance sets in a keyed archive. Validation
 * describes a rejection in an error that carries the response, but the body is returned all the
 * same, so callers must look at the error. Decoding runs from decode() through decodeNested(),
 * which makes an object of the archived class and lets its virtual initWithCoder() fill it. The
 * nesting depth travels along those calls.
 */
#include "networking/NKHTTPResponseSerializer.h"

#include "networking/NKCompoundResponseSerializer.h"
#include "networking/NKImageResponseSerializer.h"
#include "networking/NKJSONResponseSerializer.h"
#include "networking/NKPropertyListResponseSerializer.h"
#include "networking/NKXMLParserResponseSerializer.h"
#include "net/URLError.h"

namespace {

// Flattens the response to plain values, because the error's details are a dictionary of values
// and cannot hold the response object itself.
plat::Value responseValue(const plat::URLResponse& response) {
  plat::Value::Dictionary headers;
  for (const auto& [name, value] : response.allHeaderFields().fields()) headers.emplace(name, value);
  return plat::Value(plat::Value::Dictionary{
      {"URL", response.url()}, {"statusCode", response.statusCode()}, {"headers", plat::Value(std::move(headers))}});
}

// Both validation failures are built here, so they carry the same three details: the description,
// the failing URL and the flattened response.
plat::Error failure(int64_t code, std::string description, const plat::URLResponse& response) {
  return plat::Error(NKNetworkingErrorDomain, code,
                     plat::Value::Dictionary{{plat::kErrorDescriptionKey, std::move(description)},
                                             {plat::kURLErrorFailingURLErrorKey, response.url()},
                                             {NKNetworkingOperationFailingURLResponseErrorKey, responseValue(response)}});
}

// Compound serializers may nest; an archive nesting deeper than any real
// configuration would is refused rather than followed.
constexpr int kDeepestNesting = 8;

// Makes a serializer with its class's defaults from the exact archived name. A new serializer
// class needs a line here, or decodeNested() gives null for its archives.
std::shared_ptr<NKHTTPResponseSerializer> serializerOfClass(const std::string& name) {
  if (name == "NKHTTPResponseSerializer") return std::make_shared<NKHTTPResponseSerializer>();
  if (name == "NKJSONResponseSerializer") return std::make_shared<NKJSONResponseSerializer>();
  if (name == "NKXMLParserResponseSerializer") return std::make_shared<NKXMLParserResponseSerializer>();
  if (name == "NKPropertyListResponseSerializer") return std::make_shared<NKPropertyListResponseSerializer>();
  if (name == "NKImageResponseSerializer") return std::make_shared<NKImageResponseSerializer>();
  if (name == "NKCompoundResponseSerializer") return std::make_shared<NKCompoundResponseSerializer>();
  return nullptr;
}

}  // namespace

std::shared_ptr<NKHTTPResponseSerializer> NKHTTPResponseSerializer::decodeNested(
    const plat::KeyedUnarchiver::ObjectDecoder& decoder, int depth) {
  // The outermost serializer has depth 0, so depth 8 still decodes and depth 9 is refused. The
  // kind check alone is not enough: a class that passes it but is missing from the table below
  // also gives null.
  if (depth > kDeepestNesting || !decoder.isKindOfClass("NKHTTPResponseSerializer")) return nullptr;
  std::shared_ptr<NKHTTPResponseSerializer> serializer = serializerOfClass(decoder.className());
  // A serializer whose fields were read in part is dropped here and never reaches the caller.
  if (!serializer || !serializer->initWithCoder(decoder, depth)) return nullptr;
  return serializer;
}

// Fills in the 100 codes from 200 to 299. The content types stay nullopt, so a plain serializer
// accepts any MIME type.
NKHTTPResponseSerializer::NKHTTPResponseSerializer() {
  std::set<int> codes;
  for (int code = 200; code < 300; ++code) codes.insert(code);
  acceptableStatusCodes_ = std::move(codes);
}

bool NKHTTPResponseSerializer::validateResponse(const std::optional<plat::URLResponse>& response,
                                                const std::optional<plat::Value::Data>& data,
                                                std::optional<plat::Error>* error) const {
  // Without an HTTP response there is no status code or MIME type to judge, so it passes.
  if (!response || !response->isHTTP()) return true;
  bool valid = true;
  std::optional<plat::Error> found;
  // A failure here does not end the check, since the status code is tested as well. With a 404
  // that also has an unaccepted type and a non-empty body, the content-type error is made first
  // and then handed to the merge with the status error.
  if (acceptableContentTypes_ && !acceptableContentTypes_->count(response->mimeType())) {
    valid = false;
    // For an empty body the result is false but no error is made: a 200 with no bytes and an
    // unaccepted type returns false and sets *error to nullopt.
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
  // On success *error is left untouched, so the caller should pass in an empty one.
  if (error && !valid) *error = found;
  return valid;
}

NKResponseObject NKHTTPResponseSerializer::responseObjectForResponse(const std::optional<plat::URLResponse>& response,
                                                                     const std::optional<plat::Value::Data>& data,
                                                                     std::optional<plat::Error>* error) {
  // The verdict is deliberately not used to withhold the body: a rejected response still yields
  // its bytes, and the rejection shows only in *error. Absent data gives an empty object, while
  // present but empty data gives a value of zero bytes.
  validateResponse(response, data, error);
  if (!data) return {};
  return NKResponseObject(plat::Value(*data));
}

// The string encoding is not carried over, so the copy starts again with "UTF-8". A subclass has
// to override this, or its copy would be of the base class.
std::shared_ptr<NKHTTPResponseSerializer> NKHTTPResponseSerializer::copy() const {
  auto copy = std::make_shared<NKHTTPResponseSerializer>();
  copyAcceptableSetsTo(*copy);
  return copy;
}

void NKHTTPResponseSerializer::copyAcceptableSetsTo(NKHTTPResponseSerializer& copy) const {
  copy.acceptableStatusCodes_ = acceptableStatusCodes_;
  copy.acceptableContentTypes_ = acceptableContentTypes_;
}

std::vector<std::string> NKHTTPResponseSerializer::archiveClassChain() const { return {"NKHTTPResponseSerializer"}; }

// A nullopt set writes no key, whereas an empty set writes an empty array. The difference matters
// on reading: the first accepts everything, the second nothing.
void NKHTTPResponseSerializer::encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const {
  if (acceptableStatusCodes_) {
    plat::Value::Array codes(acceptableStatusCodes_->begin(), acceptableStatusCodes_->end());
    encoder.encodeValue("acceptableStatusCodes", plat::Value(std::move(codes)));
  }
  if (acceptableContentTypes_) {
    plat::Value::Array types(acceptableContentTypes_->begin(), acceptableContentTypes_->end());
    encoder.encodeValue("acceptableContentTypes", plat::Value(std::move(types)));
  }
}

std::shared_ptr<NKHTTPResponseSerializer> NKHTTPResponseSerializer::decode(
    const plat::KeyedUnarchiver::ObjectDecoder& decoder) {
  return decodeNested(decoder, 0);
}

// Returns false at the first damaged entry, possibly with one set already replaced; decodeNested()
// then discards the object. The depth is not needed here because the base class holds no other
// serializers.
bool NKHTTPResponseSerializer::initWithCoder(const plat::KeyedUnarchiver::ObjectDecoder& decoder, int) {
  // An absent set was nil when archived: everything is accepted.
  acceptableStatusCodes_.reset();
  // The reset above must come first: the constructor has filled in 200 to 299, and an archive
  // without this key would otherwise keep that range.
  if (decoder.containsValueForKey("acceptableStatusCodes")) {
    std::optional<plat::Value> codes = decoder.decodeValue("acceptableStatusCodes");
    if (!codes || !codes->isArray()) return false;
    std::set<int> set;
    for (const plat::Value& code : codes->arrayValue()) {
      // The range is checked before the cast to int. One bad element, such as -1, 1000 or a
      // string, refuses the whole entry instead of being skipped.
      if (!code.isInteger() || code.integerValue() < 0 || code.integerValue() > 999) return false;
      set.insert(static_cast<int>(code.integerValue()));
    }
    acceptableStatusCodes_ = std::move(set);
  }
  // Cleared for the same reason as the codes, as a subclass's defaults may have put types here.
  acceptableContentTypes_.reset();
  if (decoder.containsValueForKey("acceptableContentTypes")) {
    std::optional<plat::Value> types = decoder.decodeValue("acceptableContentTypes");
    if (!types || !types->isArray()) return false;
    std::set<std::string> set;
    for (const plat::Value& type : types->arrayValue()) {
      if (!type.isString()) return false;
      set.insert(type.stringValue());
    }
    acceptableContentTypes_ = std::move(set);
  }
  return true;
}
