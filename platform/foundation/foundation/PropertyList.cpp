#include "foundation/PropertyList.h"

#include <plist/plist.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/PropertyListCheck.h"
#include "foundation/SystemLog.h"

namespace plat {

namespace {

// Property-list dates count seconds from 2001-01-01 UTC.
constexpr int64_t kReferenceDateSince1970 = 978307200;
constexpr uint64_t kMaxBytes = std::numeric_limits<uint32_t>::max();

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Whether the bytes are well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no surrogates, nothing past U+10FFFF.
bool isUtf8(const char* text, uint64_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (uint64_t i = 0; i < length;) {
    const unsigned char lead = p[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    uint64_t extra = 0;
    uint32_t min = 0;
    uint32_t code = 0;
    if ((lead & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, code = lead & 0x07;
    } else {
      return false;
    }
    if (length - i <= extra) return false;
    for (uint64_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i + k] & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Calls `visit` with each item of an array node, in order. The library's
// iterator steps from item to item; asking for item i by its index walks
// the array from its start each time, which made long arrays quadratic.
template <typename Visit>
void forEachItem(plist_t array, Visit&& visit) {
  plist_array_iter it = nullptr;
  plist_array_new_iter(array, &it);
  if (it == nullptr) return;
  for (;;) {
    plist_t item = nullptr;
    plist_array_next_item(array, it, &item);
    if (item == nullptr) break;
    visit(item);
  }
  std::free(it);
}

// Why a parsed tree cannot be taken in, found without recursion: containers
// nested deeper than the limit, or a string or key that is not UTF-8 (it
// would read here but never survive a binary write, so a stored copy would
// be lost). The bytes were checked for nesting before parsing; the depth is
// checked again to keep the recursive conversion below safe should the
// parser ever read more nesting into them than the check did.
std::optional<std::string> unusableTree(plist_t root) {
  const std::string notText = "a string is not valid UTF-8";
  std::vector<std::pair<plist_t, size_t>> pending{{root, 1}};
  while (!pending.empty()) {
    // Plain names, not a structured binding: the lambda below captures the
    // depth, which clang refuses for a binding.
    const plist_t node = pending.back().first;
    const size_t depth = pending.back().second;
    pending.pop_back();
    const plist_type type = plist_get_node_type(node);
    if (type == PLIST_STRING) {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      if (text != nullptr && !isUtf8(text, length)) return notText;
      continue;
    }
    if (type != PLIST_ARRAY && type != PLIST_DICT) continue;
    if (depth > kMaxPropertyListNesting) {
      return "nested deeper than " + std::to_string(kMaxPropertyListNesting) + " levels";
    }
    if (type == PLIST_ARRAY) {
      forEachItem(node, [&](plist_t item) { pending.emplace_back(item, depth + 1); });
      continue;
    }
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    bool keysAreText = true;
    for (;;) {
      char* key = nullptr;
      plist_t item = nullptr;
      plist_dict_next_item(node, it, &key, &item);
      if (key != nullptr && !isUtf8(key, std::strlen(key))) keysAreText = false;
      std::free(key);
      if (item == nullptr) break;
      pending.emplace_back(item, depth + 1);
    }
    std::free(it);
    if (!keysAreText) return notText;
  }
  return std::nullopt;
}

bool fail(std::string* reason, std::string text) {
  if (reason != nullptr) {
    *reason = std::move(text);
  } else {
    systemLog("property list: " + text);
  }
  return false;
}

Value toValue(plist_t node, bool markedDictionaries);

// An array of a list read with its dictionaries as arrays
// (xmlWithDictionariesAsArrays): the first item tells which it was, the
// keys and values of a dictionary follow it in turn.
Value fromMarkedArray(plist_t node) {
  bool first = true;
  bool isDictionary = false;
  Value::Array array;
  Value::Dictionary dictionary;
  std::optional<std::string> key;
  forEachItem(node, [&](plist_t item) {
    if (first) {
      uint8_t marker = 0;
      plist_get_bool_val(item, &marker);
      isDictionary = marker != 0;
      if (!isDictionary) array.reserve(plist_array_get_size(node) - 1);
      first = false;
    } else if (!isDictionary) {
      array.push_back(toValue(item, true));
    } else if (!key) {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(item, &length);
      key.emplace(text != nullptr ? text : "", text != nullptr ? length : 0);
    } else {
      // Written in order, keys go at the end in constant time; a key seen
      // before replaces its value, as the parser's own dictionaries do.
      if (dictionary.empty() || std::prev(dictionary.end())->first < *key) {
        dictionary.emplace_hint(dictionary.end(), std::move(*key), toValue(item, true));
      } else {
        dictionary.insert_or_assign(std::move(*key), toValue(item, true));
      }
      key.reset();
    }
  });
  return isDictionary ? Value(std::move(dictionary)) : Value(std::move(array));
}

Value toValue(plist_t node, bool markedDictionaries) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value(b != 0);
    }
    case PLIST_UINT: {
      // Eight-byte integers are signed; only 16-byte ones hold values above
      // the signed range, and those wrap as they do in Value itself.
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      return Value(static_cast<int64_t>(u));
    }
    case PLIST_UID: {
      uint64_t u = 0;
      plist_get_uid_val(node, &u);
      return Value(static_cast<int64_t>(u));
    }
    case PLIST_REAL: {
      double r = 0;
      plist_get_real_val(node, &r);
      return Value(r);
    }
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return Value(std::string(text != nullptr ? text : "", text != nullptr ? length : 0));
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      const auto* begin = reinterpret_cast<const uint8_t*>(bytes);
      return Value(bytes != nullptr ? Value::Data(begin, begin + length) : Value::Data{});
    }
    case PLIST_DATE: {
      int32_t sec = 0;
      int32_t usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // The earliest second the library carries is also where it puts dates
      // it cannot carry (non-finite, or before it): no fraction goes below
      // it, or the date would read here and then refuse every later write of
      // the file that holds it.
      if (sec == std::numeric_limits<int32_t>::min()) usec = 0;
      // The library splits the time into truncated seconds and the fraction
      // without its sign, so before the reference date the fraction counts
      // backwards. (Within the second before it the sign is lost entirely.)
      const int64_t signedUsec = sec < 0 && usec > 0 ? -int64_t{usec} : int64_t{usec};
      const auto sinceEpoch =
          std::chrono::seconds(kReferenceDateSince1970 + sec) + std::chrono::microseconds(signedUsec);
      return Value(Value::Date(std::chrono::duration_cast<Value::Date::duration>(sinceEpoch)));
    }
    case PLIST_ARRAY: {
      if (markedDictionaries) return fromMarkedArray(node);
      Value::Array array;
      array.reserve(plist_array_get_size(node));
      forEachItem(node, [&](plist_t item) { array.push_back(toValue(item, false)); });
      return Value(std::move(array));
    }
    case PLIST_DICT: {
      Value::Dictionary dict;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        if (item == nullptr) {
          std::free(key);
          break;
        }
        dict.insert_or_assign(std::string(key != nullptr ? key : ""), toValue(item, false));
        std::free(key);
      }
      std::free(it);
      return Value(std::move(dict));
    }
    default:
      return Value();
  }
}

// Null when the value (or something inside it) has no property-list form.
plist_t toNode(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
      return nullptr;
    case Value::Type::Bool:
      return plist_new_bool(value.boolValue() ? 1 : 0);
    case Value::Type::Integer:
      return plist_new_uint(static_cast<uint64_t>(value.integerValue()));
    case Value::Type::Real:
      return plist_new_real(value.realValue());
    case Value::Type::String:
      return plist_new_string(value.stringValue().c_str());
    case Value::Type::Data: {
      const auto& data = value.dataValue();
      return plist_new_data(reinterpret_cast<const char*>(data.data()), data.size());
    }
    case Value::Type::Date: {
      const auto micros =
          std::chrono::duration_cast<std::chrono::microseconds>(value.dateValue().time_since_epoch()).count() -
          kReferenceDateSince1970 * 1'000'000;
      // Floor division keeps the microseconds in [0, 1e6) before 2001 too.
      int64_t sec = micros / 1'000'000;
      int64_t usec = micros % 1'000'000;
      if (usec < 0) {
        usec += 1'000'000;
        sec -= 1;
      }
      if (sec < std::numeric_limits<int32_t>::min() || sec > std::numeric_limits<int32_t>::max()) return nullptr;
      return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>(usec));
    }
    case Value::Type::Array: {
      PlistPtr array(plist_new_array());
      for (const Value& item : value.arrayValue()) {
        plist_t node = toNode(item);
        if (node == nullptr) return nullptr;
        plist_array_append_item(array.get(), node);
      }
      return array.release();
    }
    case Value::Type::Dictionary: {
      PlistPtr dict(plist_new_dict());
      for (const auto& [key, item] : value.dictionaryValue()) {
        plist_t node = toNode(item);
        if (node == nullptr) return nullptr;
        plist_dict_set_item(dict.get(), key.c_str(), node);
      }
      return dict.release();
    }
  }
  return nullptr;
}

