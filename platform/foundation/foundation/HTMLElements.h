#pragma once
// The elements of an HTML page as a browser's parser would build them
// (libxml2's HTML parser: forgiving, names in lower case), read without
// running anything the page holds.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

struct HTMLElement {
  // In source order; an attribute written without a value has "".
  std::vector<std::pair<std::string, std::string>> attributes;
  // Nullptr when the element has no such attribute (names are lower case).
  const std::string* attribute(std::string_view name) const;
};

// Every element with the (lower-case) tag name, in document order. The bytes
// are read in the named character set when it is given and known, else in
// what the page declares.
std::vector<HTMLElement> htmlElementsByTagName(std::string_view bytes, std::string_view encodingName,
                                               std::string_view tagName);

// What a page says without running it: its title, its text as blocks (a
// heading, a paragraph, a list item, a line…, blanks collapsed as a
// browser does) and its links. Scripts, styles and the head's other parts
// are left out; a block that is one link and nothing else names it.
struct HTMLLink {
  std::string href;  // as written (not resolved)
  std::string text;
};
struct HTMLBlock {
  std::string text;
  bool heading = false;
  int link = -1;  // the index in links when the block is that link alone
  // A visible form control stands alone as a block naming it: the index in
  // forms and in that form's fields.
  int form = -1, field = -1;
};
// A form and the controls that belong to it (those written inside it), in
// source order. Types, the method and names of attributes are lower case;
// the method is "get" unless the page says "post".
struct HTMLFormField {
  std::string type;  // "text" unless given; "submit" for a button that submits
  std::string name;
  std::string value;  // a text area's text, a select's chosen option
  std::string label;  // what a button shows
  bool checked = false;
};
struct HTMLForm {
  std::string action;  // as written (not resolved); empty for the page itself
  std::string method = "get";
  std::vector<HTMLFormField> fields;
};
struct HTMLPage {
  std::string title;
  std::vector<HTMLBlock> blocks;
  std::vector<HTMLLink> links;
  std::vector<HTMLForm> forms;
};
// Forms and fields past these are not read.
inline constexpr size_t kLargestHTMLFormCount = 64;
inline constexpr size_t kLargestHTMLFieldCount = 256;
// The bytes are read in the named character set when it is known, else in
// what the page declares, else in UTF-8. Pages past kLargestHTMLPage bytes
// are read up to there only.
inline constexpr size_t kLargestHTMLPage = size_t{4} << 20;
HTMLPage htmlPage(std::string_view bytes, std::string_view encodingName);

}  // namespace plat
