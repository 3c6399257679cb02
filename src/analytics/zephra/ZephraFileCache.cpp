/*
 * Saves, reads and deletes archive files whose path is built from a prefix, the API key and, if
 * asked for, the agent version. An entry is found again only with the same prefix and version flag
 * it was saved with. The lock guards the shared instance's pointer, not the work on the files.
 */
#include "analytics/zephra/ZephraFileCache.h"

#include <filesystem>
#include <mutex>

#include "analytics/zephra/ZephraUtil.h"

namespace {
std::mutex gLock;
std::unique_ptr<ZephraFileCache> gCache;
}  // namespace

ZephraFileCache& ZephraFileCache::createInstance(std::string apiKey, std::string agentVersion) {
  std::lock_guard lock(gLock);
  if (!gCache) gCache = std::make_unique<ZephraFileCache>(std::move(apiKey), std::move(agentVersion));
  return *gCache;
}

ZephraFileCache* ZephraFileCache::instance() {
  std::lock_guard lock(gLock);
  return gCache.get();
}

// Destroys the shared cache, so references and pointers handed out earlier must not be used
// afterwards. The next createInstance call takes its own key and version.
void ZephraFileCache::cleanup() {
  std::lock_guard lock(gLock);
  gCache.reset();
}

std::string ZephraFileCache::createFilePath(const std::string& prefix, bool forCurrentAgentVersion) const {
  // Prefix "a", key "K" and version "5" give "zephraCache_a_K_5.archive"; unbound, the name is
  // "zephraCache_a_K_.archive", which stays the same across versions.
  return ZephraUtil::filePathDirectory() + "/zephraCache_" + prefix + "_" + apiKey_ + "_" +
         (forCurrentAgentVersion ? agentVersion_ : std::string()) + ".archive";
}

std::optional<std::string> ZephraFileCache::save(const plat::Value& object, const std::string& prefix,
                                                 bool forCurrentAgentVersion) const {
  const std::string path = createFilePath(prefix, forCurrentAgentVersion);
  if (!ZephraUtil::archiveRootObjectToFile(object, path)) {
    ZephraUtil::log(2, "ZephraFileCache: object[" + prefix + "] cannot be saved to disk");
    return std::nullopt;
  }
  return path;
}

std::optional<plat::Value> ZephraFileCache::get(const std::string& prefix, bool forCurrentAgentVersion) const {
  const std::string path = createFilePath(prefix, forCurrentAgentVersion);
  if (!std::filesystem::exists(path)) return std::nullopt;
  return ZephraUtil::safeUnarchiveObjectWithFile(path);
}

bool ZephraFileCache::remove(const std::string& prefix, bool forCurrentAgentVersion) const {
  std::error_code ec;
  // With the error code form a failure does not throw: a missing file and a failed deletion both
  // give false.
  return std::filesystem::remove(createFilePath(prefix, forCurrentAgentVersion), ec);
}
