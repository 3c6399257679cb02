/*
 * Turns values into tagged nodes stored in a binary property list, and back. The archiver encodes
 * each entry when it is given, collects the nodes in top_ and wraps them with a header in
 * finishEncoding(). On the way back, create() checks the header, the version and then the nodes
 * before it hands out an unarchiver. That unarchiver keeps the raw nodes and decodes an entry each
 * time it is asked for.
 */
#include "foundation/KeyedArchive.h"

#include "foundation/PropertyList.h"

namespace plat {

namespace {

// These strings are part of the stored bytes. Changing one makes existing archives that contain it
// unreadable.
constexpr const char* kArchiver = "ZelvoKeyedArchive";
constexpr const char* kTypeKey = "$type";
constexpr const char* kValueKey = "$value";
constexpr const char* kClassKey = "$class";

// Works from the leaves up: {"a": null} becomes {"$type": "dictionary", "$value": {"a": {"$type":
// "null"}}}. The nodes made here must stay in step with what kindOf() accepts and decodeNode()
// undoes.
Value encodeNode(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
      return Value(Value::Dictionary{{kTypeKey, "null"}});
    case Value::Type::Array: {
      Value::Array nodes;
      nodes.reserve(value.size());
      for (const Value& element : value.arrayValue()) nodes.push_back(encodeNode(element));
      return Value(std::move(nodes));
    }
    case Value::Type::Dictionary: {
      Value::Dictionary nodes;
      for (const auto& [key, element] : value.dictionaryValue()) nodes.emplace(key, encodeNode(element));
      // Wrapping every dictionary keeps the caller's keys apart from the tags. A caller's own
      // {"$type": "null"} lands inside "$value" and comes back as a dictionary, not as null.
      return Value(Value::Dictionary{{kTypeKey, "dictionary"}, {kValueKey, Value(std::move(nodes))}});
    }
    default:
      return value;
  }
}

enum class NodeKind { Value, Object, Bad };

// Judges this one node by its tag and the type of its payload, without looking at its children;
// checkNode() and decodeNode() do the descending. A dictionary with an unknown tag is Bad, while
// anything that is not a dictionary counts as a plain value.
NodeKind kindOf(const Value& node) {
  if (!node.isDictionary()) return NodeKind::Value;
  const std::string& type = node[kTypeKey].stringValue();
  if (type == "object" && node[kClassKey].isString() && node[kValueKey].isDictionary()) return NodeKind::Object;
  if (type == "null" || (type == "dictionary" && node[kValueKey].isDictionary())) return NodeKind::Value;
  return NodeKind::Bad;
}

// Decodes a plain-value node; nullopt when it, or anything inside, is not one.
std::optional<Value> decodeNode(const Value& node) {
  if (kindOf(node) != NodeKind::Value) return std::nullopt;
  if (node.isArray()) {
    Value::Array values;
    for (const Value& element : node.arrayValue()) {
      auto value = decodeNode(element);
      if (!value) return std::nullopt;
      values.push_back(std::move(*value));
    }
    return Value(std::move(values));
  }
  if (!node.isDictionary()) return node;
  // This is a present optional holding a null Value, which callers must keep distinct from
  // nullopt, the sign of failure.
  if (node[kTypeKey].stringValue() == "null") return Value();
  Value::Dictionary values;
  // kindOf() has already established that the tag is "dictionary" and the payload a dictionary, as
  // null was handled above.
  for (const auto& [key, element] : node[kValueKey].dictionaryValue()) {
    auto value = decodeNode(element);
    if (!value) return std::nullopt;
    values.emplace(key, std::move(*value));
  }
  return Value(std::move(values));
}

// Checks a node and everything in it: every node known, objects only where allowed.
std::optional<int64_t> checkNode(const Value& node, KeyedUnarchiver::Mode mode) {
  // The result is the failure code, so nullopt means the node is good. The search stops at the
  // first failure.
  switch (kindOf(node)) {
    case NodeKind::Bad:
      return kKeyedArchiveDamaged;
    case NodeKind::Object:
      if (mode == KeyedUnarchiver::Mode::ValuesOnly) return kKeyedArchiveRefused;
      // Fields are checked in the same mode, so an object nested in an object passes here in
      // Objects mode, though decodeObject() later answers nullopt for it.
      for (const auto& [key, field] : node[kValueKey].dictionaryValue()) {
        if (auto failure = checkNode(field, mode)) return failure;
      }
      return std::nullopt;
    case NodeKind::Value:
      break;
  }
  // Null nodes and scalars have nothing to descend into and fall through to the good result.
  if (node.isArray()) {
    for (const Value& element : node.arrayValue()) {
      if (auto failure = checkNode(element, mode)) return failure;
    }
  } else if (node.isDictionary() && node[kTypeKey].stringValue() == "dictionary") {
    for (const auto& [key, element] : node[kValueKey].dictionaryValue()) {
      if (auto failure = checkNode(element, mode)) return failure;
    }
  }
  return std::nullopt;
}

}  // namespace

