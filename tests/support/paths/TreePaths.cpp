#include "testsupport/TreePaths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

struct Tree {
  std::string build;
  std::string resources;
  std::string fixtures;
};

std::string cacheEntry(const std::string& line, const std::string& key) {
  return line.rfind(key, 0) == 0 ? line.substr(key.size()) : std::string();
}

// The build tree is the nearest directory above the program that holds a
// CMakeCache.txt; the cache names the checkout it was configured from.
Tree findTree() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  for (fs::path dir = exe.parent_path(); !error && !dir.empty(); dir = dir.parent_path()) {
    std::ifstream cache(dir / "CMakeCache.txt");
    if (cache) {
      Tree tree;
      std::string source;
      for (std::string line; std::getline(cache, line);) {
        if (std::string value = cacheEntry(line, "CMAKE_CACHEFILE_DIR:INTERNAL="); !value.empty()) tree.build = value;
        if (std::string value = cacheEntry(line, "CMAKE_HOME_DIRECTORY:INTERNAL="); !value.empty()) source = value;
      }
      if (tree.build.empty()) tree.build = dir.string();
      if (!source.empty()) {
        tree.resources = source + "/resources";
        tree.fixtures = source + "/tests/fixtures";
        return tree;
      }
    }
    if (dir == dir.root_path()) break;
  }
  std::fprintf(stderr, "%s lies in no build tree (no CMakeCache.txt naming a checkout above it)\n",
               exe.string().c_str());
  std::abort();
}

// Never destroyed: a static of another file may ask while the program ends.
const Tree& tree() {
  static const Tree* found = new Tree(findTree());
  return *found;
}

}  // namespace

const char* resourcesDirectory() { return tree().resources.c_str(); }
const char* fixturesDirectory() { return tree().fixtures.c_str(); }
const char* buildTreeDirectory() { return tree().build.c_str(); }

const char* inBuildTree(const char* relative) {
  // Kept for the program's life: callers hold the pointer as they held a
  // string literal.
  static std::mutex* lock = new std::mutex;
  static auto* paths = new std::map<std::string, std::string>;
  const std::lock_guard<std::mutex> hold(*lock);
  auto [it, added] = paths->try_emplace(relative);
  if (added) it->second = std::string(buildTreeDirectory()) + "/" + relative;
  return it->second.c_str();
}

}  // namespace testsupport
