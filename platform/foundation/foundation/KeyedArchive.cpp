#include "foundation/KeyedArchive.h"

#include "foundation/PropertyList.h"

namespace plat {

struct KeyedUnarchiver::State {
  bool secure = false;
  std::map<int64_t, Value> objects;  // object nodes by id
  std::map<int64_t, std::shared_ptr<void>> decoded;
  std::optional<Error> error;
};

namespace {

constexpr const char* kArchiver = "ZelvoKeyedArchive";
constexpr const char* kTypeKey = "$type";
constexpr const char* kValueKey = "$value";
constexpr const char* kClassKey = "$class";
constexpr const char* kClassesKey = "$classes";
constexpr const char* kIdKey = "$id";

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
      return Value(Value::Dictionary{{kTypeKey, "dictionary"}, {kValueKey, Value(std::move(nodes))}});
    }
    default:
      return value;
  }
}

enum class NodeKind { Value, Object, Ref, Bad };

bool isClassList(const Value* classes) {
  if (!classes) return true;
  if (!classes->isArray()) return false;
  for (const Value& name : classes->arrayValue()) {
    if (!name.isString()) return false;
  }
  return true;
}

bool isId(const Value* id) { return !id || (id->isInteger() && id->integerValue() > 0); }

NodeKind kindOf(const Value& node) {
  if (!node.isDictionary()) return NodeKind::Value;
  const std::string& type = node[kTypeKey].stringValue();
  if (type == "object" && node[kClassKey].isString() && node[kValueKey].isDictionary() &&
      isClassList(node.find(kClassesKey)) && isId(node.find(kIdKey))) {
    return NodeKind::Object;
  }
  if (type == "ref" && node.find(kIdKey) && isId(node.find(kIdKey))) return NodeKind::Ref;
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
  if (node[kTypeKey].stringValue() == "null") return Value();
  Value::Dictionary values;
  for (const auto& [key, element] : node[kValueKey].dictionaryValue()) {
    auto value = decodeNode(element);
    if (!value) return std::nullopt;
    values.emplace(key, std::move(*value));
  }
  return Value(std::move(values));
}

// Object nodes by id and the ids that references name, gathered while checking.
struct Ids {
  std::map<int64_t, Value> objects;
  std::vector<int64_t> references;
};

// Checks a node and everything in it: every node known, objects only where allowed.
std::optional<int64_t> checkNode(const Value& node, KeyedUnarchiver::Mode mode, Ids& ids) {
  switch (kindOf(node)) {
    case NodeKind::Bad:
      return kKeyedArchiveDamaged;
    case NodeKind::Ref:
      if (mode == KeyedUnarchiver::Mode::ValuesOnly) return kKeyedArchiveRefused;
      ids.references.push_back(node[kIdKey].integerValue());
      return std::nullopt;
    case NodeKind::Object:
      if (mode == KeyedUnarchiver::Mode::ValuesOnly) return kKeyedArchiveRefused;
      if (const Value* id = node.find(kIdKey); id && !ids.objects.emplace(id->integerValue(), node).second) {
        return kKeyedArchiveDamaged;  // two objects under one id
      }
      for (const auto& [key, field] : node[kValueKey].dictionaryValue()) {
        if (auto failure = checkNode(field, mode, ids)) return failure;
      }
      return std::nullopt;
    case NodeKind::Value:
      break;
  }
  if (node.isArray()) {
    for (const Value& element : node.arrayValue()) {
      if (auto failure = checkNode(element, mode, ids)) return failure;
    }
  } else if (node.isDictionary() && node[kTypeKey].stringValue() == "dictionary") {
    for (const auto& [key, element] : node[kValueKey].dictionaryValue()) {
      if (auto failure = checkNode(element, mode, ids)) return failure;
    }
  }
  return std::nullopt;
}

Value referenceTo(int64_t id) { return Value(Value::Dictionary{{kTypeKey, "ref"}, {kIdKey, id}}); }

// Drops conditional entries whose object was never written, at every level.
Value pruned(const Value& node, const std::map<int64_t, bool>& written);

