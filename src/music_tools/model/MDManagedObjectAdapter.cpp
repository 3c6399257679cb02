/*
 * Turns stored objects into models and models into stored objects, one property at a time. Both
 * directions begin at a static call that makes an empty map of conversions, then recurse through
 * the overloads taking that map, so nested objects have to be converted with the same map. An
 * adapter is built for the class of each object met, and its key mapping links model keys to
 * entity properties. Property values are read and written through inContext. Bad data comes back
 * as a null result with an Error, while a class without the needed setup raises an exception.
 */
#include "music_tools/model/MDManagedObjectAdapter.h"

#include "foundation/Exception.h"
#include "music_tools/model/MDClass.h"
#include "music_tools/model/MDModel.h"
#include "music_tools/model/MDPropertyAttributes.h"
#include "music_tools/model/MDValueTransformer.h"

namespace {

constexpr const char* kDeserialize = "Could not deserialize managed object";
constexpr const char* kSerialize = "Could not serialize managed object";

// The result is false in either case, so a function returning bool can report and give up in one
// statement. Functions returning pointers ignore it and return nullptr themselves. A null error
// pointer drops the report.
bool fail(plat::Error* error, int64_t code, std::string description, std::string reason) {
  if (error) {
    *error = plat::Error(kMDManagedObjectAdapterErrorDomain, code,
                         plat::Value::Dictionary{{plat::kErrorDescriptionKey, std::move(description)},
                                                 {plat::kErrorFailureReasonKey, std::move(reason)}});
  }
  return false;
}

// Runs a store operation as the context's kind asks: directly in a
// confinement context, else on its queue.
template <class F>
auto inContext(plat::ManagedObjectContext* context, F&& operation) {
  using Result = decltype(operation());
  // A null context has no queue to wait for, so the operation runs directly in that case too.
  if (!context || context->concurrencyType() == plat::ManagedObjectContext::ConcurrencyType::Confinement) {
    return operation();
  }
  if constexpr (std::is_void_v<Result>) {
    context->performAndWait(operation);
  } else {
    // The value is built from inside the block because performAndWait is not used for a result.
    // The dereference below relies on the call not returning before the block has run.
    std::optional<Result> result;
    context->performAndWait([&] { result.emplace(operation()); });
    return std::move(*result);
  }
}

// The store marks an absent value with null, the model side with a nothing value. Without this
// step an unset attribute would reach transformers and validators as null.
MDValue fromStore(const plat::Value& value) { return value.isNull() ? MDValue() : MDValue(value); }

// Throws instead of filling an Error, because the fault lies in how the class is set up and not in
// the data. Callers can use the reference without a check.
const MDManagedObjectSerializing& serializing(const MDClass& cls) {
  const MDManagedObjectSerializing* s = cls.managedSerializing();
  if (!s) throw plat::Exception(plat::kInvalidArgumentException, cls.name() + " is not stored as managed objects");
  return *s;
}

}  // namespace

// The mapping functions run once here and their results are kept, so later key lookups do not call
// them again.
MDManagedObjectAdapter::MDManagedObjectAdapter(const MDClass& modelClass) : modelClass_(&modelClass) {
  const MDManagedObjectSerializing& s = serializing(modelClass);
  // Calling an empty std::function throws, hence the tests. Without a key mapping each key stands
  // for itself. Without relationship classes the optional stays empty, and reading raises an
  // exception at the first relationship property.
  if (s.managedObjectKeysByPropertyKey) managedKeys_ = s.managedObjectKeysByPropertyKey();
  if (s.relationshipModelClassesByPropertyKey) relationshipClasses_ = s.relationshipModelClassesByPropertyKey();
}

// With a mapping of title to "name" and cache to the null marker, title gives "name", cache gives
// nullopt, and an unlisted artist gives "artist".
std::optional<std::string> MDManagedObjectAdapter::managedObjectKeyForKey(std::string_view key) const {
  auto it = managedKeys_.find(key);
  if (it == managedKeys_.end()) return std::string(key);
  if (it->second.isNothingOrNull()) return std::nullopt;
  return it->second.string();
}

