#pragma once
// The in-memory object store's schema, described in code: entities with
// attributes (typed plain values, optional or required, with an optional
// validator that may replace a value), relationships (to-one or to-many,
// ordered or not) and fetched properties (named queries, described only).
// A ManagedObjectModel holds the entities by name.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Error.h"
#include "foundation/Value.h"

namespace plat {

class ManagedObject;

enum class AttributeType { Any, Integer, Real, Bool, String, Date, Data };

struct PropertyDescription {
  enum class Kind { Attribute, Relationship, FetchedProperty };

  Kind kind = Kind::Attribute;
  std::string name;
  bool optional = true;
  // Attributes.
  AttributeType attributeType = AttributeType::Any;
  // May replace the value; false with the reason in the error refuses it.
  std::function<bool(Value&, Error*)> validate;
  // Relationships.
  std::string destinationEntity;
  bool toMany = false;
  bool ordered = false;

  static PropertyDescription attribute(std::string name, AttributeType type, bool optional = true);
  static PropertyDescription relationship(std::string name, std::string destination, bool toMany = false,
                                          bool ordered = false);
  // The name of the description's kind, for messages.
  const char* kindName() const noexcept;
};

struct EntityDescription {
  std::string name;
  std::vector<PropertyDescription> properties;
  // Checked, after the required attributes, when an object is validated for insertion.
  std::function<bool(const ManagedObject&, Error*)> validateForInsert;

  const PropertyDescription* propertyNamed(std::string_view name) const;
};

class ManagedObjectModel {
 public:
  void addEntity(EntityDescription entity);
  const EntityDescription* entityNamed(std::string_view name) const;

 private:
  std::map<std::string, std::shared_ptr<const EntityDescription>, std::less<>> entities_;
};

}  // namespace plat
