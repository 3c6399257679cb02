/*
 * Parses HTML bytes with libxml2 and copies the wanted parts into plain structs, so that nothing
 * returned points into the tree once it is freed. One entry point gathers elements by tag name;
 * the other settles the character set and hands the tree to PageReader. That reader enters and
 * leaves elements in document order, and its steps share the block being built, a pending blank,
 * and the indices of the open link and form. Ending a block resets the per-block state, so it has
 * to happen before the next block's text or heading mark is set.
 */
#include "foundation/HTMLElements.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <cctype>
#include <initializer_list>
#include <optional>

#include "foundation/TextEncoding.h"

namespace plat {

namespace {

std::string text(const xmlChar* value) { return value ? reinterpret_cast<const char*>(value) : std::string(); }

// Matches are appended to found in document order. The comparison is exact, so tagName must be in
// the lower case that the parser gives names.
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
          // The result is an allocated copy, freed below; it is null for an attribute without a
          // value, which text() turns into "".
          xmlChar* value = xmlNodeListGetString(doc, attribute->children, 1);
          element.attributes.emplace_back(text(attribute->name), text(value));
          xmlFree(value);
        }
        found.push_back(std::move(element));
      }
      if (current->children) {
        // The siblings wait until the children are done.
        if (current->next) pending.push_back(current->next);
        // Pushed after the sibling so that it is popped first, which keeps document order: a
        // parent's subtree is finished before its next sibling is visited.
        pending.push_back(current->children);
        break;
      }
    }
  }
}

// The document in the named character set when it is given and known,
// else in what the page declares; null when nothing could be read.
htmlDocPtr readDocument(std::string_view bytes, std::string_view encodingName) {
  std::optional<std::string> utf8;
  if (!encodingName.empty()) utf8 = decodeText(bytes, encodingName);
  const std::string_view source = utf8 ? std::string_view(*utf8) : bytes;
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
  // Decoded text is announced as UTF-8 so that a charset the page declares is not applied to it a
  // second time. With no decoded text the null name leaves detection to the parser. NONET keeps
  // parsing from fetching anything over the network.
  return htmlReadMemory(source.data(), static_cast<int>(source.size()), nullptr, utf8 ? "UTF-8" : nullptr,
                        options);
}

// A cheap test on the first 1024 bytes: the word in any letter case counts, wherever it stands,
// and the name after it is not examined. It decides just whether the parser's own detection gets a
// chance.
bool declaresCharset(std::string_view bytes) {
  std::string head(bytes.substr(0, 1024));
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head.find("charset") != std::string::npos;
}

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// Walks the tree once, without recursion (deep pages must not overflow
// the stack), gathering the title, the blocks of text and the links.
class PageReader {
 public:
  explicit PageReader(HTMLPage& page) : page_(page) {}

