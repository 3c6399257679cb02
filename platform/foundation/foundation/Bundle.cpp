/*
 * Finds resource files under a root directory and answers information and translation lookups from
 * property lists there. load() sets the path and the information dictionary and empties the table
 * cache; string tables are then read on demand through pathForResource() and cached. One mutex
 * guards these three fields and is not held during file access, so lookups from several threads do
 * not wait on each other's disk reads.
 */
#include "foundation/Bundle.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "foundation/Files.h"
#include "foundation/PropertyList.h"

namespace fs = std::filesystem;

namespace plat {

namespace {

// An environment value is taken as it is, without checking that the directory exists. In the last
// case an executable at /opt/z/bin/app gives /opt/z/share/zelvo/resources, and a relative
// "resources" is used when the executable's path cannot be read.
std::string defaultMainBundlePath() {
  if (const char* dir = std::getenv("ZELVO_RESOURCES"); dir != nullptr && *dir != '\0') return dir;
#ifdef ZELVO_RESOURCES_DIR
  std::error_code error;
  if (fs::is_directory(ZELVO_RESOURCES_DIR, error)) return ZELVO_RESOURCES_DIR;
#endif
  std::error_code error2;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error2);
  if (error2) return "resources";
  return (exe.parent_path() / ".." / "share" / "zelvo" / "resources").lexically_normal().string();
}

// Breadth-first search below root for an entry named `file`: shallower
// entries win, and within a level directories are taken in name order.
std::string findBelow(const fs::path& root, const std::string& file) {
  std::vector<fs::path> level{root};
  while (!level.empty()) {
    std::vector<fs::path> next;
    for (const fs::path& dir : level) {
      std::error_code error;
      std::vector<fs::path> subdirectories;
      for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        if (it->is_directory(error)) subdirectories.push_back(it->path());
      }
      std::sort(subdirectories.begin(), subdirectories.end());
      // Every directory of this level is tested before any deeper one is opened. The root itself
      // is not tested here, as pathForResource() has already looked there.
      for (const fs::path& sub : subdirectories) {
        if (fs::exists(sub / file, error)) return (sub / file).string();
      }
      next.insert(next.end(), subdirectories.begin(), subdirectories.end());
    }
    level = std::move(next);
  }
  return {};
}

}  // namespace

Bundle::Bundle(std::string path) { load(std::move(path)); }

Bundle& Bundle::mainBundle() {
  // Deliberately never deleted, so the reference stays valid even for code that runs during static
  // destruction.
  static Bundle* bundle = new Bundle(defaultMainBundlePath());
  return *bundle;
}

void Bundle::setMainBundlePath(std::string path) {
  mainBundle().load(path.empty() ? defaultMainBundlePath() : std::move(path));
}

void Bundle::load(std::string path) {
  // A bundle without Info.plist is legal; only a damaged one is worth a word.
  const std::string infoPath = path + "/Info.plist";
  std::error_code error;
  Value info = fs::exists(infoPath, error) ? readPropertyList(infoPath) : Value();
  if (!info.isDictionary()) info = Value::Dictionary{};
  // The new dictionary is read before locking, then path, dictionary and cache change together, so
  // no reader sees the new path with the old dictionary.
  std::lock_guard lock(mutex_);
  path_ = std::move(path);
  info_ = std::move(info);
  stringTables_.clear();
}

std::string Bundle::bundlePath() const {
  std::lock_guard lock(mutex_);
  return path_;
}

std::string Bundle::pathForResource(std::string_view name, std::string_view type) const {
  if (name.empty()) return {};
  if (!type.empty() && type.front() == '.') type.remove_prefix(1);
  std::string file(name);
  if (!type.empty()) {
    file += '.';
    file += type;
  }
  const fs::path relative(file);
  // Resources are looked up by name; nothing outside the bundle is one.
  if (relative.is_absolute()) return {};
  // Any ".." part is refused, even where the path would end up inside the bundle again, as in
  // "a/../b".
  for (const auto& part : relative) {
    if (part == "..") return {};
  }
  const fs::path root(bundlePath());
  std::error_code error;
  const fs::path direct = root / relative;
  if (fs::exists(direct, error)) return direct.string();
  // A name with a directory part, such as "en.lproj/Localizable.strings", is matched only from the
  // top; just bare file names are searched for in subdirectories.
  if (relative.has_parent_path()) return {};
  return findBelow(root, file);
}

std::string Bundle::fileSameAs(const std::string& path) const {
  std::error_code error;
  if (!fs::exists(path, error)) return {};
  // A few hundred files: a walk is cheaper than keeping an index current.
  const fs::directory_options options = fs::directory_options::skip_permission_denied;
  // The result is the path inside the bundle, not the one passed in. Directories that may not be
  // read are skipped rather than ending the walk.
  for (fs::recursive_directory_iterator it(bundlePath(), options, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error) && sameFile(it->path().string(), path)) return it->path().string();
  }
  return {};
}

Value Bundle::infoDictionary() const {
  std::lock_guard lock(mutex_);
  return info_;
}

Value Bundle::objectForInfoDictionaryKey(std::string_view key) const { return infoDictionary()[key]; }

std::string Bundle::bundleIdentifier() const {
  const Value id = objectForInfoDictionaryKey("CFBundleIdentifier");
  return id.isString() && !id.stringValue().empty() ? id.stringValue() : "zelvo";
}

std::string Bundle::localizedStringForKey(std::string_view key, std::string_view value, std::string_view table) const {
  const std::string tableName = table.empty() ? std::string("Localizable") : std::string(table);
  Value strings;
  {
    // The lock covers only the cache lookup. It must be released before pathForResource(), which
    // locks the same non-recursive mutex through bundlePath().
    std::lock_guard lock(mutex_);
    if (auto found = stringTables_.find(tableName); found != stringTables_.end()) strings = found->second;
  }
  if (!strings.isDictionary()) {
    // The program speaks English: its own translation table comes first.
    std::string path = pathForResource("en.lproj/" + tableName, "strings");
    if (path.empty()) path = pathForResource(tableName, "strings");
    if (!path.empty()) strings = readPropertyList(path);  // a damaged table is logged
    // A missing table is cached as an empty dictionary, so later lookups do not search the disk
    // again.
    if (!strings.isDictionary()) strings = Value::Dictionary{};
    std::lock_guard lock(mutex_);
    // If two threads read the same table at once, emplace keeps the first and each still answers
    // from its own copy.
    stringTables_.emplace(tableName, strings);
  }
  if (const Value& text = strings[key]; text.isString()) return text.stringValue();
  return std::string(value.empty() ? key : value);
}

}  // namespace plat
