#pragma once
// An event-driven XML parser over a block of bytes (libxml2's SAX interface).
//
// Made over the bytes and run later: parse() reports elements and text to
// the delegate, in document order, on the calling thread. External entities
// and document type definitions are never loaded.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Error.h"
#include "foundation/Value.h"

namespace plat {

class XMLParser;

class XMLParserDelegate {
 public:
  virtual ~XMLParserDelegate() = default;
  virtual void didStartElement(XMLParser&, const std::string& /*name*/, const std::string& /*namespaceURI*/,
                               const std::map<std::string, std::string>& /*attributes*/) {}
  virtual void didEndElement(XMLParser&, const std::string& /*name*/, const std::string& /*namespaceURI*/) {}
  virtual void foundCharacters(XMLParser&, std::string_view /*text*/) {}
};

inline constexpr const char* kXMLParserErrorDomain = "NSXMLParserErrorDomain";

class XMLParser {
 public:
  explicit XMLParser(Value::Data bytes);

  const Value::Data& data() const { return bytes_; }
  // Not owned; must outlive parse().
  void setDelegate(XMLParserDelegate* delegate) { delegate_ = delegate; }

  // True when the whole document was well formed.
  bool parse();
  const std::optional<Error>& parserError() const { return error_; }

 private:
  Value::Data bytes_;
  XMLParserDelegate* delegate_ = nullptr;
  std::optional<Error> error_;
};

}  // namespace plat
