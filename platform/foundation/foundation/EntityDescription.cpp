/*
 * Builds property descriptions and keeps entities by name for lookup. The factories fill in the
 * fields of their own kind and leave the rest at their defaults, so a relationship stays optional
 * unless changed later. Lookups return bare pointers, null when the name is unknown.
 */
#include "foundation/EntityDescription.h"

namespace plat {

PropertyDescription PropertyDescription::attribute(std::string name, AttributeType type, bool optional) {
  PropertyDescription d;
  d.kind = Kind::Attribute;
  d.name = std::move(name);
  d.attributeType = type;
  d.optional = optional;
  return d;
}

PropertyDescription PropertyDescription::relationship(std::string name, std::string destination, bool toMany,
                                                      bool ordered) {
  PropertyDescription d;
  d.kind = Kind::Relationship;
  d.name = std::move(name);
  d.destinationEntity = std::move(destination);
  d.toMany = toMany;
  d.ordered = ordered;
  return d;
}

const char* PropertyDescription::kindName() const noexcept {
  switch (kind) {
    case Kind::Attribute:
      return "AttributeDescription";
    case Kind::Relationship:
      return "RelationshipDescription";
    case Kind::FetchedProperty:
      return "FetchedPropertyDescription";
  }
  return "PropertyDescription";
}

const PropertyDescription* EntityDescription::propertyNamed(std::string_view name) const {
  for (const PropertyDescription& property : properties) {
    // The first match wins if names repeat. The pointer goes into `properties` and is invalid once
    // that vector reallocates.
    if (property.name == name) return &property;
  }
  return nullptr;
}

void ManagedObjectModel::addEntity(EntityDescription entity) {
  // Copied first, because the entity is moved from in the next statement. Adding a name again
  // replaces the old entity and invalidates pointers that entityNamed() gave out for it.
  std::string name = entity.name;
  entities_[std::move(name)] = std::make_shared<const EntityDescription>(std::move(entity));
}

const EntityDescription* ManagedObjectModel::entityNamed(std::string_view name) const {
  auto it = entities_.find(name);
  return it == entities_.end() ? nullptr : it->second.get();
}

}  // namespace plat
