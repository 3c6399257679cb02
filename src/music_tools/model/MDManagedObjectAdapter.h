#pragma once
// MDManagedObjectAdapter: converts between models and the objects of the
// in-memory object store. It follows attributes and relationships, maps
// property keys to entity property names, transforms attribute values,
// finds an object already stored through a uniquing predicate, and ends
// cycles with a map of the objects already converted during one call.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "foundation/Error.h"
#include "foundation/ManagedObjectContext.h"
#include "music_tools/model/MDValue.h"

class MDClass;
class MDModel;
class MDValueTransformer;

inline constexpr const char* kMDManagedObjectAdapterErrorDomain = "MDManagedObjectAdapterErrorDomain";
inline constexpr int64_t kMDManagedObjectAdapterErrorNoClassFound = 2;
inline constexpr int64_t kMDManagedObjectAdapterErrorInitializationFailed = 3;
inline constexpr int64_t kMDManagedObjectAdapterErrorInvalidManagedObjectKey = 4;
inline constexpr int64_t kMDManagedObjectAdapterErrorUnsupportedManagedObjectPropertyType = 5;
inline constexpr int64_t kMDManagedObjectAdapterErrorUnsupportedRelationshipClass = 6;
inline constexpr int64_t kMDManagedObjectAdapterErrorUniqueFetchRequestFailed = 7;
inline constexpr int64_t kMDManagedObjectAdapterErrorInvalidManagedObjectMapping = 8;

// What a model class says about its stored form.
struct MDManagedObjectSerializing {
  // Required.
  std::function<std::string()> managedObjectEntityName;
  // Property key -> the entity's property name, or the null marker to leave
  // the property out; keys not named map to themselves.
  std::function<MDValue::Dictionary()> managedObjectKeysByPropertyKey;
  // Optional.
  std::function<std::set<std::string, std::less<>>()> propertyKeysForManagedObjectUniquing;
  std::function<std::shared_ptr<const MDValueTransformer>(std::string_view)> entityAttributeTransformerForKey;
  std::function<std::map<std::string, const MDClass*, std::less<>>()> relationshipModelClassesByPropertyKey;
  std::function<const MDClass*(const plat::ManagedObject&)> classForDeserializingManagedObject;
};

class MDManagedObjectAdapter {
 public:
  using ModelsByObject = std::map<const plat::ManagedObject*, std::shared_ptr<MDModel>>;
  // Keyed by the model's identity: equal but distinct models are distinct.
  using ObjectsByModel = std::map<const MDModel*, plat::ManagedObjectRef>;

  static std::shared_ptr<MDModel> modelOfClass(const MDClass& modelClass, const plat::ManagedObjectRef& object,
                                               plat::Error* error = nullptr);
  static plat::ManagedObjectRef managedObjectFromModel(MDModel& model, plat::ManagedObjectContext& context,
                                                       plat::Error* error = nullptr);
  static std::shared_ptr<MDModel> modelOfClass(const MDClass& modelClass, const plat::ManagedObjectRef& object,
                                               ModelsByObject& processed, plat::Error* error);
  static plat::ManagedObjectRef managedObjectFromModel(MDModel& model, plat::ManagedObjectContext& context,
                                                       ObjectsByModel& processed, plat::Error* error);

  explicit MDManagedObjectAdapter(const MDClass& modelClass);

  std::shared_ptr<MDModel> modelFromManagedObject(const plat::ManagedObjectRef& object, ModelsByObject& processed,
                                                  plat::Error* error) const;
  plat::ManagedObjectRef managedObjectFromModelInContext(MDModel& model, plat::ManagedObjectContext& context,
                                                         ObjectsByModel& processed, plat::Error* error) const;

  // The entity's property name, or nullopt for a key left out.
  std::optional<std::string> managedObjectKeyForKey(std::string_view key) const;
  std::shared_ptr<const MDValueTransformer> entityAttributeTransformerForKey(std::string_view key) const;
  void mergeValueOfModel(MDModel& model, std::string_view key, const plat::ManagedObject& object) const;
  void mergeValuesOfModel(MDModel& model, const plat::ManagedObject& object) const;
  std::optional<plat::Predicate> uniquingPredicateForModel(const MDModel& model) const;

  const MDClass& modelClass() const { return *modelClass_; }
  const MDValue::Dictionary& managedObjectKeysByPropertyKey() const { return managedKeys_; }

 private:
  const MDClass* modelClass_;
  MDValue::Dictionary managedKeys_;
  std::optional<std::map<std::string, const MDClass*, std::less<>>> relationshipClasses_;
};