// Text as the library writes it: the three markup characters as entities,
// each at least three bytes longer.
uint64_t leastEscapedBytes(std::string_view text) {
  uint64_t bytes = text.size();
  for (const char c : text) {
    if (c == '&' || c == '<' || c == '>') bytes += 3;
  }
  return bytes;
}

// No more bytes than the library's XML form of the value takes: each node
// on a line of its own, indented a tab per level, in its shortest tag, with
// its text escaped and its data in base64 (the header and the closing
// lines of containers not counted). Lets a value far past what a reader
// takes be refused before its text is made.
uint64_t leastXmlBytes(const Value& root) {
  uint64_t bytes = 0;
  std::vector<std::pair<const Value*, uint64_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    const Value& value = *pending.back().first;
    const uint64_t depth = pending.back().second;
    pending.pop_back();
    bytes += depth + 8;  // "<true/>" and the newline
    switch (value.type()) {
      case Value::Type::String:
        bytes += 10 + leastEscapedBytes(value.stringValue());  // "<string></string>"
        break;
      case Value::Type::Data:
        bytes += 6 + value.dataValue().size() / 3 * 4;  // "<data></data>"
        break;
      case Value::Type::Array:
        for (const Value& item : value.arrayValue()) pending.emplace_back(&item, depth + 1);
        break;
      case Value::Type::Dictionary:
        for (const auto& [key, item] : value.dictionaryValue()) {
          bytes += depth + 1 + 12 + leastEscapedBytes(key);  // "<key></key>" and the newline
          pending.emplace_back(&item, depth + 1);
        }
        break;
      default:
        break;
    }
  }
  return bytes;
}

