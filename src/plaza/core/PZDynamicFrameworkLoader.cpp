/*
 * Finds functions and constants in shared libraries by path and name, through two tables that
 * remember successes and failures alike. Framework look-ups first turn the framework name into a
 * path by the template, then join the common look-up step, which callers with a full path use
 * directly. One mutex guards the tables and the configurable paths; it is not recursive, so the
 * accessors must not be called while it is held. The remaining functions forward to the random,
 * sound and transform layers without touching the tables.
 */
#include "plaza/core/PZDynamicFrameworkLoader.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "audio/SystemSoundService.h"
#include "plaza/core/PZLogger.h"
#include "plaza/core/PZSettings.h"
#include "sys/Random.h"

namespace {

struct Tables {
  std::string frameworkPathTemplate = "/System/Library/Frameworks/%@.framework/%@";
  std::string sqlitePath = "libsqlite3.so.0";
  std::map<std::string, void*, std::less<>> libraries;  // null: failed to open
  std::map<std::string, void*, std::less<>> symbols;    // "path:symbol"; null: missing
};

std::mutex gMutex;
Tables& tables() {
  static auto* t = new Tables;  // lives for the process, like the libraries it opened
  return *t;
}

// Puts the name in place of each "%@". With the default template, "Social" gives
// "/System/Library/Frameworks/Social.framework/Social". A "%" without "@" after it, even at the
// very end, is copied as it stands.
std::string fillTemplate(const std::string& pathTemplate, std::string_view name) {
  std::string path;
  for (size_t i = 0; i < pathTemplate.size(); ++i) {
    if (pathTemplate.compare(i, 2, "%@") == 0) {
      path.append(name);
      // Steps over the "@"; the loop's own increment steps over the "%".
      ++i;
    } else {
      path.push_back(pathTemplate[i]);
    }
  }
  return path;
}

std::string frameworkPath(std::string_view framework) {
  return fillTemplate(PZDynamicFrameworkLoader::frameworkPathTemplate(), framework);
}

}  // namespace

void* PZDynamicLookUpSymbol(const std::string& libraryPath, std::string_view symbol) {
  std::string key = libraryPath + ":" + std::string(symbol);
  // These carry the outcome out of the locked block, since the table entry must not be read once
  // the lock is gone.
  bool opened = false;
  bool loaded = false;
  void* address = nullptr;
  {
    std::lock_guard lock(gMutex);
    Tables& t = tables();
    // A remembered null returns here too, so a missing symbol costs one table search and no
    // further dlsym.
    if (auto known = t.symbols.find(key); known != t.symbols.end()) return known->second;
    auto library = t.libraries.find(libraryPath);
    if (library == t.libraries.end()) {
      // A failed dlopen stores null, and finding that entry later prevents another attempt.
      library = t.libraries.emplace(libraryPath, dlopen(libraryPath.c_str(), RTLD_LAZY)).first;
      opened = true;
      loaded = library->second != nullptr;
    }
    // dlsym needs a terminated string, which a string_view does not promise, hence the copy.
    if (library->second) address = dlsym(library->second, std::string(symbol).c_str());
    t.symbols.emplace(std::move(key), address);
  }
  // Logged outside the lock: the logger takes its own.
  if (opened) {
    PZLogger::singleShotLogEntryFormatString(
        PZLoggingBehaviorInformational, loaded ? "Dynamically loaded library at %s" : "Failed to load library at %s",
        libraryPath.c_str());
  }
  return address;
}

void* PZDynamicFrameworkLoader::loadSymbol(std::string_view symbol, std::string_view framework) {
  return PZDynamicLookUpSymbol(frameworkPath(framework), symbol);
}

void* PZDynamicFrameworkLoader::loadClass(std::string_view className, std::string_view framework) {
  return loadSymbol("OBJC_CLASS_$_" + std::string(className), framework);
}

std::optional<std::string> PZDynamicFrameworkLoader::loadStringConstant(std::string_view constant,
                                                                        std::string_view framework) {
  auto* address = static_cast<const char* const*>(loadSymbol(constant, framework));
  // Two misses look alike to the caller: no such symbol, or a symbol whose stored pointer is null.
  if (!address || !*address) return std::nullopt;
  return std::string(*address);
}

std::string PZDynamicFrameworkLoader::frameworkPathTemplate() {
  std::lock_guard lock(gMutex);
  return tables().frameworkPathTemplate;
}

void PZDynamicFrameworkLoader::setFrameworkPathTemplate(std::string pathTemplate) {
  std::lock_guard lock(gMutex);
  tables().frameworkPathTemplate = std::move(pathTemplate);
}

std::string PZDynamicFrameworkLoader::sqlitePath() {
  std::lock_guard lock(gMutex);
  return tables().sqlitePath;
}

void PZDynamicFrameworkLoader::setSqlitePath(std::string path) {
  std::lock_guard lock(gMutex);
  tables().sqlitePath = std::move(path);
}

void PZDynamicFrameworkLoader::resetForTesting() {
  std::lock_guard lock(gMutex);
  // Only the records are dropped; no dlclose is called, so the next look-up opens the library
  // anew.
  tables() = Tables{};
}

int PZDynamicSecRandomCopyBytes(const void*, size_t count, void* bytes) {
  // Turns the layer's true or false into the status convention, where 0 means success.
  return plat::randomBytes(bytes, count) ? 0 : -1;
}

int32_t PZDynamicAudioServicesCreateSystemSoundID(const std::string& filePath, uint32_t* soundID) {
  return plat::SystemSoundService::shared().createSystemSound(filePath, soundID);
}

int32_t PZDynamicAudioServicesDisposeSystemSoundID(uint32_t soundID) {
  return plat::SystemSoundService::shared().disposeSystemSound(soundID);
}

void PZDynamicAudioServicesPlaySystemSound(uint32_t soundID) {
  plat::SystemSoundService::shared().playSystemSound(soundID);
}

plat::CGAffineTransform PZDynamicCATransform3DMakeScale(double sx, double sy, double) {
  return plat::CGAffineTransform::makeScale(sx, sy);
}

plat::CGAffineTransform PZDynamicCATransform3DMakeTranslation(double tx, double ty, double) {
  return plat::CGAffineTransform::makeTranslation(tx, ty);
}

plat::CGAffineTransform PZDynamicCATransform3DConcat(const plat::CGAffineTransform& a,
                                                     const plat::CGAffineTransform& b) {
  // Order matters: scaling by 2 and then moving by 10 takes x = 3 to 16, the reverse order to 26.
  return a.concat(b);
}