  void read(xmlNodePtr first) {
    // Each entry is a node still to enter, or (second true) an element to
    // leave once its children are done.
    std::vector<std::pair<xmlNodePtr, bool>> pending;
    // Siblings are pushed from last to first, so the stack hands them back in source order.
    for (xmlNodePtr n = last(first); n; n = n->prev) pending.emplace_back(n, false);
    while (!pending.empty()) {
      auto [node, leaving] = pending.back();
      pending.pop_back();
      if (leaving) {
        leave(node);
        continue;
      }
      if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        addText(text(node->content));
        continue;
      }
      if (node->type != XML_ELEMENT_NODE) continue;
      const std::string name = text(node->name);
      if (name == "title") {
        xmlChar* content = xmlNodeGetContent(node);
        // The first title with any text wins; later ones are ignored. The title's text does not go
        // into a block.
        if (page_.title.empty()) page_.title = collapsed(text(content));
        xmlFree(content);
        continue;
      }
      // These controls are taken whole and their children are not walked, so option names and
      // button captions do not also turn up as page text.
      if (name == "textarea" || name == "select" || name == "button") {
        addField(node, name);
        continue;
      }
      if (isOneOf(name, {"script", "style", "head", "noscript", "template", "iframe", "object"})) {
        // The head's title is found inside it all the same.
        if (name == "head") {
          for (xmlNodePtr n = last(node->children); n; n = n->prev) {
            if (n->type == XML_ELEMENT_NODE && text(n->name) == "title") pending.emplace_back(n, false);
          }
        }
        continue;
      }
      enter(node, name);
      // The leaving entry goes below the children, so leave() runs after the whole subtree and can
      // close the link, form or block that enter() opened.
      pending.emplace_back(node, true);
      for (xmlNodePtr n = last(node->children); n; n = n->prev) pending.emplace_back(n, false);
    }
    // Text after the last block element has nothing to end it, so it is stored here.
    endBlock();
  }

 private:
  static xmlNodePtr last(xmlNodePtr n) {
    while (n && n->next) n = n->next;
    return n;
  }
  static bool isBlock(std::string_view name) {
    return isOneOf(name, {"p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "li", "ul", "ol", "dl", "dt", "dd",
                          "tr", "table", "section", "article", "header", "footer", "nav", "aside", "main",
                          "blockquote", "pre", "form", "fieldset", "figure", "figcaption", "hr", "body", "html",
                          "address", "caption", "details", "summary"});
  }
  static bool isHeading(std::string_view name) { return isOneOf(name, {"h1", "h2", "h3", "h4", "h5", "h6"}); }

  // A blank is written just before the next visible character, so leading and trailing ones
  // vanish: " a  b " becomes "a b".
  static std::string collapsed(const std::string& s) {
    std::string out;
    bool space = false;
    for (char c : s) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        space = !out.empty();
      } else {
        if (space) out += ' ';
        space = false;
        out += c;
      }
    }
    return out;
  }

  void enter(xmlNodePtr node, const std::string& name) {
    if (name == "br") {
      endBlock();
      return;
    }
    if (isBlock(name)) {
      // The text before this element must be stored first: endBlock() clears heading_, so setting
      // the flag earlier would mark the wrong block and then lose it.
      endBlock();
      if (isHeading(name)) heading_ = true;
    }
    if (name == "form") {
      // Cleared even when the form limit is reached, so that the controls of a form left out are
      // not added to an earlier one.
      openForm_ = -1;
      if (page_.forms.size() < kLargestHTMLFormCount) {
        HTMLForm form;
        form.action = property(node, "action");
        if (lower(property(node, "method")) == "post") form.method = "post";
        openForm_ = static_cast<int>(page_.forms.size());
        page_.forms.push_back(std::move(form));
      }
      return;
    }
    if (name == "input") {
      addField(node, name);
      return;
    }
    if (name == "a") {
      xmlChar* href = xmlGetProp(node, BAD_CAST "href");
      if (href) {
        // Counts the blank that addText() has yet to write. For "See " and then a link "docs",
        // block_ is "See" and the link starts at 3 + 1 = 4, where "docs" lands in "See docs".
        linkStart_ = block_.size() + (pendingSpace_ && !block_.empty() ? 1 : 0);
        // An index rather than a pointer, since links may reallocate as it grows. An anchor
        // without href leaves openLink_ alone and adds no link.
        openLink_ = static_cast<int>(page_.links.size());
        page_.links.push_back({text(href), {}});
        xmlFree(href);
      }
    }
  }

  void leave(xmlNodePtr node) {
    const std::string name = text(node->name);
    if (name == "a" && openLink_ >= 0) {
      HTMLLink& link = page_.links[static_cast<size_t>(openLink_)];
      // A link with no text can start past the end of the block: after "See " the start is 4 while
      // block_ holds 3 characters. The test gives empty text where substr would throw.
      link.text = linkStart_ < block_.size() ? block_.substr(linkStart_) : std::string();
      // A block that began with this link and holds nothing else is the link.
      if (linkStart_ == 0 && !block_.empty()) wholeLink_ = openLink_;
      else wholeLink_ = -2;
      openLink_ = -1;
      return;
    }
    if (name == "form") openForm_ = -1;
    if (isBlock(name)) endBlock();
  }

  static std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  static std::string property(xmlNodePtr node, const char* name) {
    xmlChar* value = xmlGetProp(node, BAD_CAST name);
    std::string result = text(value);
    xmlFree(value);
    return result;
  }
  // Tells an attribute that is present but empty from one that is absent; property() gives "" for
  // both.
  static bool hasProperty(xmlNodePtr node, const char* name) { return xmlHasProp(node, BAD_CAST name) != nullptr; }

  // A control inside the open form becomes one of its fields; others are
  // not submitted by anything and are left out.
  void addField(xmlNodePtr node, const std::string& element) {
    if (openForm_ < 0) return;
    HTMLForm& form = page_.forms[static_cast<size_t>(openForm_)];
    // At the limit the control is dropped altogether, so it gets no block either and the indices
    // in blocks stay valid.
    if (form.fields.size() >= kLargestHTMLFieldCount) return;
    HTMLFormField field;
    field.name = property(node, "name");
    if (element == "input") {
      field.type = lower(property(node, "type"));
      if (field.type.empty()) field.type = "text";
      field.value = property(node, "value");
      if (field.type == "submit") field.label = field.value.empty() ? "Submit" : field.value;
    } else if (element == "button") {
      field.type = lower(property(node, "type"));
      if (field.type.empty()) field.type = "submit";
      field.value = property(node, "value");
      xmlChar* content = xmlNodeGetContent(node);
      field.label = collapsed(text(content));
      xmlFree(content);
      if (field.label.empty()) field.label = field.value.empty() ? "Submit" : field.value;
    } else if (element == "textarea") {
      field.type = "textarea";
      xmlChar* content = xmlNodeGetContent(node);
      // Kept as written, without collapsing, because line breaks and blanks are part of a text
      // area's value.
      field.value = text(content);
      xmlFree(content);
    } else {  // select: the chosen option, else the first
      field.type = "select";
      bool chosen = false;
      std::vector<xmlNodePtr> pending{node->children};
      // Siblings are pushed below children, so options inside a group are met in source order. An
      // earlier option's value is provisional: with A first and B marked selected, A is stored,
      // then B replaces it and ends the walk. The count bounds the nodes visited in a huge list.
      for (size_t seen = 0; !pending.empty() && !chosen && seen < 4096; ++seen) {
        xmlNodePtr n = pending.back();
        pending.pop_back();
        if (!n) continue;
        if (n->next) pending.push_back(n->next);
        if (n->type != XML_ELEMENT_NODE) continue;
        if (text(n->name) == "option") {
          const bool selected = hasProperty(n, "selected");
          if (selected || field.value.empty()) {
            if (hasProperty(n, "value")) {
              field.value = property(n, "value");
            } else {
              xmlChar* content = xmlNodeGetContent(n);
              field.value = collapsed(text(content));
              xmlFree(content);
            }
          }
          chosen = selected;
        } else if (n->children) {
          pending.push_back(n->children);
        }
      }
    }
    field.checked = hasProperty(node, "checked");
    // Read before the field is moved into the form. A hidden field is kept among the fields but
    // gets no block.
    const bool visible = field.type != "hidden";
    form.fields.push_back(std::move(field));
    if (visible) {
      // Text gathered so far is stored before the control's block, which keeps blocks in page
      // order.
      endBlock();
      HTMLBlock block;
      block.text = form.fields.back().label;
      block.form = openForm_;
      block.field = static_cast<int>(form.fields.size()) - 1;
      page_.blocks.push_back(std::move(block));
    }
  }

  void addText(const std::string& raw) {
    for (char c : raw) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        // The flag outlives this call, so blanks on both sides of a tag still collapse into one:
        // "a <b> b</b>" gives "a b".
        pendingSpace_ = true;
        continue;
      }
      if (pendingSpace_ && !block_.empty()) block_ += ' ';
      pendingSpace_ = false;
      // Text after a closed link means the block is more than the link.
      if (openLink_ < 0 && wholeLink_ != -1) wholeLink_ = -2;
      block_ += c;
    }
  }

  void endBlock() {
    if (!block_.empty()) {
      // Both negative states of wholeLink_ become -1, the value that says the block is not a lone
      // link.
      HTMLBlock block{std::move(block_), heading_, wholeLink_ >= 0 ? wholeLink_ : -1};
      page_.blocks.push_back(std::move(block));
    }
    // A link still open goes on in the next block.
    if (openLink_ >= 0) linkStart_ = 0;
    // Needed after the move above, which leaves the string's contents unspecified.
    block_.clear();
    heading_ = false;
    pendingSpace_ = false;
    wholeLink_ = -1;
  }

  // Borrowed: the page must outlive the reader, which fills it in place.
  HTMLPage& page_;
  std::string block_;
  bool heading_ = false, pendingSpace_ = false;
  int openLink_ = -1;
  int openForm_ = -1;
  // The offset in block_ where the open link's text begins; it has meaning only while openLink_ is
  // not -1.
  size_t linkStart_ = 0;
  // Zero or more is the link that so far makes up the whole block; -2 also covers a block with
  // text before or after its link.
  int wholeLink_ = -1;  // -1: no link closed yet; -2: more than one link
};

}  // namespace

