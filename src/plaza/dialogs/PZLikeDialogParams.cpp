/*
 * Packs the liked object's ID into the dialog's arguments, and has validation return an error
 * while no ID is set.
 */
#include "plaza/dialogs/PZLikeDialogParams.h"

PZAppBridgeObject::Dictionary PZLikeDialogParams::dictionaryMethodArgs() {
  PZAppBridgeObject::Dictionary args;
  if (objectID_) args["object_id"] = PZAppBridgeObject(plat::Value(*objectID_));
  return args;
}

std::optional<plat::Error> PZLikeDialogParams::validate() const {
  if (!objectID_) return validationError(PZDialogInvalidLikeObjectID, std::nullopt);
  return std::nullopt;
}
