/*
 * Keeps one user id in the standard user defaults and holds no copy of its own, so each read asks
 * the defaults again.
 */
#include "analytics/zephra/ZephraSharedData.h"

#include "foundation/UserDefaults.h"

ZephraSharedData& ZephraSharedData::instance() {
  static ZephraSharedData shared;
  return shared;
}

void ZephraSharedData::storeAppCloudUserID(std::string_view userID) {
  auto& defaults = plat::UserDefaults::standardUserDefaults();
  if (userID.empty()) {
    defaults.removeObjectForKey(kZephraAppCloudUserIDKey);
  } else {
    defaults.setString(std::string(userID), kZephraAppCloudUserIDKey);
  }
}

std::optional<std::string> ZephraSharedData::storedAppCloudUserID() const {
  const plat::Value value = plat::UserDefaults::standardUserDefaults().objectForKey(kZephraAppCloudUserIDKey);
  // Null here means no id is stored, as after storing an empty one.
  if (value.isNull()) return std::nullopt;
  return value.stringValue();
}
