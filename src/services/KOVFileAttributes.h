#pragma once
// Short strings kept as extended attributes of files. The delivered
// configuration files carry their version this way. A plain name such as
// "version" lives in the "user." namespace ("user.version"), for reading and
// writing alike, so `getfattr -n user.version` shows it. Symbolic links are
// followed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class KOVFileAttributes {
 public:
  // False for an empty name; an empty value removes the attribute.
  // Otherwise stores the value's bytes (no terminating zero).
  static bool setValue(std::string_view value, std::string_view attribute, const std::string& path);
  // Nothing for an empty name, a missing file or attribute, an empty value
  // or bytes that are not UTF-8.
  static std::optional<std::string> valueForAttribute(std::string_view attribute, const std::string& path);
  static bool removeAttribute(std::string_view attribute, const std::string& path);

  // The call that writes an attribute, setxattr(2) unless replaced; tests
  // put in one that fails, as a file system without user attributes does.
  // Returns the call it replaces.
  using SetFunction = int (*)(const char* path, const char* name, const void* value, size_t size, int flags);
  static SetFunction replaceSetFunction(SetFunction function);
};
