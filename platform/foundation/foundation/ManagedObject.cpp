/*
 * Keeps one object's attributes and relationships in two maps that gain an entry on the first
 * write of a key, and checks them against the entity's description. The accessors pass through
 * property(), which throws for a key the entity lacks. Storing and validating are separate steps:
 * a setter accepts a value of any type, and a mismatch shows up once a validate method is called.
 * Relationships are written on this object alone; the targets are not changed.
 */
#include "foundation/ManagedObject.h"

#include <cstdio>

#include "foundation/Exception.h"

namespace plat {

namespace {

// Integers and booleans stand in for each other, and a real attribute takes whatever counts as a
// number. Null has no case of its own, so callers must deal with it first.
bool hasType(const Value& value, AttributeType type) {
  switch (type) {
    case AttributeType::Any:
      return true;
    case AttributeType::Integer:
      return value.isInteger() || value.isBool();
    case AttributeType::Real:
      return value.isNumber();
    case AttributeType::Bool:
      return value.isBool() || value.isInteger();
    case AttributeType::String:
      return value.isString();
    case AttributeType::Date:
      return value.isDate();
    case AttributeType::Data:
      return value.isData();
  }
  return false;
}

Error storeError(int64_t code, std::string reason) {
  return Error(kObjectStoreErrorDomain, code,
               Value::Dictionary{{kErrorDescriptionKey, "The operation couldn't be completed."},
                                 {kErrorFailureReasonKey, std::move(reason)}});
}

}  // namespace

// A key of the other kind fails like a missing one: asking for a relationship as an attribute
// throws too.
const PropertyDescription& ManagedObject::property(std::string_view key, PropertyDescription::Kind kind) const {
  const PropertyDescription* p = entity_->propertyNamed(key);
  if (!p || p->kind != kind) {
    throw Exception(kUnknownKeyException,
                    "the entity " + entity_->name + " has no " +
                        (kind == PropertyDescription::Kind::Attribute ? "attribute " : "relationship ") +
                        std::string(key));
  }
  return *p;
}

Value ManagedObject::valueForKey(std::string_view key) const {
  property(key, PropertyDescription::Kind::Attribute);
  auto it = attributes_.find(key);
  return it == attributes_.end() ? Value() : it->second;
}

void ManagedObject::setValueForKey(std::string_view key, Value value) {
  property(key, PropertyDescription::Kind::Attribute);
  attributes_.insert_or_assign(std::string(key), std::move(value));
}

// Unlike the accessors, this reports an unknown key through its result and `error` instead of
// throwing. `error` may be null. The value may come back changed, by the conversion to real or by
// the validator, so a caller that goes on to store it should store what it gets back.
bool ManagedObject::validateValueForKey(std::string_view key, Value& value, Error* error) const {
  const PropertyDescription* p = entity_->propertyNamed(key);
  if (!p) {
    if (error) *error = storeError(kObjectStoreInvalidValue, "no property " + std::string(key));
    return false;
  }
  if (p->kind != PropertyDescription::Kind::Attribute) return true;
  // Null is settled before the type check, which would refuse it for every type but Any. The
  // attribute's validator does not see it.
  if (value.isNull()) {
    if (p->optional) return true;
    if (error) *error = storeError(kObjectStoreMissingValue, std::string(key) + " is a required value");
    return false;
  }
  if (!hasType(value, p->attributeType)) {
    if (error) {
      *error = storeError(kObjectStoreInvalidValue, "a " + std::string(Value::typeName(value.type())) +
                                                        " is not a valid value for " + std::string(key));
    }
    return false;
  }
  // An integer 3 for a real attribute becomes 3.0 here, before the validator runs, so validators
  // of real attributes can count on a real.
  if (p->attributeType == AttributeType::Real && !value.isReal()) value = Value(value.realValue());
  return !p->validate || p->validate(value, error);
}

// Stops at the first failure, so `error` describes one attribute. Optional attributes and
// relationships are passed over. Validation works on a copy: a converted value is not written back
// to the object.
bool ManagedObject::validateForInsert(Error* error) const {
  for (const PropertyDescription& p : entity_->properties) {
    if (p.kind != PropertyDescription::Kind::Attribute || p.optional) continue;
    Value value = valueForKey(p.name);
    if (!validateValueForKey(p.name, value, error)) return false;
  }
  return !entity_->validateForInsert || entity_->validateForInsert(*this, error);
}

ManagedObjectRef ManagedObject::objectForKey(std::string_view key) const {
  auto objects = objectsForKey(key);
  return objects.empty() ? nullptr : objects.front();
}

// A null object clears the relationship.
void ManagedObject::setObjectForKey(std::string_view key, const ManagedObjectRef& object) {
  setObjectsForKey(key, object ? std::vector<ManagedObjectRef>{object} : std::vector<ManagedObjectRef>{});
}

std::vector<ManagedObjectRef> ManagedObject::objectsForKey(std::string_view key) const {
  property(key, PropertyDescription::Kind::Relationship);
  std::vector<ManagedObjectRef> objects;
  auto it = relationships_.find(key);
  if (it == relationships_.end()) return objects;
  for (const auto& weak : it->second) {
    // Two cases drop out here: the target is gone, so lock() gives null, or a caller still holds
    // it after its context let go of it. The stored list itself is not pruned.
    if (auto object = weak.lock(); object && !object->isDeleted()) objects.push_back(std::move(object));
  }
  return objects;
}

void ManagedObject::setObjectsForKey(std::string_view key, const std::vector<ManagedObjectRef>& objects) {
  const PropertyDescription& p = property(key, PropertyDescription::Kind::Relationship);
  std::vector<std::weak_ptr<ManagedObject>> members;
  for (const ManagedObjectRef& object : objects) {
    bool seen = false;
    // Compares by identity: {a, b, a} is stored as {a, b}. The caller's vector keeps the targets
    // alive meanwhile, so lock() finds them.
    for (const auto& member : members) seen = seen || member.lock() == object;  // sets, ordered or not
    if (object && !seen) members.push_back(object);
    // A to-one relationship looks at the first element alone.
    if (!p.toMany) break;
  }
  // Replaces the former members as a whole. An empty list leaves an entry without members, which
  // reads the same as a relationship that was not set.
  relationships_.insert_or_assign(std::string(key), std::move(members));
}

std::string ManagedObject::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return std::string("<") + entity_->name + ": " + address + (isDeleted() ? " (deleted)>" : ">");
}

}  // namespace plat
