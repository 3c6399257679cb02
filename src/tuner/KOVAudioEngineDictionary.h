#pragma once
// Dictionaries read from the main bundle's property lists by resource name.
//
// Each answers the dictionary, or null when the resource is missing,
// unreadable or not a dictionary property list. Nothing is logged: a caller
// that needs the table says so itself.

#include <string_view>

#include "foundation/Value.h"

class KOVAudioEngineDictionary {
 public:
  // The resource `name` of type `type` (its extension).
  static plat::Value dictionaryWithNameAndType(std::string_view name, std::string_view type);
  // The resource whose full file name is `name`, e.g. "KOVDrumLite.aupreset".
  static plat::Value dictionaryWithPath(std::string_view name);
  // `name` of type "plist", or else `name` as a full file name.
  static plat::Value dictionaryWithPlistName(std::string_view name);
};
