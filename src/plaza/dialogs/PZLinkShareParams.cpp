/*
 * Collects the fields of a link share, screens its two URLs and packs what is set into the
 * argument dictionary. The constructor goes through the setters, so both ways of filling the
 * object apply the same URL test. validate() repeats that test on the stored values, and
 * dictionaryMethodArgs() runs without calling it.
 */
#include "plaza/dialogs/PZLinkShareParams.h"

#include "plaza/core/PZLogger.h"
#include "plaza/core/PZSettings.h"
#include "plaza/dialogs/PZAppBridgeScheme.h"

PZLinkShareParams::PZLinkShareParams(OptionalString link, OptionalString name, OptionalString caption,
                                     OptionalString description, OptionalString picture) {
  setLink(std::move(link));
  setName(std::move(name));
  setCaption(std::move(caption));
  setLinkDescription(std::move(description));
  setPicture(std::move(picture));
}

bool PZLinkShareParams::isHTTPURL(const std::string& url) {
  const auto colon = url.find(':');
  return colon != std::string::npos && PZAppBridgeScheme::isSupportedScheme(url.substr(0, colon));
}

void PZLinkShareParams::setLink(OptionalString link) {
  if (link && !isHTTPURL(*link)) {
    PZLogger::singleShotLogEntry(PZLoggingBehaviorDeveloperErrors,
                                 "PZLinkShareParams: only \"http\" or \"https\" schemes are supported for link shares");
    link.reset();
  }
  link_ = std::move(link);
}

void PZLinkShareParams::setPicture(OptionalString picture) {
  if (picture && !isHTTPURL(*picture)) {
    PZLogger::singleShotLogEntry(PZLoggingBehaviorDeveloperErrors,
                                 "PZLinkShareParams: only \"http\" or \"https\" schemes are supported for link thumbnails");
    picture.reset();
  }
  picture_ = std::move(picture);
}

// An unset URL is no error, so a share with neither link nor picture passes.
std::optional<plat::Error> PZLinkShareParams::validate() const {
  if ((link_ && !isHTTPURL(*link_)) || (picture_ && !isHTTPURL(*picture_))) {
    return validationError(PZDialogInvalidShareParameters, "Only http(s):// links are supported");
  }
  return std::nullopt;
}

PZAppBridgeObject::Dictionary PZLinkShareParams::dictionaryMethodArgs() {
  PZAppBridgeObject::Dictionary args;
  // An unset value adds no key, but a set, empty string does.
  auto put = [&](const char* key, const OptionalString& value) {
    if (value) args[key] = PZAppBridgeObject(plat::Value(*value));
  };
  put("link", link_);
  put("name", name_);
  put("caption", caption_);
  put("description", linkDescription_);
  put("picture", picture_);
  addTagsAndPlace(args, friends_, place_);
  put("ref", ref_);
  args["dataFailuresFatal"] = PZAppBridgeObject(plat::Value(dataFailuresFatal_));
  return args;
}