Value::Dictionary prunedFields(const Value::Dictionary& fields, const std::map<int64_t, bool>& written) {
  Value::Dictionary kept;
  for (const auto& [key, node] : fields) {
    if (kindOf(node) == NodeKind::Ref) {
      auto it = written.find(node[kIdKey].integerValue());
      if (it == written.end() || !it->second) continue;
    }
    kept.emplace(key, pruned(node, written));
  }
  return kept;
}

Value pruned(const Value& node, const std::map<int64_t, bool>& written) {
  if (node.isArray()) {
    Value::Array members;
    for (const Value& member : node.arrayValue()) members.push_back(pruned(member, written));
    return Value(std::move(members));
  }
  if (kindOf(node) != NodeKind::Object) return node;
  Value copy = node;
  copy.set(kValueKey, Value(prunedFields(node[kValueKey].dictionaryValue(), written)));
  return copy;
}

}  // namespace

const char* archiveClassName(const Value& value) noexcept {
  switch (value.type()) {
    case Value::Type::Null:
      return "Null";
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Real:
      return "Number";
    case Value::Type::String:
      return "String";
    case Value::Type::Data:
      return "Data";
    case Value::Type::Date:
      return "Date";
    case Value::Type::Array:
      return "Array";
    case Value::Type::Dictionary:
      return "Dictionary";
  }
  return "Null";
}

void KeyedArchiver::ObjectEncoder::encodeValue(std::string key, const Value& value) {
  fields_[std::move(key)] = encodeNode(value);
}

void KeyedArchiver::ObjectEncoder::encodeObject(std::string key, const Encodable& object) {
  Value node = archiver_.objectNode(object);
  fields_[std::move(key)] = std::move(node);
}

void KeyedArchiver::ObjectEncoder::encodeConditionalObject(std::string key, const Encodable& object) {
  fields_[std::move(key)] = archiver_.referenceNode(object);
}

void KeyedArchiver::ObjectEncoder::encodeArray(std::string key, const std::vector<Item>& items) {
  Value::Array nodes;
  nodes.reserve(items.size());
  for (const Item& item : items) {
    if (const auto* object = std::get_if<const Encodable*>(&item)) {
      nodes.push_back(*object ? archiver_.objectNode(**object) : encodeNode(Value()));
    } else {
      nodes.push_back(encodeNode(std::get<Value>(item)));
    }
  }
  fields_[std::move(key)] = Value(std::move(nodes));
}

bool KeyedArchiver::ObjectEncoder::requiresSecureCoding() const noexcept { return archiver_.secure_; }

Value KeyedArchiver::referenceNode(const Encodable& object) {
  const void* identity = object.archiveIdentity();
  if (!identity) identity = &object;  // no identity: written only if encoded plainly during this call
  auto [it, fresh] = ids_.try_emplace(identity, static_cast<int64_t>(ids_.size()) + 1);
  written_.try_emplace(it->second, false);
  return referenceTo(it->second);
}

Value KeyedArchiver::objectNode(const Encodable& object) {
  int64_t id = 0;
  if (const void* identity = object.archiveIdentity()) {
    auto [it, fresh] = ids_.try_emplace(identity, static_cast<int64_t>(ids_.size()) + 1);
    id = it->second;
    bool& written = written_[id];
    if (written) return referenceTo(id);  // met before, or still being written (a cycle)
    written = true;
  }
  Value::Dictionary fields;
  ObjectEncoder encoder(*this, fields);
  object.encodeWithArchiver(encoder);
  std::vector<std::string> chain = object.archiveClassChain();
  Value::Dictionary node{{kTypeKey, "object"},
                         {kClassKey, chain.empty() ? std::string() : chain.front()},
                         {kValueKey, Value(std::move(fields))}};
  if (chain.size() > 1) {
    Value::Array superclasses(chain.begin() + 1, chain.end());
    node.emplace(kClassesKey, Value(std::move(superclasses)));
  }
  if (id) node.emplace(kIdKey, id);
  return Value(std::move(node));
}

void KeyedArchiver::encodeValue(std::string key, const Value& value) { topLevel().encodeValue(std::move(key), value); }

void KeyedArchiver::encodeObject(std::string key, const Encodable& object) {
  topLevel().encodeObject(std::move(key), object);
}

