/*
 * Builds the native app's argument dictionary from an open graph action and checks that the action
 * can be sent. dictionaryMethodArgs() passes the action to flattenGraphObjects(), which hands
 * nearly every value to the recursive flattenObject(). Two static lookups, one for a posted
 * object's type and one for an id or url, steer both the flattening and validate(). Building can
 * re-mark the caller's objects, and a re-marked one no longer counts as posted, so validate()
 * belongs before it.
 */
#include "plaza/dialogs/PZOpenGraphActionParams.h"

#include "plaza/core/PZGraphObjectArray.h"
#include "plaza/dialogs/PZAppBridgeScheme.h"

namespace {

// Only the presence of this key counts; its value is not read.
constexpr const char* kCreateObjectKey = "pzsdk:create_object";
// Holds the type as its value, so it replaces both the key above and "type".
constexpr const char* kCreateObjectOfTypeKey = "pzsdk:create_object_of_type";
// Before this version the native app knows objects to create only by the
// older marker.
constexpr const char* kFirstVersionWithCreateObject = "20130410";

}  // namespace

PZGraphValue PZOpenGraphActionParams::getPostedObjectTypeFromObject(PZGraphObject& object) {
  // An object marked for creation but lacking "type" gives null and is then treated as a
  // reference.
  if (object.containsKey(kCreateObjectKey) && object.containsKey("type")) return object.objectForKey("type");
  return {};
}

PZGraphValue PZOpenGraphActionParams::getIdOrUrlFromObject(PZGraphObject& object) {
  PZGraphValue id = object.objectForKey("id");
  if (!id.isNull()) return id;
  return object.objectForKey("url");
}

PZGraphValue PZOpenGraphActionParams::flattenObject(const PZGraphValue& object) {
  if (const auto& graphObject = object.graphObject()) {
    // Checked before id and url, so a posted object that also has a url stays whole.
    PZGraphValue type = getPostedObjectTypeFromObject(*graphObject);
    if (!type.isNull()) {
      // Without a bridge scheme the newer marker stays.
      if (bridgeScheme_ && bridgeScheme_->version() < kFirstVersionWithCreateObject) {
        // The caller's object itself is re-marked, as older apps expect.
        graphObject->setObject(type, kCreateObjectOfTypeKey);
        graphObject->removeObjectForKey(kCreateObjectKey);
        graphObject->removeObjectForKey("type");
      }
      return object;
    }
    PZGraphValue idOrURL = getIdOrUrlFromObject(*graphObject);
    return idOrURL.isNull() ? object : idOrURL;
  }
  if (const auto& array = object.graphObjectArray()) {
    plat::Value::Array flattened;
    // Order is kept and nested arrays work: objects with id "7" and url "u" become ["7", "u"].
    for (size_t i = 0; i < array->count(); ++i) flattened.push_back(flattenObject(array->objectAtIndex(i)).toValue());
    return PZGraphValue(plat::Value(std::move(flattened)));
  }
  return object;
}

plat::Value::Dictionary PZOpenGraphActionParams::flattenGraphObjects(PZGraphObject& action) {
  plat::Value::Dictionary flattened;
  for (const std::string& key : action.keyEnumerator()) {
    PZGraphValue value = action.objectForKey(key);
    // An "image" object keeps its other fields instead of shrinking to its url.
    flattened[key] = (key == "image" ? value : flattenObject(value)).toValue();
  }
  return flattened;
}

PZAppBridgeObject::Dictionary PZOpenGraphActionParams::dictionaryMethodArgs() {
  PZAppBridgeObject::Dictionary args;
  if (action_) args["action"] = PZAppBridgeObject(plat::Value(flattenGraphObjects(*action_)));
  if (actionType_) args["actionType"] = PZAppBridgeObject(plat::Value(*actionType_));
  if (previewPropertyName_) args["previewPropertyName"] = PZAppBridgeObject(plat::Value(*previewPropertyName_));
  return args;
}

std::optional<plat::Error> PZOpenGraphActionParams::validate() const {
  // Must come first: the code below dereferences the action and the name.
  if (!action_ || !actionType_ || !previewPropertyName_) {
    return validationError(PZDialogInvalidOpenGraphActionParameters,
                           "You must supply the action, actionType, and previewPropertyName");
  }
  // Both flags are gathered before reporting, so a missing preview wins whatever the key order.
  bool previewFound = false, objectWithoutID = false;
  for (const std::string& key : action_->keyEnumerator()) {
    if (key == *previewPropertyName_) previewFound = true;
    PZGraphValue value = action_->objectForKey(key);
    // Only objects directly under the action are checked, not those inside arrays.
    if (const auto& object = value.graphObject()) {
      if (getPostedObjectTypeFromObject(*object).isNull() && getIdOrUrlFromObject(*object).isNull()) {
        objectWithoutID = true;
      }
    }
  }
  if (!previewFound) {
    return validationError(PZDialogInvalidOpenGraphActionParameters,
                           "There was no object found for previewPropertyName [" + *previewPropertyName_ + "] on the action");
  }
  if (objectWithoutID) {
    return validationError(PZDialogInvalidOpenGraphObject,
                           "The Open Graph object must either have a url or id, or be marked for creation (e.g., "
                           "constructed by [PZGraphObject openGraphObjectForPost])");
  }
  return std::nullopt;
}