std::string pastTheCap() {
  return "written out past the " + std::to_string(kMaxPropertyListBytes >> 20) + " MB a reader takes";
}

}  // namespace

Value propertyListFromBytes(std::string_view bytes, std::string* reason) {
  if (bytes.empty()) {
    fail(reason, "empty input");
    return Value();
  }
  if (bytes.size() > kMaxBytes) {
    fail(reason, "input too large");
    return Value();
  }
  plist_t root = nullptr;
  const auto length = static_cast<uint32_t>(bytes.size());
  const bool binary = plist_is_binary(bytes.data(), length) != 0;
  std::string why;
  if (binary) {
    if (!propertyListBytesCanBeParsed(bytes, binary, &why)) {
      fail(reason, why);
      return Value();
    }
    plist_from_bin(bytes.data(), length, &root);
  } else {
    std::string marked;
    if (!xmlWithDictionariesAsArrays(bytes, &marked, &why)) {
      fail(reason, why);
      return Value();
    }
    if (marked.size() > kMaxBytes) {
      fail(reason, "input too large");
      return Value();
    }
    plist_from_xml(marked.data(), static_cast<uint32_t>(marked.size()), &root);
  }
  if (root == nullptr) {
    fail(reason, "not a valid property list");
    return Value();
  }
  PlistPtr owner(root);
  if (std::optional<std::string> why = unusableTree(root)) {
    fail(reason, *why);
    return Value();
  }
  return toValue(root, !binary);
}

std::string propertyListBytes(const Value& value, PropertyListFormat format, std::string* reason) {
  PlistPtr root(toNode(value));
  if (!root) {
    fail(reason, "the value holds a null or a date out of range, which a property list cannot carry");
    return {};
  }
  // Bytes that the reader would refuse are not written: a stored copy with
  // a string that is not UTF-8 would be lost whole on the next read.
  if (std::optional<std::string> why = unusableTree(root.get())) {
    fail(reason, "the value cannot be read back: " + *why);
    return {};
  }
  char* bytes = nullptr;
  uint32_t length = 0;
  std::string out;
  if (format == PropertyListFormat::Xml) {
    plist_to_xml(root.get(), &bytes, &length);
    if (bytes != nullptr) out.assign(bytes, length);
    plist_to_xml_free(bytes);
  } else {
    plist_to_bin(root.get(), &bytes, &length);
    if (bytes != nullptr) out.assign(bytes, length);
    plist_to_bin_free(bytes);
  }
  if (out.empty()) fail(reason, "serialisation failed");
  return out;
}

Value readPropertyList(const std::string& path, std::string* reason) {
  std::string why;
  const std::optional<std::string> bytes = readRegularFile(path, kMaxPropertyListBytes, &why);
  if (!bytes) {
    fail(reason, path + ": " + why);
    return Value();
  }
  Value value = propertyListFromBytes(*bytes, &why);
  if (value.isNull()) fail(reason, path + ": " + why);
  return value;
}

bool writePropertyList(const std::string& path, const Value& value, std::string* reason, WriteDurability durability) {
  // Nothing is stored that its reader refuses: the file it would replace
  // still reads, the larger one never would (every setting lost at once).
  if (leastXmlBytes(value) > kMaxPropertyListBytes) return fail(reason, path + ": " + pastTheCap());
  std::string why;
  const std::string bytes = propertyListBytes(value, PropertyListFormat::Xml, &why);
  if (bytes.empty()) return fail(reason, path + ": " + why);
  if (bytes.size() > kMaxPropertyListBytes) return fail(reason, path + ": " + pastTheCap());
  if (!propertyListBytesCanBeParsed(bytes, false, &why)) {
    return fail(reason, path + ": would not read back: " + why);
  }
  if (!writeFileAtomically(path, bytes, durability, 0666, &why)) return fail(reason, path + ": " + why);
  return true;
}

}  // namespace plat
