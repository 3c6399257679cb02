/*
 * Builds on the base record's dictionary, so a key set here replaces a base key of the same name.
 */
#include "analytics/orivo/ORANError.h"

plat::Value ORANError::attributes() const {
  plat::Value dict = ORANBaseEvent::attributes();
  dict.set("message_type", "error");
  dict.set("context", context_);
  if (std::optional<std::string> session = ORANFacadeSessionID()) dict.set("session_id", std::move(*session));
  return dict;
}
