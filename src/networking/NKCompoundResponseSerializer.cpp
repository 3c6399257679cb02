/*
 * Decodes a response by trying a list of serializers in order and falls back to the base class
 * when none yields an object. Copying, archiving and unarchiving carry the list along, with null
 * entries left out of the archive.
 */
#include "networking/NKCompoundResponseSerializer.h"

std::shared_ptr<NKCompoundResponseSerializer> NKCompoundResponseSerializer::compoundSerializerWithResponseSerializers(
    std::vector<std::shared_ptr<NKHTTPResponseSerializer>> serializers) {
  auto compound = std::make_shared<NKCompoundResponseSerializer>();
  compound->setResponseSerializers(std::move(serializers));
  return compound;
}

NKResponseObject NKCompoundResponseSerializer::responseObjectForResponse(
    const std::optional<plat::URLResponse>& response, const std::optional<plat::Value::Data>& data,
    std::optional<plat::Error>* error) {
  for (const auto& serializer : serializers_) {
    if (!serializer) continue;
    // Each attempt gets a fresh error, so a failed one leaves no trace in the caller's.
    std::optional<plat::Error> own;
    NKResponseObject object = serializer->responseObjectForResponse(response, data, &own);
    if (object) {
      // The caller's error is read as well as written: what it already holds is merged with the
      // winner's own.
      if (error) *error = NKMergeUnderlyingError(own, *error);
      return object;
    }
  }
  // The members' errors are gone by now; the caller sees what the base class reports.
  return NKHTTPResponseSerializer::responseObjectForResponse(response, data, error);
}

std::shared_ptr<NKHTTPResponseSerializer> NKCompoundResponseSerializer::copy() const {
  auto copy = std::make_shared<NKCompoundResponseSerializer>();
  // The list is copied but its serializers are shared with the original.
  copy->serializers_ = serializers_;
  return copy;
}

std::vector<std::string> NKCompoundResponseSerializer::archiveClassChain() const {
  return {"NKCompoundResponseSerializer", "NKHTTPResponseSerializer"};
}

void NKCompoundResponseSerializer::encodeWithArchiver(plat::KeyedArchiver::ObjectEncoder& encoder) const {
  NKHTTPResponseSerializer::encodeWithArchiver(encoder);
  std::vector<plat::KeyedArchiver::ObjectEncoder::Item> items;
  for (const auto& serializer : serializers_) {
    if (serializer) items.emplace_back(static_cast<const plat::KeyedArchiver::Encodable*>(serializer.get()));
  }
  encoder.encodeArray("responseSerializers", items);
}

bool NKCompoundResponseSerializer::initWithCoder(const plat::KeyedUnarchiver::ObjectDecoder& decoder, int depth) {
  if (!NKHTTPResponseSerializer::initWithCoder(decoder, depth)) return false;
  serializers_.clear();
  // An archive without the key is valid and gives an empty list.
  if (!decoder.containsValueForKey("responseSerializers")) return true;
  auto items = decoder.decodeArray("responseSerializers");
  if (!items) return false;
  for (const auto& item : *items) {
    // Every member must be a serializer, under secure coding or not.
    const auto* member = std::get_if<plat::KeyedUnarchiver::ObjectDecoder>(&item);
    if (!member) return false;
    std::shared_ptr<NKHTTPResponseSerializer> serializer = decodeNested(*member, depth + 1);
    // One bad member fails the whole decode. The list may then be partly filled, so the object
    // must be discarded.
    if (!serializer) return false;
    serializers_.push_back(std::move(serializer));
  }
  return true;
}
