/*
 * Turns a response body into a value in stages: inherited validation, bytes to text, text to JSON,
 * then the optional removal of null entries. A validation failure stops the work only when its
 * error chain matches NKNetworkingErrorDomain; otherwise decoding goes on, and a parser error is
 * merged with the one validation left. The archive methods let the base class handle its own
 * fields before the reading options are added.
 */
#include "networking/NKJSONResponseSerializer.h"

#include "foundation/Json.h"
#include "foundation/TextEncoding.h"

std::shared_ptr<NKJSONResponseSerializer> NKJSONResponseSerializer::serializerWithReadingOptions(uint64_t options) {
  auto serializer = std::make_shared<NKJSONResponseSerializer>();
  serializer->setReadingOptions(options);
  return serializer;
}

NKJSONResponseSerializer::NKJSONResponseSerializer() {
  setAcceptableContentTypes(std::set<std::string>{"application/json", "text/json", "text/javascript"});
}

NKResponseObject NKJSONResponseSerializer::responseObjectForResponse(const std::optional<plat::URLResponse>& response,
                                                                     const std::optional<plat::Value::Data>& data,
                                                                     std::optional<plat::Error>* error) {
  // Without a slot of the caller's, errors go to one of our own.
  std::optional<plat::Error> local;
  // The error has to be readable here even when the caller passed none, because the next line
  // looks into it to decide whether to go on.
  std::optional<plat::Error>* slot = error ? error : &local;
  if (!validateResponse(response, data, slot) && NKErrorChainHasCode(*slot, NKNetworkingErrorDomain)) return {};
  std::string encoding = stringEncoding();
  if (response && plat::isKnownTextEncoding(response->textEncodingName())) encoding = response->textEncodingName();

  std::optional<plat::Value> result;
  std::optional<plat::Error> decoding;
  std::optional<std::string> text;
  if (data) text = plat::decodeText(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), encoding);
  // A body of exactly one space counts as no content: it is not parsed and adds no parser error.
  // Missing data takes the same path.
  if (text && *text != " ") {
    // An empty body returns before the merge, so the slot keeps just what validation put there.
    if (text->empty()) return {};
    std::string reason;
    plat::Value parsed = plat::parseJson(*text, &reason);
    // Success is told by the reason staying empty, not by the value, since the text null parses to
    // a valid null.
    if (reason.empty()) {
      result = std::move(parsed);
    } else {
      decoding = plat::Error(NKParserErrorDomain, NKParserErrorCode,
                             plat::Value::Dictionary{{plat::kErrorDescriptionKey, "The data is not valid JSON: " + reason}});
    }
  }
  if (result && removesKeysWithNullValues_) result = NKJSONObjectWithoutNullValues(*result);
  *slot = NKMergeUnderlyingError(decoding, *slot);
  // Empty means that nothing was parsed. The JSON text null does give a result, so it is returned
  // as an object holding null.
  if (!result) return {};
  return NKResponseObject(std::move(*result));
}

// Builds a new tree and leaves the argument untouched. For example,
// {"a":null,"b":[null,{"c":null}]} becomes {"b":[null,{}]}: containers emptied on the way are
// kept.
plat::Value NKJSONObjectWithoutNullValues(const plat::Value& value) {
  if (value.isArray()) {
    plat::Value::Array out;
    out.reserve(value.size());
    for (const plat::Value& element : value.arrayValue()) out.push_back(NKJSONObjectWithoutNullValues(element));
    return plat::Value(std::move(out));
  }
  if (value.isDictionary()) {
    plat::Value::Dictionary out;
    for (const auto& [key, element] : value.dictionaryValue()) {
      if (!element.isNull()) out.emplace(key, NKJSONObjectWithoutNullValues(element));
    }
    return plat::Value(std::move(out));
  }
  return value;
}

std::shared_ptr<NKHTTPResponseSerializer> NKJSONResponseSerializer::copy() const {
  auto copy = std::make_shared<NKJSONResponseSerializer>();
  copy->readingOptions_ = readingOptions_;
  return copy;
}

std::vector<std::string> NKJSONResponseSerializer::archiveClassChain() const {
  return {"NKJSONResponseSerializer", "NKHTTPResponseSerializer"};
}

void NKJSONResponseSerializer::encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const {
  NKHTTPResponseSerializer::encodeWithArchiver(encoder);
  // The bits are stored as a signed integer and cast back on reading, so a set top bit survives
  // the round trip.
  encoder.encodeValue("readingOptions", static_cast<int64_t>(readingOptions_));
}

bool NKJSONResponseSerializer::initWithCoder(const plat::KeyedUnarchiver::ObjectDecoder& decoder, int depth) {
  if (!NKHTTPResponseSerializer::initWithCoder(decoder, depth)) return false;
  // An archive without this key is accepted and leaves the options as they are; a value that is
  // not an integer rejects the whole archive.
  if (auto options = decoder.decodeValue("readingOptions")) {
    if (!options->isInteger()) return false;
    readingOptions_ = static_cast<uint64_t>(options->integerValue());
  }
  return true;
}
