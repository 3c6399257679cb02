#include "foundation/Home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "foundation/SystemLog.h"

namespace plat {

namespace {

// The root a test or the program set. Never destroyed: worker threads may
// still ask for the home while the process ends.
struct Override {
  std::mutex mutex;
  std::string root;  // guarded by mutex
};
Override& overrideRoot() {
  static Override* const shared = new Override;
  return *shared;
}

// The reasons already said why a directory of the home could not be made:
// a home that cannot hold them (a file, a read-only folder) is said once,
// not at each of the many asks. Never destroyed, as above.
struct Said {
  std::mutex mutex;
  std::set<std::string> reasons;  // guarded by mutex
};
Said& said() {
  static Said* const shared = new Said;
  return *shared;
}

std::string defaultRoot() {
  if (const char* home = std::getenv("ZELVO_HOME"); home != nullptr && *home != '\0') return home;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
    return std::string(data) + "/zelvo";
  }
  const char* user = std::getenv("HOME");
  if (user == nullptr || *user == '\0') {
    const passwd* entry = getpwuid(getuid());
    user = entry != nullptr ? entry->pw_dir : nullptr;
  }
  // With no home at all, stay beside the working directory rather than
  // writing to the file-system root.
  return std::string(user != nullptr ? user : ".") + "/.local/share/zelvo";
}

std::string ensured(const std::string& relative) {
  const std::string path = homeDirectory() + "/" + relative;
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (!error) return path;
  {
    Said& s = said();
    std::lock_guard lock(s.mutex);
    if (!s.reasons.insert(error.message()).second) return path;
  }
  systemLogf("home: cannot create %s: %s", path.c_str(), error.message().c_str());
  return path;
}

}  // namespace

std::string homeDirectory() {
  {
    Override& o = overrideRoot();
    std::lock_guard lock(o.mutex);
    if (!o.root.empty()) return o.root;
  }
  return defaultRoot();
}

void setHomeDirectory(std::string root) {
  Override& o = overrideRoot();
  std::lock_guard lock(o.mutex);
  o.root = std::move(root);
}

std::string documentsDirectory() { return ensured("Documents"); }
std::string cachesDirectory() { return ensured("Library/Caches"); }
std::string preferencesDirectory() { return ensured("Library/Preferences"); }
std::string temporaryDirectory() { return ensured("tmp"); }

}  // namespace plat
