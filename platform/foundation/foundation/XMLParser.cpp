/*
 * Feeds a whole in-memory document to libxml2 in one call and turns its SAX2 events into delegate
 * calls. parse() installs the three static callbacks, which find their way back to the parser and
 * delegate through a Context hung on libxml2's own parser context. Events reach the delegate while
 * parse() is still running, so those before an error have been delivered even when it returns
 * false. Failures end up in error_, which each run clears first.
 */
#include "foundation/XMLParser.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>

namespace plat {

namespace {

struct Context {
  XMLParser* parser;
  XMLParserDelegate* delegate;
};

// A null pointer, which libxml2 passes for an element without a namespace, becomes an empty
// string.
std::string text(const xmlChar* chars) { return chars ? reinterpret_cast<const char*>(chars) : std::string(); }

void startElement(void* userData, const xmlChar* localName, const xmlChar*, const xmlChar* uri, int, const xmlChar**,
                  int attributeCount, int, const xmlChar** attributes) {
  auto* context = static_cast<xmlParserCtxtPtr>(userData);
  auto* our = static_cast<Context*>(context->_private);
  if (!our->delegate) return;
  std::map<std::string, std::string> values;
  // Five pointers per attribute: local name, prefix, URI, value start, value end.
  for (int i = 0; i < attributeCount; ++i) {
    const xmlChar** attribute = attributes + 5 * i;
    // Values are not null-terminated, so the length comes from the two pointers: the second
    // attribute's value runs from attributes[8] to attributes[9]. The key is the local name
    // without its prefix.
    values[text(attribute[0])] =
        std::string(reinterpret_cast<const char*>(attribute[3]), static_cast<size_t>(attribute[4] - attribute[3]));
  }
  our->delegate->didStartElement(*our->parser, text(localName), text(uri), values);
}

void endElement(void* userData, const xmlChar* localName, const xmlChar*, const xmlChar* uri) {
  auto* our = static_cast<Context*>(static_cast<xmlParserCtxtPtr>(userData)->_private);
  if (our->delegate) our->delegate->didEndElement(*our->parser, text(localName), text(uri));
}

// Serves plain text and CDATA alike. One run of text may arrive in several calls, so a delegate
// has to join the pieces, and copy them, since the view points into libxml2's buffer.
void characters(void* userData, const xmlChar* chars, int length) {
  auto* our = static_cast<Context*>(static_cast<xmlParserCtxtPtr>(userData)->_private);
  if (our->delegate) {
    our->delegate->foundCharacters(*our->parser,
                                   std::string_view(reinterpret_cast<const char*>(chars), static_cast<size_t>(length)));
  }
}

}  // namespace

XMLParser::XMLParser(Value::Data bytes) : bytes_(std::move(bytes)) {}

bool XMLParser::parse() {
  error_.reset();
  // xmlParseChunk takes its length as an int, so a larger block is refused before any event is
  // sent.
  if (bytes_.size() > static_cast<size_t>(INT_MAX)) {
    error_ = Error(kXMLParserErrorDomain, 1, Value::Dictionary{{kErrorDescriptionKey, "document too large"}});
    return false;
  }
  xmlSAXHandler handler{};
  // Fills in the default SAX2 handlers, so the replacements must come after it or they would be
  // overwritten.
  xmlSAXVersion(&handler, 2);
  handler.startElementNs = startElement;
  handler.endElementNs = endElement;
  handler.characters = characters;
  handler.cdataBlock = characters;
  // No external subset, no entity loading beyond the predefined ones.
  handler.externalSubset = nullptr;
  handler.resolveEntity = nullptr;
  handler.warning = nullptr;
  handler.error = nullptr;
  handler.serror = nullptr;

  // With null user data libxml2 hands the callbacks the parser context itself, which is why they
  // cast userData to xmlParserCtxtPtr.
  xmlParserCtxtPtr context = xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr);
  if (!context) {
    error_ = Error(kXMLParserErrorDomain, 1, Value::Dictionary{{kErrorDescriptionKey, "out of memory"}});
    return false;
  }
  Context our{this, delegate_};
  context->_private = &our;
  xmlCtxtUseOptions(context, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // The final 1 marks the end of the input, so a document cut short is reported here as an error.
  int result = xmlParseChunk(context, reinterpret_cast<const char*>(bytes_.data()), static_cast<int>(bytes_.size()), 1);
  bool ok = result == 0 && context->wellFormed;
  if (!ok) {
    const xmlError* last = xmlCtxtGetLastError(context);
    // The error belongs to the context, so its message is copied before the context is freed.
    std::string message = last && last->message ? last->message : "malformed document";
    while (!message.empty() && message.back() == '\n') message.pop_back();
    error_ = Error(kXMLParserErrorDomain, last ? last->code : 1, Value::Dictionary{{kErrorDescriptionKey, message}});
  }
  // The default document handlers build a tree beside the events; it is not wanted.
  if (context->myDoc) xmlFreeDoc(context->myDoc);
  // This does not free myDoc, so the document has to go first, while the context can still be
  // read.
  xmlFreeParserCtxt(context);
  return ok;
}

}  // namespace plat
