#pragma once
// Lifecycle and file utilities of the shared services library.

#include <string>

#include "foundation/Value.h"

class BaseUtils {
 public:
  // The property-list dictionary stored at the path; null when the file is
  // missing, does not parse, or holds something other than a dictionary.
  static plat::Value loadDictPlistInPath(const std::string& path);
  // True on the first start of a new version: the user default "version"
  // differs from the program's version string.
  static bool isNewVersion();
  // Stores the program's version string as the one last started.
  static void recordVersion();
};
