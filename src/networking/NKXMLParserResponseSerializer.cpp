/*
 * Validates a reply before wrapping its body, so malformed XML comes to light only when the caller
 * runs the parser.
 */
#include "networking/NKXMLParserResponseSerializer.h"

NKXMLParserResponseSerializer::NKXMLParserResponseSerializer() {
  setAcceptableContentTypes(std::set<std::string>{"application/xml", "text/xml"});
}

NKResponseObject NKXMLParserResponseSerializer::responseObjectForResponse(
    const std::optional<plat::URLResponse>& response, const std::optional<plat::Value::Data>& data,
    std::optional<plat::Error>* error) {
  std::optional<plat::Error> local;
  // The check below reads the error back, so a caller that passes null gets a local slot.
  std::optional<plat::Error>* slot = error ? error : &local;
  // A failed validation without a networking-domain match in its error chain still yields a
  // parser.
  if (!validateResponse(response, data, slot) && NKErrorChainHasCode(*slot, NKNetworkingErrorDomain)) return {};
  return NKResponseObject(std::make_shared<plat::XMLParser>(data ? *data : plat::Value::Data{}));
}

std::shared_ptr<NKHTTPResponseSerializer> NKXMLParserResponseSerializer::copy() const {
  auto copy = std::make_shared<NKXMLParserResponseSerializer>();
  copyAcceptableSetsTo(*copy);
  return copy;
}

std::vector<std::string> NKXMLParserResponseSerializer::archiveClassChain() const {
  return {"NKXMLParserResponseSerializer", "NKHTTPResponseSerializer"};
}
