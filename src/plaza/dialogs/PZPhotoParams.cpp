/*
 * Checks a photo share and packs it, with tags and place, into the native app's argument
 * dictionary.
 */
#include "plaza/dialogs/PZPhotoParams.h"

#include <algorithm>

std::optional<plat::Error> PZPhotoParams::validate() const {
  // all_of is true for an empty list, so having no photos falls through to the count check and
  // gets that message.
  if (!std::all_of(photos_.begin(), photos_.end(), [](const PZAppBridgeObject& p) { return p.isImage(); })) {
    return validationError(PZDialogInvalidShareParameters, "photos must be instances of UIImage");
  }
  if (photos_.empty() || photos_.size() > 6) {
    return validationError(PZDialogInvalidShareParameters, "You may only send between one and six (inclusive) images");
  }
  return std::nullopt;
}

PZAppBridgeObject::Dictionary PZPhotoParams::dictionaryMethodArgs() {
  PZAppBridgeObject::Dictionary args;
  addTagsAndPlace(args, friends_, place_);
  if (!photos_.empty()) args["photos"] = PZAppBridgeObject(PZAppBridgeObject::Array(photos_));
  args["dataFailuresFatal"] = PZAppBridgeObject(plat::Value(dataFailuresFatal_));
  return args;
}
