/*
 * Shared helpers for building a dialog's arguments and its validation error; IDs are reduced to
 * text before they enter the arguments.
 */
#include "plaza/dialogs/PZDialogsParams.h"

#include "plaza/core/PZConstants.h"
#include "plaza/core/PZGraphObject.h"
#include "plaza/core/PZUtility.h"

plat::Error PZDialogsParams::validationError(const std::string& reason, const std::optional<std::string>& message) {
  plat::Value::Dictionary info{{PZDialogReasonKey, reason}};
  if (message) info[plat::kErrorFailureReasonKey] = *message;
  return plat::Error(PZSDKDomain, 7, std::move(info));
}

std::string PZDialogsParams::pzIDFromObject(const PZGraphValue& object) {
  // A numeric "id" would otherwise go as the whole dictionary's text.
  const plat::Value id = object.isGraphObject() ? object.graphObject()->objectID().value() : object.value()["id"];
  // {"id": 42} gives "42" here; {"id": "42"} is no integer and goes on to the general conversion,
  // as does an object without an "id".
  if (id.isInteger()) return std::to_string(id.integerValue());
  return PZUtility::stringPZIDFromObject(object);
}

void PZDialogsParams::addTagsAndPlace(PZAppBridgeObject::Dictionary& args, const std::vector<PZGraphValue>& friends,
                                      const PZGraphValue& place) {
  // With no friends the "tags" key is left out altogether, not sent as an empty array.
  if (!friends.empty()) {
    PZAppBridgeObject::Array tags;
    for (const auto& person : friends) tags.emplace_back(plat::Value(pzIDFromObject(person)));
    args["tags"] = PZAppBridgeObject(std::move(tags));
  }
  if (!place.isNull()) args["place"] = PZAppBridgeObject(plat::Value(pzIDFromObject(place)));
}
