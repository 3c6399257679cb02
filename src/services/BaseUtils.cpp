#include "services/BaseUtils.h"

#include "foundation/Bundle.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"

plat::Value BaseUtils::loadDictPlistInPath(const std::string& path) {
  // Callers treat every failure alike (and a missing file is the usual case
  // on a first start), so the reason is not logged here.
  std::string reason;
  plat::Value v = plat::readPropertyList(path, &reason);
  return v.isDictionary() ? v : plat::Value();
}

namespace {
constexpr const char* kVersionKey = "version";
std::string currentVersion() {
  return plat::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleShortVersionString").stringValue();
}
}  // namespace

bool BaseUtils::isNewVersion() {
  return plat::UserDefaults::standardUserDefaults().stringForKey(kVersionKey) != currentVersion();
}

void BaseUtils::recordVersion() { plat::UserDefaults::standardUserDefaults().setString(currentVersion(), kVersionKey); }
