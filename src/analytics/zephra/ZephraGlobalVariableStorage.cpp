/*
 * Keeps the process-wide analytics state: app version, launch options, API key, persistent globals
 * and cookies, and origin sets. Setting the API key loads the globals and cookies from files whose
 * names carry a hash of that key, so the key has to be set before they are loaded or saved. Saving
 * writes both maps whole, while launch options and origin sets are not part of it.
 */
#include "analytics/zephra/ZephraGlobalVariableStorage.h"

#include <filesystem>
#include <memory>

#include "foundation/Bundle.h"
#include "analytics/zephra/ZephraUtil.h"

namespace {

std::mutex gSharedLock;
std::unique_ptr<ZephraGlobalVariableStorage> gShared;

// Counts the version entry that recordOrigin adds, so a caller can pass at most 9 parameters.
constexpr size_t kMaxOriginEntries = 10;

}  // namespace

ZephraGlobalVariableStorage& ZephraGlobalVariableStorage::sharedInstance() {
  std::lock_guard lock(gSharedLock);
  if (!gShared) gShared = std::make_unique<ZephraGlobalVariableStorage>();
  return *gShared;
}

// References from sharedInstance() dangle after this; the next call there builds a new, empty
// storage.
void ZephraGlobalVariableStorage::cleanup() {
  std::lock_guard lock(gSharedLock);
  gShared.reset();
}

ZephraGlobalVariableStorage::ZephraGlobalVariableStorage()
    : appVersion_(plat::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleVersion").stringValue()) {}

void ZephraGlobalVariableStorage::setLaunchOption(const std::string& key, std::vector<std::string> values) {
  plat::Value::Array array(values.begin(), values.end());
  auto options = launchOptions_.get();
  options[key] = plat::Value(std::move(array));
  launchOptions_.set(std::move(options));
}

void ZephraGlobalVariableStorage::setApiKey(std::string_view key) {
  std::string trimmed;
  for (char c : key) {
    // Drops every blank, also those inside the key: "AB CD " becomes "ABCD". Tabs and line ends
    // stay.
    if (c != ' ') trimmed += c;
  }
  ZephraUtil::log(2, "Zephra: Trim white space and use apiKey[" + trimmed + "]");
  apiKey_ = std::move(trimmed);
  // Must follow the assignment, because the file paths are made from apiKey_.
  initPersistentMap();
}

void ZephraGlobalVariableStorage::initPersistentMap() {
  // Cleared first so that entries of a previous key do not mix with those of the new one. If a
  // file cannot be read, its map stays empty.
  globals_.clear();
  cookies_.clear();
  if (auto map = ZephraUtil::safeUnarchiveObjectWithFile(persistentGlobalsFilePath())) {
    for (const auto& [key, value] : map->dictionaryValue()) {
      if (value.isString()) globals_.emplace(key, value.stringValue());
    }
  }
  // Cookie keys are bytes, so the map is stored as [key, value] pairs.
  if (auto map = ZephraUtil::safeUnarchiveObjectWithFile(persistentCookiesFilePath())) {
    for (const auto& pair : map->arrayValue()) {
      if (pair[0].isData() && pair[1].isData()) cookies_.emplace(pair[0].dataValue(), pair[1].dataValue());
    }
  }
}

// This is 32-bit FNV-1a, with unsigned arithmetic so that overflow wraps. The result names files
// on disk, so it has to be the same in every run, which std::hash does not promise; changing it
// would leave stored files unfound. The signed result can put a minus sign in the name: "a" gives
// -468965076.
int32_t ZephraGlobalVariableStorage::stableHash(std::string_view text) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  return static_cast<int32_t>(hash);
}

std::string ZephraGlobalVariableStorage::getPersistentFilePath(std::string_view name) const {
  const std::string path = ZephraUtil::filePathDirectory() + "/." + std::string(name) +
                           std::to_string(stableHash(apiKey_.value_or(""))) + "_" + kZephraAgentVersion + ".archive";
  // Asking for the path also creates the file, with an empty dictionary, so that it normally
  // exists before the backup attribute is set on it. The agent version is part of the name, so
  // another version starts with files of its own.
  if (!std::filesystem::exists(path)) writeDictionary(plat::Value(plat::Value::Dictionary{}), path);
  ZephraUtil::addSkipBackupAttributeToItemAtURL(path);
  ZephraUtil::log(2, "-[ZephraGlobalVariableStorage getPersistentFilePath:]: " + path);
  return path;
}

bool ZephraGlobalVariableStorage::writeDictionary(const plat::Value& map, const std::string& path) const {
  if (ZephraUtil::archiveRootObjectToFile(map, path)) return true;
  ZephraUtil::log(2, "-[ZephraGlobalVariableStorage writeDictionary:toFile:]: map not saved to disk at path[" + path + "]");
  return false;
}

// The two files are written one after the other and independently: a failure of the first is
// logged and the second is still tried. The caller is not told of either.
void ZephraGlobalVariableStorage::savePersistentGlobalsToDisk() const {
  plat::Value::Dictionary globals;
  for (const auto& [key, value] : globals_) globals.emplace(key, plat::Value(value));
  writeDictionary(plat::Value(std::move(globals)), persistentGlobalsFilePath());
  plat::Value::Array cookies;
  for (const auto& [key, value] : cookies_) cookies.emplace_back(plat::Value::Array{plat::Value(key), plat::Value(value)});
  writeDictionary(plat::Value(std::move(cookies)), persistentCookiesFilePath());
}

void ZephraGlobalVariableStorage::recordOrigin(const std::string& name, const std::string& version,
                                               const plat::Value::Dictionary& parameters) {
  // The 1 is the version entry: 9 parameters pass and 10 are refused. A refused call leaves the
  // sets as they were.
  if (parameters.size() + 1 > kMaxOriginEntries) {
    ZephraUtil::log(2, "ZephraGlobalVariableStorage: Attempting to record more than 10 parameters for orgin set with name: " + name);
    return;
  }
  if (name.empty()) {
    ZephraUtil::log(1, "ZephraGlobalVariableStorage: Not logging Event eventName[" + name + "] due to invalid eventName");
    return;
  }
  plat::Value::Dictionary entries{{"zephraOriginVersion", plat::Value(version)}};
  // The caller's parameters are laid over the version entry, so one named "zephraOriginVersion"
  // replaces it.
  for (const auto& [key, value] : parameters) entries[key] = value;
  plat::Value set(plat::Value::Dictionary{{"originName", plat::Value(name)}, {"parameters", plat::Value(std::move(entries))}});
  // Each name has at most one set, so the search can stop at the first match. The new set replaces
  // the old one whole, without merging parameters, and moves to the end of the list.
  for (auto it = originSets_.begin(); it != originSets_.end(); ++it) {
    if ((*it)["originName"].stringValue() == name) {
      originSets_.erase(it);
      break;
    }
  }
  originSets_.push_back(std::move(set));
}