std::shared_ptr<const MDValueTransformer> MDManagedObjectAdapter::entityAttributeTransformerForKey(
    std::string_view key) const {
  // A hook for this one key wins over the class-wide function, even when the hook returns null.
  // Callers take a null transformer to mean that the value is used as it stands.
  if (auto name = keySelector(key, "EntityAttributeTransformer")) {
    if (const auto* hook = modelClass_->hook<MDClass::TransformerHook>(*name)) return (*hook)();
  }
  const MDManagedObjectSerializing& s = serializing(*modelClass_);
  return s.entityAttributeTransformerForKey ? s.entityAttributeTransformerForKey(key) : nullptr;
}

void MDManagedObjectAdapter::mergeValueOfModel(MDModel& model, std::string_view key,
                                               const plat::ManagedObject& object) const {
  // The hook is looked up on the model's own class. Without one the model keeps its value, which
  // the conversion then writes over the stored one.
  if (const auto* hook = model.objectClass().hook<MDClass::ManagedKeyMergeHook>("mergeValueForKey:fromManagedObject:")) {
    (*hook)(model, key, object);
  }
}

void MDManagedObjectAdapter::mergeValuesOfModel(MDModel& model, const plat::ManagedObject& object) const {
  const MDClass& cls = model.objectClass();
  // A hook for the whole object takes the place of the per-key hooks, so the two are not combined.
  // The loop below visits just the keys listed in managedKeys_; a key that maps to itself by being
  // unlisted gets no merge call from here.
  if (const auto* hook = cls.hook<MDClass::ManagedMergeHook>("mergeValuesForKeysFromManagedObject:")) {
    (*hook)(model, object);
  } else if (cls.hook<MDClass::ManagedKeyMergeHook>("mergeValueForKey:fromManagedObject:")) {
    for (const auto& [key, name] : managedKeys_) mergeValueOfModel(model, key, object);
  }
}

std::optional<plat::Predicate> MDManagedObjectAdapter::uniquingPredicateForModel(const MDModel& model) const {
  const MDManagedObjectSerializing& s = serializing(*modelClass_);
  // Nullopt tells the caller to insert a new object without searching the store first.
  if (!s.propertyKeysForManagedObjectUniquing) return std::nullopt;
  std::vector<plat::Predicate> parts;
  for (const std::string& key : s.propertyKeysForManagedObjectUniquing()) {
    auto name = managedObjectKeyForKey(key);
    if (!name) continue;
    MDValue value = model.valueForKey(key);
    // The attribute was stored in its transformed form, so the comparison has to use that form as
    // well. A raw model value could miss an object that is already there.
    if (auto transformer = entityAttributeTransformerForKey(key)) value = transformer->transformedValue(value);
    // A value with no plain form is compared as null.
    parts.push_back(plat::Predicate::equal(*name, value.toPlain().value_or(plat::Value())));
  }
  return plat::Predicate::andPredicate(parts);
}

// Managed object to model.

std::shared_ptr<MDModel> MDManagedObjectAdapter::modelOfClass(const MDClass& modelClass,
                                                              const plat::ManagedObjectRef& object,
                                                              plat::Error* error) {
  const MDManagedObjectAdapter adapter(modelClass);
  // Conversion walks the class's property keys and would pass over a misspelled mapping key in
  // silence, so the mapping is checked first. Only the class passed in here is checked; related
  // classes go through the other overload.
  for (const auto& [key, name] : adapter.managedObjectKeysByPropertyKey()) {
    if (!modelClass.hasPropertyKey(key)) {
      fail(error, kMDManagedObjectAdapterErrorInvalidManagedObjectMapping, "Invalid entity attribute mapping",
           modelClass.name() + " could not be parsed because its entity attribute mapping contains illegal property "
                                "keys.");
      return nullptr;
    }
  }
  // The map holds raw object addresses and finished models, so it must not outlive the call. A
  // later call sharing it could get a model with old values.
  ModelsByObject processed;
  return modelOfClass(modelClass, object, processed, error);
}