void KeyedArchiver::encodeValue(std::string key, const Value& value) { top_[std::move(key)] = encodeNode(value); }

// The fields are plain values, so this call cannot put one object inside another.
void KeyedArchiver::encodeObject(std::string key, const ArchivedObject& object) {
  Value::Dictionary fields;
  for (const auto& [name, value] : object.fields) fields.emplace(name, encodeNode(value));
  top_[std::move(key)] = Value(Value::Dictionary{
      {kTypeKey, "object"}, {kClassKey, object.className}, {kValueKey, Value(std::move(fields))}});
}

// Copies top_ and leaves the archiver unchanged, so entries may be added afterwards and the
// archive finished again.
std::string KeyedArchiver::finishEncoding() const {
  Value archive(Value::Dictionary{{"$archiver", kArchiver}, {"$version", kVersion}, {"$top", Value(top_)}});
  return propertyListBytes(archive, PropertyListFormat::Binary);
}

std::optional<KeyedUnarchiver> KeyedUnarchiver::create(std::string_view bytes, Mode mode, Error* error) {
  auto failWith = [&](int64_t code, std::string reason) -> std::optional<KeyedUnarchiver> {
    if (error) *error = Error(kKeyedArchiveErrorDomain, code, Value::Dictionary{{kErrorDescriptionKey, reason}});
    return std::nullopt;
  };
  std::string reason;
  Value archive = propertyListFromBytes(bytes, &reason);
  // Also catches bytes that are not a usable property list; the parser's own reason, when it gave
  // one, is reported in place of the general text.
  if (archive["$archiver"].stringValue() != kArchiver || !archive["$version"].isInteger() ||
      !archive["$top"].isDictionary()) {
    return failWith(kKeyedArchiveDamaged, reason.empty() ? "not a keyed archive" : reason);
  }
  // Tested before the nodes, so an archive from a newer version is reported as such and not as
  // damaged for holding unknown nodes. Lower version numbers are accepted.
  if (archive["$version"].integerValue() > KeyedArchiver::kVersion) {
    return failWith(kKeyedArchiveVersion, "the archive was written by a newer version");
  }
  // One bad entry rejects the whole archive, even if the caller would never ask for it. The
  // message names the top-level key, however deep the failure lies.
  for (const auto& [key, node] : archive["$top"].dictionaryValue()) {
    if (auto failure = checkNode(node, mode)) {
      return failWith(*failure, *failure == kKeyedArchiveRefused ? "the archive holds an object under \"" + key + "\""
                                                                 : "damaged entry \"" + key + "\"");
    }
  }
  KeyedUnarchiver unarchiver;
  unarchiver.mode_ = mode;
  unarchiver.top_ = archive["$top"].dictionaryValue();
  return unarchiver;
}

bool KeyedUnarchiver::containsValueForKey(std::string_view key) const { return top_.find(key) != top_.end(); }

std::optional<Value> KeyedUnarchiver::decodeValue(std::string_view key) const {
  auto it = top_.find(key);
  if (it == top_.end()) return std::nullopt;
  // An object, or an array or dictionary containing one, gives nullopt just as an absent key does;
  // containsValueForKey() tells the cases apart.
  return decodeNode(it->second);
}

std::optional<ArchivedObject> KeyedUnarchiver::decodeObject(std::string_view key) const {
  auto it = top_.find(key);
  // The end test must come before kindOf(), which dereferences the iterator.
  if (mode_ != Mode::Objects || it == top_.end() || kindOf(it->second) != NodeKind::Object) return std::nullopt;
  ArchivedObject object;
  object.className = it->second[kClassKey].stringValue();
  for (const auto& [name, node] : it->second[kValueKey].dictionaryValue()) {
    auto value = decodeNode(node);
    if (!value) return std::nullopt;  // objects inside objects wait for a caller that needs them
    object.fields.emplace(name, std::move(*value));
  }
  return object;
}

}  // namespace plat
