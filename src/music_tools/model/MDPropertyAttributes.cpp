/*
 * Turns the attribute string of a model property into a parsed record. The string is read left to
 * right: a leading 'T', a type measured by typeEncodingLength through the recursive readType, a
 * quoted class name if there is one, then flags set off by commas. Problems are logged; a string
 * that cannot be used yields a null result, while an unknown flag or leftover text does not stop
 * the parse. Accessor names that the flags leave out are derived from the property name, for the
 * setter with capitalizedKeySelector.
 */
#include "music_tools/model/MDPropertyAttributes.h"

#include <cctype>

#include "foundation/SystemLog.h"
#include "music_tools/model/MDClass.h"

namespace {

// Type qualifiers that may precede a type: const, in, inout, out, bycopy, byref, oneway.
bool isQualifier(char c) { return c == 'r' || c == 'n' || c == 'N' || c == 'o' || c == 'O' || c == 'R' || c == 'V'; }

// These codes are complete in one character. '@' and 'b' are left to readType, because more
// characters can belong to them.
bool isSimpleType(char c) {
  switch (c) {
    case 'c': case 'i': case 's': case 'l': case 'q': case 'C': case 'I': case 'S': case 'L': case 'Q':
    case 'f': case 'd': case 'D': case 'B': case 'v': case '*': case '#': case ':': case '?':
      return true;
    default:
      return false;
  }
}

// Returns `at` unchanged when no digit stands there, which is how the bit-field case notices a
// missing width.
size_t skipDigits(std::string_view text, size_t at) {
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

// Reads one type from `at`; the position after it, or nullopt.
std::optional<size_t> readType(std::string_view text, size_t at, int depth) {
  // Pointers, arrays and aggregate members each recurse one level deeper, so a long run of '^'
  // would otherwise use stack for every character.
  if (depth > 64) return std::nullopt;
  while (at < text.size() && isQualifier(text[at])) ++at;
  if (at >= text.size()) return std::nullopt;
  const char c = text[at];
  if (isSimpleType(c)) return at + 1;
  switch (c) {
    case '@':
      return at + 1 + (at + 1 < text.size() && text[at + 1] == '?' ? 1 : 0);  // a block is "@?"
    case 'b': {
      // A bit field needs its width: "b3" is read as two characters, a bare "b" is refused.
      const size_t end = skipDigits(text, at + 1);
      if (end == at + 1) return std::nullopt;
      return end;
    }
    case '^':
      return readType(text, at + 1, depth + 1);
    case '[': {
      // The element count is optional here. For "[12i]" the digits end at index 2, the element
      // type at 3, and the result is 5, just past the bracket.
      auto end = readType(text, skipDigits(text, at + 1), depth + 1);
      if (!end || *end >= text.size() || text[*end] != ']') return std::nullopt;
      return *end + 1;
    }
    case '{':
    case '(': {
      const char close = c == '{' ? '}' : ')';
      size_t p = at + 1;
      while (p < text.size() && text[p] != '=' && text[p] != close) ++p;  // the tag name
      if (p >= text.size()) return std::nullopt;
      // Without '=' the aggregate is opaque, as in "{Foo}", and ends at its closing character.
      // With it, members are read one after another until that character.
      if (text[p] == '=') {
        ++p;
        while (p < text.size() && text[p] != close) {
          // Skipping quoted text also passes over a class name that follows an '@' member, since
          // readType stops right after the '@'.
          if (text[p] == '"') {  // a field name
            const size_t q = text.find('"', p + 1);
            if (q == std::string_view::npos) return std::nullopt;
            p = q + 1;
            continue;
          }
          auto end = readType(text, p, depth + 1);
          if (!end) return std::nullopt;
          p = *end;
        }
        if (p >= text.size()) return std::nullopt;
      }
      return p + 1;
    }
    default:
      return std::nullopt;
  }
}

// The format must hold exactly two %s, the attribute string first and the property name second.
void message(const char* format, const std::string& attributes, const std::string& name) {
  plat::systemLogf(format, attributes.c_str(), name.c_str());
}

}  // namespace

std::optional<size_t> typeEncodingLength(std::string_view text) {
  // Zero means that no type is there, which the parser reports with a different message than an
  // unreadable one.
  if (text.empty() || text.front() == ',') return 0;
  auto end = readType(text, 0, 0);
  if (!end) return std::nullopt;
  return skipDigits(text, *end);  // an old-style frame offset belongs to the type
}

std::unique_ptr<MDPropertyAttributes> parsePropertyAttributes(const MDProperty& property) {
  const std::string& attributes = property.attributes;
  const std::string& name = property.name;
  if (attributes.empty()) {
    plat::systemLogf("ERROR: Could not get attribute string from property %s", name.c_str());
    return nullptr;
  }
  if (attributes.front() != 'T') {
    message("ERROR: Expected attribute string \"%s\" for property %s to start with 'T'", attributes, name);
    return nullptr;
  }
  const std::string_view text(attributes);
  // The length is counted from after the 'T', hence the added 1 wherever it becomes a position in
  // the whole string.
  auto typeLength = typeEncodingLength(text.substr(1));
  if (!typeLength) {
    message("ERROR: Could not read past type in attribute string \"%s\" for property %s", attributes, name);
    return nullptr;
  }
  if (*typeLength == 0) {
    message("ERROR: Invalid type in attribute string \"%s\" for property %s", attributes, name);
    return nullptr;
  }
  auto result = std::make_unique<MDPropertyAttributes>();
  result->typeEncoding = std::string(text.substr(1, *typeLength));
  size_t p = 1 + *typeLength;

  // For T@"Foo",R the encoding is "@" and p is 2, at the opening quote. The closing quote is at 6,
  // so parsing goes on at 7, the comma.
  if (result->typeEncoding == "@" && p < text.size() && text[p] == '"') {
    const size_t close = text.find('"', p + 1);
    if (close == std::string_view::npos) {
      message("ERROR: Could not read class name in attribute string \"%s\" for property %s", attributes, name);
      return nullptr;
    }
    const std::string_view className = text.substr(p + 1, close - p - 1);
    // A class name that is not registered is not an error; objectClass just stays empty.
    if (!className.empty() && MDClass::isKnownClassName(className)) result->objectClass = std::string(className);
    p = close + 1;
  }

  // Anything between the type and the first comma is passed over. When no comma is left, find
  // gives npos, which min turns into the end of the text.
  p = std::min(text.find(',', p), text.size());
  while (p < text.size() && text[p] == ',') {
    if (p + 1 >= text.size()) {  // a comma at the very end
      p = text.size();
      break;
    }
    const char flag = text[p + 1];
    // p now stands behind the flag letter. Flags with a payload must move it on to the next comma
    // or the end, or the loop stops and the rest is reported as unparsed.
    p += 2;
    switch (flag) {
      case 'R':
        result->readOnly = true;
        break;
      case 'N':
        result->nonAtomic = true;
        break;
      case 'W':
        result->weak = true;
        break;
      case 'P':
        result->collectable = true;
        break;
      case 'C':
        result->memoryPolicy = MDPropertyAttributes::Copy;
        break;
      case '&':
        result->memoryPolicy = MDPropertyAttributes::Retain;
        break;
      case 'D':
        result->dynamic = true;
        result->ivarName.reset();
        break;
      case 'G':
      case 'S': {
        const size_t end = std::min(text.find(',', p), text.size());
        // An accessor flag without a name makes the whole record unusable, unlike an unknown flag.
        if (end == p) {
          message("ERROR: Found zero length selector name in attribute string \"%s\" for property %s", attributes,
                  name);
          return nullptr;
        }
        (flag == 'G' ? result->getter : result->setter) = std::string(text.substr(p, end - p));
        p = end;
        break;
      }
      case 'V':
        // The name takes all remaining text, commas included, so this has to be the last
        // attribute. It is a view into property.attributes and dangles if that string is changed
        // or destroyed.
        if (p < text.size()) result->ivarName = text.substr(p);
        p = text.size();
        break;
      case 't':
        message("ERROR: Old-style type encoding is unsupported in attribute string \"%s\" for property %s",
                attributes, name);
        p = std::min(text.find(',', p), text.size());
        break;
      default:
        // Only the letter is consumed. In ",Xab" the loop then finds 'a' instead of a comma and
        // ends, and "ab" is logged below.
        plat::systemLogf("ERROR: Unrecognized attribute string flag '%c' in attribute string \"%s\" for property %s",
                         flag, attributes.c_str(), name.c_str());
        break;
    }
  }
  if (p < text.size()) {
    plat::systemLogf("Warning: Unparsed data \"%s\" in attribute string \"%s\" for property %s",
                     std::string(text.substr(p)).c_str(), attributes.c_str(), name.c_str());
  }
  // Defaults are filled in after the loop so that explicit names win. A property "title" gets
  // "title" and "setTitle:". The dereference needs a property name that is not empty.
  if (result->getter.empty()) result->getter = name;
  if (result->setter.empty()) result->setter = *capitalizedKeySelector("set", name, ":");
  return result;
}

std::optional<std::string> keySelector(std::string_view key, std::string_view suffix) {
  if (key.empty()) return std::nullopt;
  return std::string(key) + std::string(suffix);
}

std::optional<std::string> capitalizedKeySelector(std::string_view prefix, std::string_view key,
                                                  std::string_view suffix) {
  if (key.empty()) return std::nullopt;
  std::string name(prefix);
  // The cast to unsigned char is required because toupper is undefined for negative char values.
  // Only the first character changes, so "fooBar" keeps its inner capital.
  name += static_cast<char>(std::toupper(static_cast<unsigned char>(key.front())));
  name += key.substr(1);
  name += suffix;
  return name;
}
