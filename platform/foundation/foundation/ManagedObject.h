#pragma once
// One object of the in-memory object store: the values of its entity's
// attributes and the objects its relationships point at. Objects live in a
// context (which holds them) and are used through shared pointers, so a
// caller may keep one after it was deleted. Relationships hold their
// targets weakly: a cycle between objects does not keep them alive.
//
// Like every object of a context, it is used on that context's thread or
// queue only.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/EntityDescription.h"
#include "foundation/Error.h"
#include "foundation/Value.h"

namespace plat {

class ManagedObjectContext;
using ManagedObjectRef = std::shared_ptr<ManagedObject>;

inline constexpr const char* kObjectStoreErrorDomain = "plat.ObjectStore";
inline constexpr int64_t kObjectStoreInvalidValue = 1;   // a value of the wrong type, or refused by a validator
inline constexpr int64_t kObjectStoreMissingValue = 2;   // a required attribute without a value
inline constexpr int64_t kObjectStoreUnknownEntity = 3;  // a fetch for an entity the model lacks
inline constexpr int64_t kObjectStoreBadPredicate = 4;   // a fetch on a key that is no attribute

class ManagedObject {
 public:
  ManagedObject(const EntityDescription& entity, ManagedObjectContext* context) : entity_(&entity), context_(context) {}
  ManagedObject(const ManagedObject&) = delete;
  ManagedObject& operator=(const ManagedObject&) = delete;

  const EntityDescription& entity() const noexcept { return *entity_; }
  // Null once the object is deleted.
  ManagedObjectContext* context() const noexcept { return context_; }
  bool isDeleted() const noexcept { return context_ == nullptr; }

  // Attributes; an unset one reads as null. A name that is no attribute of
  // the entity throws plat::Exception (unknown key).
  Value valueForKey(std::string_view key) const;
  void setValueForKey(std::string_view key, Value value);
  // Type, presence and the attribute's validator; may replace the value.
  bool validateValueForKey(std::string_view key, Value& value, Error* error) const;
  // Every required attribute set, then the entity's own check.
  bool validateForInsert(Error* error) const;

  // Relationships. A to-one reads as its one member or nullptr; members
  // that were deleted are left out.
  ManagedObjectRef objectForKey(std::string_view key) const;
  void setObjectForKey(std::string_view key, const ManagedObjectRef& object);
  std::vector<ManagedObjectRef> objectsForKey(std::string_view key) const;
  // Each member is kept once; an ordered relationship keeps the given order.
  void setObjectsForKey(std::string_view key, const std::vector<ManagedObjectRef>& objects);

  std::string description() const;

 private:
  friend class ManagedObjectContext;
  const PropertyDescription& property(std::string_view key, PropertyDescription::Kind kind) const;

  const EntityDescription* entity_;
  ManagedObjectContext* context_;
  std::map<std::string, Value, std::less<>> attributes_;
  std::map<std::string, std::vector<std::weak_ptr<ManagedObject>>, std::less<>> relationships_;
};

}  // namespace plat
