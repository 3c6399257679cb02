#include "foundation/HTMLElements.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <optional>

#include "foundation/TextEncoding.h"

namespace plat {

namespace {

std::string text(const xmlChar* value) { return value ? reinterpret_cast<const char*>(value) : std::string(); }

void collect(xmlDocPtr doc, xmlNodePtr node, std::string_view tagName, std::vector<HTMLElement>& found) {
  // Iterative preorder walk: deep pages must not overflow the stack.
  std::vector<xmlNodePtr> pending{node};
  while (!pending.empty()) {
    xmlNodePtr current = pending.back();
    pending.pop_back();
    for (; current; current = current->next) {
      if (current->type != XML_ELEMENT_NODE) continue;
      if (text(current->name) == tagName) {
        HTMLElement element;
        for (xmlAttrPtr attribute = current->properties; attribute; attribute = attribute->next) {
          xmlChar* value = xmlNodeListGetString(doc, attribute->children, 1);
          element.attributes.emplace_back(text(attribute->name), text(value));
          xmlFree(value);
        }
        found.push_back(std::move(element));
      }
      if (current->children) {
        // The siblings wait until the children are done.
        if (current->next) pending.push_back(current->next);
        pending.push_back(current->children);
        break;
      }
    }
  }
}

}  // namespace

const std::string* HTMLElement::attribute(std::string_view name) const {
  for (const auto& [key, value] : attributes) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::vector<HTMLElement> htmlElementsByTagName(std::string_view bytes, std::string_view encodingName,
                                               std::string_view tagName) {
  std::optional<std::string> utf8;
  if (!encodingName.empty()) utf8 = decodeText(bytes, encodingName);
  const std::string_view source = utf8 ? std::string_view(*utf8) : bytes;
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
  htmlDocPtr doc = htmlReadMemory(source.data(), static_cast<int>(source.size()), nullptr,
                                  utf8 ? "UTF-8" : nullptr, options);
  std::vector<HTMLElement> found;
  if (!doc) return found;
  collect(doc, doc->children, tagName, found);
  xmlFreeDoc(doc);
  return found;
}

}  // namespace plat
