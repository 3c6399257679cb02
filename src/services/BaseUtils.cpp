#include "services/BaseUtils.h"

#include "foundation/PropertyList.h"

plat::Value BaseUtils::loadDictPlistInPath(const std::string& path) {
  // Callers treat every failure alike (and a missing file is the usual case
  // on a first start), so the reason is not logged here.
  std::string reason;
  plat::Value v = plat::readPropertyList(path, &reason);
  return v.isDictionary() ? v : plat::Value();
}
