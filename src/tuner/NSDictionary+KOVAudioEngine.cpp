/*
 * Loads property lists from the main bundle, answering null for a file that is missing, unreadable
 * or not a dictionary.
 */
#include <string>

#include "NSDictionary+KOVAudioEngine.h"
#include "foundation/Bundle.h"
#include "foundation/PropertyList.h"

plat::Value KOVAudioEngineDictionary::dictionaryWithNameAndType(std::string_view name, std::string_view type) {
  const std::string path = plat::Bundle::mainBundle().pathForResource(name, type);
  if (path.empty()) return {};
  std::string ignored;  // taking the reason keeps the reader quiet
  plat::Value dict = plat::readPropertyList(path, &ignored);
  return dict.isDictionary() ? dict : plat::Value();
}

plat::Value KOVAudioEngineDictionary::dictionaryWithPath(std::string_view name) {
  return dictionaryWithNameAndType(name, "");
}

plat::Value KOVAudioEngineDictionary::dictionaryWithPlistName(std::string_view name) {
  // Tries the name with the plist type first, then with an empty type. A plist that is present but
  // unusable also leads to the second try.
  plat::Value dict = dictionaryWithNameAndType(name, "plist");
  return dict.isNull() ? dictionaryWithPath(name) : dict;
}