std::shared_ptr<MDModel> MDManagedObjectAdapter::modelOfClass(const MDClass& modelClass,
                                                              const plat::ManagedObjectRef& object,
                                                              ModelsByObject& processed, plat::Error* error) {
  if (!object) return nullptr;
  // This comes before the class is chosen, so an object reached twice gives the same model even
  // when the second relationship names a different class.
  if (auto it = processed.find(object.get()); it != processed.end()) return it->second;
  const MDClass* cls = &modelClass;
  // The choice depends on the object itself, so members of one relationship can become models of
  // different classes. The chosen class needs a serializing description of its own, or the
  // adapter's constructor throws.
  if (const auto& choose = serializing(modelClass).classForDeserializingManagedObject) {
    cls = choose(*object);
    if (!cls) {
      fail(error, kMDManagedObjectAdapterErrorNoClassFound, kDeserialize,
           "No model class could be found to deserialize the object.");
      return nullptr;
    }
  }
  return MDManagedObjectAdapter(*cls).modelFromManagedObject(object, processed, error);
}

std::shared_ptr<MDModel> MDManagedObjectAdapter::modelFromManagedObject(const plat::ManagedObjectRef& object,
                                                                        ModelsByObject& processed,
                                                                        plat::Error* error) const {
  const plat::EntityDescription& entity = object->entity();
  plat::ManagedObjectContext* context = object->context();
  std::shared_ptr<MDModel> model = modelClass_->make();
  // When a child points back to its parent, the child receives the parent's model while that is
  // still being filled, and both end up linked.
  processed[object.get()] = model;  // before the properties, so that a cycle ends here

  for (const std::string& key : modelClass_->propertyKeys()) {
    auto name = managedObjectKeyForKey(key);
    // A key left out of the mapping keeps the value that make() gave it.
    if (!name) continue;
    const plat::PropertyDescription* description = entity.propertyNamed(*name);
    if (!description) {
      fail(error, kMDManagedObjectAdapterErrorInvalidManagedObjectKey, kDeserialize,
           "No property by name \"" + *name + "\" exists on the entity.");
      return nullptr;
    }
    switch (description->kind) {
      case plat::PropertyDescription::Kind::Attribute: {
        // Only the read runs through the context. The transformer and the validation work on the
        // returned value afterwards.
        MDValue value = fromStore(inContext(context, [&] { return object->valueForKey(*name); }));
        auto transformer = entityAttributeTransformerForKey(key);
        // A transformer that works in one direction cannot undo the stored form, so the stored
        // value is passed on unchanged.
        if (transformer && transformer->allowsReverseTransformation()) value = transformer->reverseTransformedValue(value);
        // The update is forced because the value is not in the model yet. Without that, a value
        // the validator leaves alone would never be assigned.
        if (!validateAndAssign(*model, key, value, true, error)) return nullptr;
        break;
      }
      case plat::PropertyDescription::Kind::Relationship: {
        const MDClass* related = nullptr;
        if (relationshipClasses_) {
          if (auto it = relationshipClasses_->find(key); it != relationshipClasses_->end()) related = it->second;
        }
        // The class is demanded before the members are read, so even an empty relationship raises
        // this exception when its class is not named.
        if (!related) {
          throw plat::Exception(plat::kInvalidArgumentException, "No class specified for decoding relationship at key \"" +
                                                                     key + "\" in managed object " +
                                                                     object->description());
        }
        // Both kinds of relationship are read as a list; for a to-one relationship the target is
        // the front member.
        const auto members = inContext(context, [&] { return object->objectsForKey(*name); });
        if (description->toMany) {
          MDValue::Array models;
          for (const plat::ManagedObjectRef& member : members) {
            auto converted = modelOfClass(*related, member, processed, error);
            // One member that cannot be converted fails the whole model, so a collection is not
            // shortened without notice.
            if (!converted) return nullptr;
            models.emplace_back(std::move(converted));
          }
          // An ordered relationship keeps its sequence as an array. An empty to-many relationship
          // still assigns an empty collection, whereas an empty to-one relationship leaves the
          // property as make() set it.
          const MDValue value = description->ordered ? MDValue(std::move(models)) : MDValue::set(models);
          if (!validateAndAssign(*model, key, value, true, error)) return nullptr;
        } else if (!members.empty()) {
          auto converted = modelOfClass(*related, members.front(), processed, error);
          if (!converted || !validateAndAssign(*model, key, MDValue(converted), true, error)) return nullptr;
        }
        break;
      }
      default:
        fail(error, kMDManagedObjectAdapterErrorUnsupportedManagedObjectPropertyType, kDeserialize,
             std::string("Property descriptions of class ") + description->kindName() + " are unsupported.");
        return nullptr;
    }
  }
  return model;
}