void KeyedArchiver::encodeConditionalObject(std::string key, const Encodable& object) {
  topLevel().encodeConditionalObject(std::move(key), object);
}

void KeyedArchiver::encodeObject(std::string key, const ArchivedObject& object) {
  Value::Dictionary fields;
  for (const auto& [name, value] : object.fields) fields.emplace(name, encodeNode(value));
  top_[std::move(key)] = Value(Value::Dictionary{
      {kTypeKey, "object"}, {kClassKey, object.className}, {kValueKey, Value(std::move(fields))}});
}

std::string KeyedArchiver::finishEncoding() const {
  Value archive(Value::Dictionary{
      {"$archiver", kArchiver}, {"$version", kVersion}, {"$top", Value(prunedFields(top_, written_))}});
  return propertyListBytes(archive, PropertyListFormat::Binary);
}

std::optional<KeyedUnarchiver> KeyedUnarchiver::create(std::string_view bytes, Mode mode, Error* error) {
  auto failWith = [&](int64_t code, std::string reason) -> std::optional<KeyedUnarchiver> {
    if (error) *error = Error(kKeyedArchiveErrorDomain, code, Value::Dictionary{{kErrorDescriptionKey, reason}});
    return std::nullopt;
  };
  std::string reason;
  Value archive = propertyListFromBytes(bytes, &reason);
  if (archive["$archiver"].stringValue() != kArchiver || !archive["$version"].isInteger() ||
      !archive["$top"].isDictionary()) {
    return failWith(kKeyedArchiveDamaged, reason.empty() ? "not a keyed archive" : reason);
  }
  if (archive["$version"].integerValue() > KeyedArchiver::kVersion) {
    return failWith(kKeyedArchiveVersion, "the archive was written by a newer version");
  }
  Ids ids;
  for (const auto& [key, node] : archive["$top"].dictionaryValue()) {
    if (auto failure = checkNode(node, mode, ids)) {
      return failWith(*failure, *failure == kKeyedArchiveRefused ? "the archive holds an object under \"" + key + "\""
                                                                 : "damaged entry \"" + key + "\"");
    }
  }
  for (int64_t id : ids.references) {
    if (!ids.objects.count(id)) return failWith(kKeyedArchiveDamaged, "a reference to no object");
  }
  KeyedUnarchiver unarchiver;
  unarchiver.mode_ = mode;
  unarchiver.top_ = archive["$top"].dictionaryValue();
  unarchiver.state_ = std::make_shared<State>();
  unarchiver.state_->objects = std::move(ids.objects);
  return unarchiver;
}

bool KeyedUnarchiver::containsValueForKey(std::string_view key) const { return top_.find(key) != top_.end(); }

std::optional<Value> KeyedUnarchiver::decodeValue(std::string_view key) const {
  auto it = top_.find(key);
  if (it == top_.end()) return std::nullopt;
  return decodeNode(it->second);
}

