/*
 * Stores a Graph dictionary and answers messages sent to it by selector name. perform() looks
 * first in a fixed table of own members, then infers a getter or setter from the selector's
 * spelling, and both routes end in the same key map. Reads through objectForKey() and
 * keyEnumerator() replace raw dictionaries and arrays in that map with shared wrappers, while
 * raw() and toValue() leave the map as it is. Protocol checks use the same spelling rules as
 * perform().
 */
#include "plaza/core/PZGraphObject.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "plaza/core/PZGraphObjectArray.h"
#include "foundation/Exception.h"

namespace {

// Kept in the same map as the data, so a marked object counts this key, lists it in
// keyEnumerator() and includes it in toValue().
constexpr const char* kProvisionedKey = "pzsdk:create_object";

size_t colonCount(std::string_view selector) {
  return static_cast<size_t>(std::count(selector.begin(), selector.end(), ':'));
}

// Protocols are compared by address, so a copy of the graph object protocol does not match. The
// search follows adopted protocols to any depth and relies on adoption having no cycles.
bool adoptsGraphObjectProtocol(const PZProtocol& protocol) {
  if (&protocol == &PZGraphObject::graphObjectProtocol()) return true;
  return std::any_of(protocol.adoptedProtocols.begin(), protocol.adoptedProtocols.end(),
                     [](const PZProtocol* adopted) { return adopted && adoptsGraphObjectProtocol(*adopted); });
}

// The messages the graph object answers itself, by selector name.
using OwnMember = std::function<PZGraphValue(PZGraphObject&, const PZGraphValue&)>;
// Built once on first use and never destroyed, so it can still be used while other statics are
// torn down. The transparent std::less<> lets a string_view be looked up without building a
// string.
const std::map<std::string, OwnMember, std::less<>>& ownMembers() {
  static const auto* members = new std::map<std::string, OwnMember, std::less<>>{
      {"count", [](PZGraphObject& o, const PZGraphValue&) { return PZGraphValue(static_cast<int64_t>(o.count())); }},
      {"keyEnumerator",
       [](PZGraphObject& o, const PZGraphValue&) {
         plat::Value::Array keys;
         for (auto& key : o.keyEnumerator()) keys.emplace_back(key);
         return PZGraphValue(plat::Value(std::move(keys)));
       }},
      {"objectForKey:",
       [](PZGraphObject& o, const PZGraphValue& key) { return o.objectForKey(key.value().stringValue()); }},
      {"removeObjectForKey:",
       [](PZGraphObject& o, const PZGraphValue& key) {
         o.removeObjectForKey(key.value().stringValue());
         return PZGraphValue();
       }},
      {"setObject:forKey:", nullptr},  // two arguments: call setObject()
      {"objectID", [](PZGraphObject& o, const PZGraphValue&) { return o.objectID(); }},
      {"setObjectID:",
       [](PZGraphObject& o, const PZGraphValue& v) {
         o.setObjectID(v);
         return PZGraphValue();
       }},
      {"objectDescription", [](PZGraphObject& o, const PZGraphValue&) { return o.objectDescription(); }},
      {"setObjectDescription:",
       [](PZGraphObject& o, const PZGraphValue& v) {
         o.setObjectDescription(v);
         return PZGraphValue();
       }},
      {"provisionedForPost",
       [](PZGraphObject& o, const PZGraphValue&) { return PZGraphValue(o.provisionedForPost()); }},
      {"setProvisionedForPost:",
       [](PZGraphObject& o, const PZGraphValue& v) {
         o.setProvisionedForPost(v.value().boolValue());
         return PZGraphValue();
       }},
  };
  return *members;
}

[[noreturn]] void unrecognised(std::string_view selector) {
  throw plat::Exception(plat::kInvalidArgumentException,
                        "unrecognized selector sent to a graph object: " + std::string(selector));
}

}  // namespace

// The single static instance gives the protocol the one address that the identity checks depend
// on.
const PZProtocol& PZGraphObject::graphObjectProtocol() {
  static const PZProtocol protocol{
      "PZGraphObject",
      {"count", "objectForKey:", "keyEnumerator", "removeObjectForKey:", "setObject:forKey:"},
      {"provisionedForPost", "setProvisionedForPost:"},
      {}};
  return protocol;
}

