/*
 * Decodes a response body as a property list after the base class has checked the response.
 * Validation and decoding errors are merged into one slot, the caller's or a local one, so the
 * code between need not ask whether the caller wants errors. The format and read options are
 * carried along by the factory, copy and the archive methods.
 */
#include "networking/NKPropertyListResponseSerializer.h"

#include "foundation/PropertyList.h"

std::shared_ptr<NKPropertyListResponseSerializer> NKPropertyListResponseSerializer::serializerWithFormat(
    uint64_t format, uint64_t readOptions) {
  auto serializer = std::make_shared<NKPropertyListResponseSerializer>();
  serializer->setFormat(format);
  serializer->setReadOptions(readOptions);
  return serializer;
}

NKPropertyListResponseSerializer::NKPropertyListResponseSerializer() {
  setAcceptableContentTypes(std::set<std::string>{"application/x-plist"});
}

NKResponseObject NKPropertyListResponseSerializer::responseObjectForResponse(
    const std::optional<plat::URLResponse>& response, const std::optional<plat::Value::Data>& data,
    std::optional<plat::Error>* error) {
  // Without a slot of the caller's, errors go to one of our own.
  std::optional<plat::Error> local;
  std::optional<plat::Error>* slot = error ? error : &local;
  // Failed validation ends the call only when NKErrorChainHasCode also finds the networking
  // domain's error; after another failure the body is still decoded, and the error waits in the
  // slot for the merge below.
  if (!validateResponse(response, data, slot) && NKErrorChainHasCode(*slot, NKNetworkingErrorDomain)) return {};
  std::optional<plat::Value> result;
  std::optional<plat::Error> decoding;
  // Without data neither result nor decoding is set, so the call returns an empty object and adds
  // no parse error.
  if (data) {
    std::string reason;
    plat::Value parsed =
        plat::propertyListFromBytes(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), &reason);
    // A null value counts as failure even when no reason was given.
    if (reason.empty() && !parsed.isNull()) {
      result = std::move(parsed);
    } else {
      decoding = plat::Error(
          NKParserErrorDomain, NKParserErrorCode,
          plat::Value::Dictionary{{plat::kErrorDescriptionKey, "The data is not a property list: " + reason}});
    }
  }
  *slot = NKMergeUnderlyingError(decoding, *slot);
  if (!result) return {};
  return NKResponseObject(std::move(*result));
}

std::shared_ptr<NKHTTPResponseSerializer> NKPropertyListResponseSerializer::copy() const {
  auto copy = std::make_shared<NKPropertyListResponseSerializer>();
  copy->format_ = format_;
  copy->readOptions_ = readOptions_;
  return copy;
}

// The most derived class comes first, then its base.
std::vector<std::string> NKPropertyListResponseSerializer::archiveClassChain() const {
  return {"NKPropertyListResponseSerializer", "NKHTTPResponseSerializer"};
}

void NKPropertyListResponseSerializer::encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const {
  NKHTTPResponseSerializer::encodeWithArchiver(encoder);
  encoder.encodeValue("format", static_cast<int64_t>(format_));
  encoder.encodeValue("readOptions", static_cast<int64_t>(readOptions_));
}

bool NKPropertyListResponseSerializer::initWithCoder(const plat::KeyedUnarchiver::ObjectDecoder& decoder, int depth) {
  if (!NKHTTPResponseSerializer::initWithCoder(decoder, depth)) return false;
  // A missing key keeps the field's value, while a value that is not an integer fails the whole
  // decoding. format_ may already have changed when readOptions fails, so do not rely on the
  // fields after a false return.
  for (auto [key, field] : {std::pair{"format", &format_}, {"readOptions", &readOptions_}}) {
    if (auto value = decoder.decodeValue(key)) {
      if (!value->isInteger()) return false;
      *field = static_cast<uint64_t>(value->integerValue());
    }
  }
  return true;
}