std::optional<ArchivedObject> KeyedUnarchiver::decodeObject(std::string_view key) const {
  auto it = top_.find(key);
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

KeyedUnarchiver::ObjectDecoder KeyedUnarchiver::topLevel() const {
  Value node(Value::Dictionary{{kTypeKey, "object"}, {kClassKey, ""}, {kValueKey, Value(top_)}});
  return ObjectDecoder(state_, std::move(node));
}

void KeyedUnarchiver::setRequiresSecureCoding(bool secure) noexcept { state_->secure = secure; }
bool KeyedUnarchiver::requiresSecureCoding() const noexcept { return state_->secure; }
std::optional<Error> KeyedUnarchiver::decodingError() const { return state_->error; }

KeyedUnarchiver::ObjectDecoder::ObjectDecoder(std::shared_ptr<State> state, Value node)
    : state_(std::move(state)), node_(std::move(node)), fields_(node_[kValueKey]) {
  className_ = node_[kClassKey].stringValue();
  classChain_.push_back(className_);
  for (const Value& name : node_[kClassesKey].arrayValue()) classChain_.push_back(name.stringValue());
}

bool KeyedUnarchiver::ObjectDecoder::isKindOfClass(std::string_view name) const noexcept {
  for (const std::string& c : classChain_) {
    if (c == name) return true;
  }
  return false;
}

int64_t KeyedUnarchiver::ObjectDecoder::objectId() const noexcept { return node_[kIdKey].integerValue(); }

std::vector<std::string> KeyedUnarchiver::ObjectDecoder::keys() const {
  std::vector<std::string> keys;
  for (const auto& [key, node] : fields_.dictionaryValue()) keys.push_back(key);
  return keys;
}

bool KeyedUnarchiver::ObjectDecoder::requiresSecureCoding() const noexcept { return state_->secure; }

bool KeyedUnarchiver::ObjectDecoder::containsValueForKey(std::string_view key) const {
  return fields_.find(key) != nullptr;
}

std::optional<Value> KeyedUnarchiver::ObjectDecoder::decodeValue(std::string_view key) const {
  const Value* node = fields_.find(key);
  if (!node) return std::nullopt;
  return decodeNode(*node);
}

std::optional<KeyedUnarchiver::Item> KeyedUnarchiver::ObjectDecoder::fail(std::string reason) const {
  state_->error = Error(kKeyedArchiveErrorDomain, kKeyedArchiveRefused,
                        Value::Dictionary{{kErrorDescriptionKey, std::move(reason)}});
  return std::nullopt;
}

std::optional<KeyedUnarchiver::Item> KeyedUnarchiver::ObjectDecoder::itemFor(const Value& node) const {
  switch (kindOf(node)) {
    case NodeKind::Object:
      return Item(ObjectDecoder(state_, node));
    case NodeKind::Ref: {
      auto it = state_->objects.find(node[kIdKey].integerValue());
      if (it == state_->objects.end()) return fail("a reference to no object");
      return Item(ObjectDecoder(state_, it->second));
    }
    case NodeKind::Value:
      if (auto value = decodeNode(node)) return Item(std::move(*value));
      return fail("an array holding objects read as a plain value");
    case NodeKind::Bad:
      break;
  }
  return fail("a damaged entry");
}

std::optional<KeyedUnarchiver::Item> KeyedUnarchiver::ObjectDecoder::decodeItem(std::string_view key) const {
  const Value* node = fields_.find(key);
  if (!node) return std::nullopt;
  auto item = itemFor(*node);
  if (item && state_->secure && std::holds_alternative<ObjectDecoder>(*item)) {
    return fail("the object under \"" + std::string(key) + "\" is decoded without naming its classes");
  }
  return item;
}

std::optional<KeyedUnarchiver::Item> KeyedUnarchiver::ObjectDecoder::decodeItemOfClasses(
    std::string_view key, const std::vector<std::string>& classes) const {
  const Value* node = fields_.find(key);
  if (!node) return std::nullopt;
  auto item = itemFor(*node);
  if (!item) return item;
  std::string found;
  if (const auto* object = std::get_if<ObjectDecoder>(&*item)) {
    for (const std::string& allowed : classes) {
      if (object->isKindOfClass(allowed)) return item;
    }
    found = object->className();
  } else {
    found = archiveClassName(std::get<Value>(*item));
    for (const std::string& allowed : classes) {
      if (allowed == found) return item;
    }
  }
  return fail("the entry \"" + std::string(key) + "\" is of class " + found + ", which is not allowed");
}

std::optional<std::vector<KeyedUnarchiver::Item>> KeyedUnarchiver::ObjectDecoder::decodeArray(
    std::string_view key) const {
  const Value* node = fields_.find(key);
  if (!node || !node->isArray()) return std::nullopt;
  std::vector<Item> items;
  items.reserve(node->size());
  for (const Value& member : node->arrayValue()) {
    auto item = itemFor(member);
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return items;
}

std::shared_ptr<void> KeyedUnarchiver::ObjectDecoder::decodedObject() const {
  auto it = state_->decoded.find(objectId());
  return it == state_->decoded.end() ? nullptr : it->second;
}

void KeyedUnarchiver::ObjectDecoder::setDecodedObject(std::shared_ptr<void> object) const {
  if (objectId() > 0) state_->decoded[objectId()] = std::move(object);
}

}  // namespace plat
