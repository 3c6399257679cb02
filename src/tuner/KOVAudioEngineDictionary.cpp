/*
 * Looks a resource up in the main bundle and passes the path found to the shared property list
 * loader. An empty path ends the lookup with a null value, and the loader is not called.
 */
#include "tuner/KOVAudioEngineDictionary.h"

#include <string>

#include "foundation/Bundle.h"
#include "services/BaseUtils.h"

plat::Value KOVAudioEngineDictionary::dictionaryWithNameAndType(std::string_view name, std::string_view type) {
  const std::string path = plat::Bundle::mainBundle().pathForResource(name, type);
  if (path.empty()) return {};
  return BaseUtils::loadDictPlistInPath(path);
}

plat::Value KOVAudioEngineDictionary::dictionaryWithPath(std::string_view name) {
  return dictionaryWithNameAndType(name, "");
}

plat::Value KOVAudioEngineDictionary::dictionaryWithPlistName(std::string_view name) {
  // "<name>.plist", else "<name>": the services library's bundle reader.
  return BaseUtils::loadDictPlist(name);
}
