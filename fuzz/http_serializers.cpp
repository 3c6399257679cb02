// HTTP replies through every response serializer. The input is the reply's
// Content-Type line, a newline, then the body; each serializer reads it as
// configured by the program and once more accepting any content type, so
// that the decoders see every body. An XML parser handed out is run.
#include <memory>
#include <vector>

#include "FuzzReply.h"
#include "networking/NKCompoundResponseSerializer.h"
#include "networking/NKHTTPResponseSerializer.h"
#include "networking/NKJSONResponseSerializer.h"
#include "networking/NKPropertyListResponseSerializer.h"
#include "networking/NKXMLParserResponseSerializer.h"

namespace {

class Walker : public plat::XMLParserDelegate {};

void decode(NKHTTPResponseSerializer& serializer, const plat::URLResponse& response, const plat::Value::Data& body) {
  std::optional<plat::Error> error;
  const NKResponseObject object = serializer.responseObjectForResponse(response, body, &error);
  if (const auto& parser = object.xmlParser()) {
    Walker walker;
    parser->setDelegate(&walker);
    (void)parser->parse();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [response, body] = fuzzsupport::replyOf(data, size, "http://127.0.0.1/reply");

  auto json = NKJSONResponseSerializer::serializer();
  auto jsonWithoutNulls = NKJSONResponseSerializer::serializer();
  jsonWithoutNulls->setRemovesKeysWithNullValues(true);
  std::vector<std::shared_ptr<NKHTTPResponseSerializer>> serializers = {
      NKHTTPResponseSerializer::serializer(),
      json,
      jsonWithoutNulls,
      NKPropertyListResponseSerializer::serializer(),
      NKXMLParserResponseSerializer::serializer(),
  };
  auto compound = NKCompoundResponseSerializer::compoundSerializerWithResponseSerializers(serializers);
  decode(*compound, response, body);
  for (const auto& serializer : serializers) {
    decode(*serializer, response, body);
    serializer->setAcceptableContentTypes(std::nullopt);
    decode(*serializer, response, body);
  }
  return 0;
}
