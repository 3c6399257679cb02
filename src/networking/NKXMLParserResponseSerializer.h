#pragma once
// Hands XML bodies ("application/xml", "text/xml") on as an XML parser made
// over the body and not yet run.

#include <memory>
#include <string>
#include <vector>

#include "networking/NKHTTPResponseSerializer.h"

class NKXMLParserResponseSerializer : public NKHTTPResponseSerializer {
 public:
  static std::shared_ptr<NKXMLParserResponseSerializer> serializer() {
    return std::make_shared<NKXMLParserResponseSerializer>();
  }
  NKXMLParserResponseSerializer();

  NKResponseObject responseObjectForResponse(const std::optional<plat::URLResponse>& response,
                                             const std::optional<plat::Value::Data>& data,
                                             std::optional<plat::Error>* error) override;

  std::shared_ptr<NKHTTPResponseSerializer> copy() const override;
  std::vector<std::string> archiveClassChain() const override;
};