const std::string* HTMLElement::attribute(std::string_view name) const {
  for (const auto& [key, value] : attributes) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::vector<HTMLElement> htmlElementsByTagName(std::string_view bytes, std::string_view encodingName,
                                               std::string_view tagName) {
  std::vector<HTMLElement> found;
  htmlDocPtr doc = readDocument(bytes, encodingName);
  if (!doc) return found;
  collect(doc, doc->children, tagName, found);
  xmlFreeDoc(doc);
  return found;
}

HTMLPage htmlPage(std::string_view bytes, std::string_view encodingName) {
  HTMLPage page;
  // Cut before the charset test and the parse, so both see the same bytes and the size passed to
  // the parser fits an int.
  bytes = bytes.substr(0, kLargestHTMLPage);
  // A set that is not named (or not known) is the page's own declaration,
  // else UTF-8 (the parser's own guess would be Latin-1).
  std::string_view encoding = encodingName;
  if (encoding.empty() || !isKnownTextEncoding(encoding)) {
    encoding = declaresCharset(bytes) ? std::string_view() : std::string_view("UTF-8");
  }
  htmlDocPtr doc = readDocument(bytes, encoding);
  if (!doc) return page;
  PageReader reader(page);
  reader.read(doc->children);
  xmlFreeDoc(doc);
  return page;
}

}  // namespace plat