// Model to managed object.

plat::ManagedObjectRef MDManagedObjectAdapter::managedObjectFromModel(MDModel& model,
                                                                      plat::ManagedObjectContext& context,
                                                                      plat::Error* error) {
  // One map serves the whole call, so a model reached along two paths is stored as one object.
  ObjectsByModel processed;
  return managedObjectFromModel(model, context, processed, error);
}

plat::ManagedObjectRef MDManagedObjectAdapter::managedObjectFromModel(MDModel& model,
                                                                      plat::ManagedObjectContext& context,
                                                                      ObjectsByModel& processed, plat::Error* error) {
  if (auto it = processed.find(&model); it != processed.end()) return it->second;
  // The adapter comes from the model's own class, so a subclass instance in a relationship uses
  // its own entity and mapping.
  return MDManagedObjectAdapter(model.objectClass()).managedObjectFromModelInContext(model, context, processed, error);
}

plat::ManagedObjectRef MDManagedObjectAdapter::managedObjectFromModelInContext(MDModel& model,
                                                                               plat::ManagedObjectContext& context,
                                                                               ObjectsByModel& processed,
                                                                               plat::Error* error) const {
  const std::string entityName = serializing(*modelClass_).managedObjectEntityName();

  plat::ManagedObjectRef object;
  if (auto predicate = uniquingPredicateForModel(model)) {
    plat::FetchRequest request{entityName, predicate, 1, false};
    plat::Error fetchError;
    auto found = inContext(&context, [&] { return context.executeFetchRequest(request, &fetchError); });
    if (!found && error) {
      fail(error, kMDManagedObjectAdapterErrorUniqueFetchRequestFailed, kSerialize,
           "Failed to fetch a managed object for uniqing predicate \"" + predicate->description() + "\".");
      return nullptr;
    }
    // The first match is reused. An empty result leaves object null, which leads to the insertion
    // below.
    if (found && !found->empty()) object = found->front();
  }
  // Merging has to come before dictionaryValue() is read further down, since the hooks can put
  // stored values into the model and those are then written back.
  if (object) {
    mergeValuesOfModel(model, *object);
  } else {
    object = inContext(&context, [&] { return context.insertNewObject(entityName); });
  }
  if (!object) {
    fail(error, kMDManagedObjectAdapterErrorInitializationFailed, kSerialize,
         "Failed to initialize a managed object from entity named \"" + entityName + "\".");
    return nullptr;
  }
  // Entered before the properties are stored, so that a related model pointing back finds this
  // object and the recursion ends.
  processed[&model] = object;

  auto convertRelated = [&](const MDValue& value, plat::Error* e) -> plat::ManagedObjectRef {
    const auto& related = value.model();
    // The serializing description is tested here so that an unsuitable class in a relationship
    // becomes an Error instead of the exception that serializing() raises.
    if (!related || !related->objectClass().managedSerializing()) {
      fail(e, kMDManagedObjectAdapterErrorUnsupportedRelationshipClass, kSerialize,
           "Property of class " + value.className() + " cannot be encoded into an NSManagedObject.");
      return nullptr;
    }
    return managedObjectFromModel(*related, context, processed, e);
  };

  // One key; false fails the whole object.
  auto storeKey = [&](const std::string& key, MDValue value, plat::Error* e) -> bool {
    auto name = managedObjectKeyForKey(key);
    // A left-out key counts as success; otherwise one unmapped property would fail the object.
    if (!name) return true;
    // dictionaryValue() puts null in place of an unset property, while the tests below look for
    // nothing.
    if (value.isNull()) value = MDValue();
    const plat::PropertyDescription* description = object->entity().propertyNamed(*name);
    if (!description) {
      return fail(e, kMDManagedObjectAdapterErrorInvalidManagedObjectKey, kSerialize,
                  "No property by name \"" + *name + "\" exists on the entity.");
    }
    switch (description->kind) {
      case plat::PropertyDescription::Kind::Attribute: {
        if (auto transformer = entityAttributeTransformerForKey(key)) value = transformer->transformedValue(value);
        // Nothing is written as a plain null, so unsetting a property in the model also clears the
        // attribute of an object found in the store.
        auto plain = value.isNothing() ? std::optional<plat::Value>(plat::Value()) : value.toPlain();
        if (!plain) {
          // A URL, a model or a set has no place in an attribute without a transformer.
          return fail(e, kMDManagedObjectAdapterErrorUnsupportedRelationshipClass, kSerialize,
                      "Property of class " + value.className() + " cannot be encoded into an NSManagedObject.");
        }
        // Validation and assignment share one block, so no second trip to the context lies between
        // them, and a refused value is not set.
        return inContext(&context, [&] {
          if (!object->validateValueForKey(*name, *plain, e)) return false;
          object->setValueForKey(*name, *plain);
          return true;
        });
      }
      case plat::PropertyDescription::Kind::Relationship: {
        // An unset relationship leaves the stored one as it is, unlike an unset attribute, which
        // is written as null.
        if (value.isNothing()) return true;
        if (!description->toMany) {
          auto related = convertRelated(value, e);
          if (!related) return false;
          inContext(&context, [&] { object->setObjectForKey(*name, related); });
          return true;
        }
        if (!value.isArray() && !value.isSet()) {
          return fail(e, kMDManagedObjectAdapterErrorUnsupportedRelationshipClass, kSerialize,
                      "Property of class " + value.className() + " cannot be encoded into a to-many relationship.");
        }
        // Members are collected first and assigned in one step, so a member that fails leaves this
        // relationship unchanged.
        std::vector<plat::ManagedObjectRef> members;
        for (const MDValue& member : value.array()) {
          auto related = convertRelated(member, e);
          if (!related) return false;
          members.push_back(std::move(related));
        }
        inContext(&context, [&] { object->setObjectsForKey(*name, members); });
        return true;
      }
      default:
        return fail(e, kMDManagedObjectAdapterErrorUnsupportedManagedObjectPropertyType, kSerialize,
                    std::string("Property descriptions of class ") + description->kindName() + " are unsupported.");
    }
  };

  // The helpers and nested conversions report into this local error, so the reason is recorded
  // even if the caller passed no pointer.
  plat::Error failure;
  bool ok = true;
  for (const auto& [key, value] : model.dictionaryValue()) {
    if (!storeKey(key, value, &failure)) {
      ok = false;
      break;
    }
  }
  // The object is validated as a whole only after the loop, because before that some of its
  // properties are not set yet.
  if (ok) ok = inContext(&context, [&] { return object->validateForInsert(&failure); });
  if (!ok) {
    inContext(&context, [&] { context.deleteObject(object); });  // no half-built object stays in the store
    object = nullptr;
  }
  // Success overwrites the caller's error with an empty one, so an error left there by an earlier
  // call does not survive.
  if (error) *error = ok ? plat::Error() : failure;
  return object;
}
