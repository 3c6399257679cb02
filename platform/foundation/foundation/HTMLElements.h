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

}  // namespace plat
