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
    std::optional<plat::Error> own;
    NKResponseObject object = serializer->responseObjectForResponse(response, data, &own);
    if (object) {
      if (error) *error = NKMergeUnderlyingError(own, *error);
      return object;
    }
  }
  return NKHTTPResponseSerializer::responseObjectForResponse(response, data, error);
}