// Only the top level is copied into the map; nested containers stay raw until a read wraps them.
PZGraphObject::PZGraphObject(plat::Value::Dictionary dictionary) {
  for (auto& [key, value] : dictionary) jsonObject_.emplace(key, PZGraphValue(value));
}

PZGraphObject::Ptr PZGraphObject::graphObject() { return std::make_shared<PZGraphObject>(); }

// Wrapping something already wrapped returns the same wrapper, so the read paths can call this on
// every access without losing shared identity.
PZGraphValue PZGraphObject::graphObjectWrappingObject(const PZGraphValue& object) {
  if (object.isGraphObject() || object.isGraphObjectArray()) return object;
  const plat::Value& value = object.value();
  if (value.isDictionary()) return std::make_shared<PZGraphObject>(value.dictionaryValue());
  if (value.isArray()) return std::make_shared<PZGraphObjectArray>(value.arrayValue());
  return object;
}

PZGraphObject::Ptr PZGraphObject::graphObjectWrappingDictionary(const PZGraphValue& dictionary) {
  return graphObjectWrappingObject(dictionary).graphObject();
}

PZGraphObject::Ptr PZGraphObject::openGraphActionForPost() { return graphObject(); }

PZGraphObject::Ptr PZGraphObject::openGraphObjectForPost() {
  return openGraphObjectForPostWithType({}, {}, {}, {}, {});
}

PZGraphObject::Ptr PZGraphObject::openGraphObjectForPostWithType(const PZGraphValue& type, const PZGraphValue& title,
                                                                 const PZGraphValue& image, const PZGraphValue& url,
                                                                 const PZGraphValue& description) {
  Ptr object = graphObject();
  object->setProvisionedForPost(true);
  // A new post object therefore starts with two entries, the creation marker and "data".
  object->setObject(graphObject(), "data");
  // These go through the inferred setters, so "setType:" ends up under "type" and "setUrl:" under
  // "url".
  if (!type.isNull()) object->perform("setType:", type);
  if (!title.isNull()) object->perform("setTitle:", title);
  if (!image.isNull()) object->perform("setImage:", image);
  if (!url.isNull()) object->perform("setUrl:", url);
  if (!description.isNull()) object->setObjectDescription(description);
  return object;
}

bool PZGraphObject::isGraphObjectID(const Ptr& anObject, const Ptr& anotherObject) {
  if (anObject && anObject == anotherObject) return true;
  if (!anObject || !anotherObject) return false;
  const PZGraphValue first = anObject->objectForKey("id");
  const PZGraphValue second = anotherObject->objectForKey("id");
  // Ids that are not strings never match: two distinct objects that both hold the number 5 as id
  // are different, and so are two objects without an id.
  if (!first.value().isString() || !second.value().isString()) return false;
  return first.value().stringValue() == second.value().stringValue();
}

// Judges by spelling alone. "name" is a getter, "setName:" a setter, and "set:" is neither because
// no name follows the prefix. The letter after "set" is not checked, so "settle:" counts as a
// setter for the key "tle".
PZGraphObject::ImplType PZGraphObject::inferredImplTypeForSelector(std::string_view selector) {
  const size_t colons = colonCount(selector);
  if (colons == 0) return kImplTypeGetter;
  // "setX:" and nothing after its one colon.
  if (colons == 1 && selector.back() == ':' && selector.size() > 4 && selector.substr(0, 3) == "set") {
    return kImplTypeSetter;
  }
  return kImplTypeNone;
}

bool PZGraphObject::isProtocolImplementationInferable(const PZProtocol& protocol, bool checkPZGraphObjectAdoption) {
  if (checkPZGraphObjectAdoption && !adoptsGraphObjectProtocol(protocol)) return false;
  // Must come before the tests below, which would reject this protocol: it has optional methods,
  // and "objectForKey:" is neither getter nor setter.
  if (&protocol == &graphObjectProtocol()) return true;
  if (!protocol.optionalInstanceMethods.empty()) return false;
  for (const std::string& selector : protocol.requiredInstanceMethods) {
    if (inferredImplTypeForSelector(selector) == kImplTypeNone) return false;
  }
  for (const PZProtocol* adopted : protocol.adoptedProtocols) {
    // Adopted protocols are checked for inferable methods only; the adoption requirement applies
    // to the outermost protocol, hence the false.
    if (adopted && !isProtocolImplementationInferable(*adopted, false)) return false;
  }
  return true;
}

