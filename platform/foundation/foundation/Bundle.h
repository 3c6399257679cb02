#pragma once
// The bundle: a read-only directory of resources with an information
// dictionary (Info.plist at its top).
//
// The main bundle is found from $ZELVO_RESOURCES when set, else the
// repository's resources directory compiled in (when it exists), else
// ../share/zelvo/resources beside the executable. Tests point it elsewhere
// with setMainBundlePath().

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/Value.h"

namespace plat {

class Bundle {
 public:
  explicit Bundle(std::string path);

  // The one main bundle; it lives until the process ends.
  static Bundle& mainBundle();
  // Points the main bundle at another directory and reloads its information
  // dictionary. An empty path returns to the default location.
  static void setMainBundlePath(std::string path);

  std::string bundlePath() const;

  // The path of resource `name` with extension `type` ("plist", with or
  // without the dot); an empty type means that `name` is the whole file
  // name. Looked for at the top of the bundle first, then level by level in
  // its subdirectories, in name order. Empty when there is no such resource
  // or the name would leave the bundle.
  std::string pathForResource(std::string_view name, std::string_view type) const;

  // The bundle's file that `path` names too (see sameFile: another name, a
  // symbolic or a hard link counts), or empty when it names none of them.
  // The bundle is what every program reads, so none writes an output there.
  std::string fileSameAs(const std::string& path) const;

  // Info.plist as a dictionary (empty when missing or damaged).
  Value infoDictionary() const;
  Value objectForInfoDictionaryKey(std::string_view key) const;
  // CFBundleIdentifier, or "zelvo" when the information dictionary has none.
  std::string bundleIdentifier() const;

  // The text for `key` in the string table `table` ("Localizable" when
  // empty): the file <table>.strings, an XML or binary property list, in
  // en.lproj/ or else found like any resource. Without a translation the
  // answer is `value`, or `key` when `value` is empty. Tables are read once
  // per bundle location.
  std::string localizedStringForKey(std::string_view key, std::string_view value = {},
                                    std::string_view table = {}) const;

 private:
  void load(std::string path);

  mutable std::mutex mutex_;
  std::string path_;
  Value info_;
  // String tables read so far, by table name (a dictionary, empty when the
  // table is missing or damaged).
  mutable std::map<std::string, Value, std::less<>> stringTables_;
};

}  // namespace plat