// Returns a copy of the keys, so the caller may add or remove entries while walking the result.
std::vector<std::string> PZGraphObject::keyEnumerator() {
  graphObjectifyAll();
  std::vector<std::string> keys;
  keys.reserve(jsonObject_.size());
  for (const auto& entry : jsonObject_) keys.push_back(entry.first);
  return keys;
}

// Replaces any earlier value. Setting null keeps an entry that count() and containsKey() still
// see; removeObjectForKey() is what drops the key.
void PZGraphObject::setObject(PZGraphValue object, std::string key) { jsonObject_[std::move(key)] = std::move(object); }

void PZGraphObject::removeObjectForKey(std::string_view key) {
  if (auto it = jsonObject_.find(key); it != jsonObject_.end()) jsonObject_.erase(it);
}

PZGraphValue PZGraphObject::graphObjectifyAtKey(std::string_view key) {
  auto it = jsonObject_.find(key);
  if (it == jsonObject_.end()) return {};
  // Storing the wrapper back is what makes later reads return the same object and lets changes
  // made through it show up in this parent. A missing key returned above without adding an entry.
  it->second = graphObjectWrappingObject(it->second);
  return it->second;
}

void PZGraphObject::graphObjectifyAll() {
  for (auto& entry : jsonObject_) entry.second = graphObjectWrappingObject(entry.second);
}

// Any selector without a colon gets a yes, whether or not the key exists; reading a missing one
// gives null.
bool PZGraphObject::respondsToSelector(std::string_view selector) const {
  return ownMembers().count(selector) != 0 || inferredImplTypeForSelector(selector) != kImplTypeNone;
}

bool PZGraphObject::conformsToProtocol(const PZProtocol& protocol) const {
  return &protocol == &graphObjectProtocol() || isProtocolImplementationInferable(protocol, true);
}

PZGraphValue PZGraphObject::perform(std::string_view selector, const PZGraphValue& argument) {
  // Own members win over keys of the same name: "count" gives the number of entries, and data
  // stored under "count" has to be read with objectForKey().
  if (auto own = ownMembers().find(selector); own != ownMembers().end()) {
    if (!own->second) unrecognised(selector);
    return own->second(*this, argument);
  }
  switch (inferredImplTypeForSelector(selector)) {
    case kImplTypeGetter:
      return objectForKey(selector);
    case kImplTypeSetter: {
      // Drops "set" and the final colon: "setType:" has 8 characters, so 4 are taken from index 3,
      // giving "Type" and then "type". The inferred type guarantees at least one character, so
      // key[0] exists.
      std::string key(selector.substr(3, selector.size() - 4));
      key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
      setObject(argument, std::move(key));
      return {};
    }
    case kImplTypeNone:
      break;
  }
  unrecognised(selector);
}

bool PZGraphObject::provisionedForPost() const { return raw(kProvisionedKey).value().boolValue(); }

void PZGraphObject::setProvisionedForPost(bool provisioned) {
  if (provisioned) {
    setObject(plat::Value(true), kProvisionedKey);
  } else {
    removeObjectForKey(kProvisionedKey);
  }
}

// Lets const members read without wrapping; a container that is still raw comes back raw.
PZGraphValue PZGraphObject::raw(std::string_view key) const {
  auto it = jsonObject_.find(key);
  return it == jsonObject_.end() ? PZGraphValue() : it->second;
}

// Builds a separate plain dictionary, asking each value to convert itself, and wraps nothing here.
plat::Value PZGraphObject::toValue() const {
  plat::Value::Dictionary dictionary;
  for (const auto& [key, value] : jsonObject_) dictionary.emplace(key, value.toValue());
  return dictionary;
}
