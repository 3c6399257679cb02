#include "interapp/LBPeerResourceManager.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "foundation/Bundle.h"
#include "foundation/Format.h"
#include "foundation/Home.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPeerResourceLoader.h"
#include "interapp/databus/DBLog.h"
#include "sys/HostTime.h"
#include "sys/Sha1.h"

namespace {

namespace fs = std::filesystem;

// The modification time in calendar seconds; none when the file is missing.
std::optional<double> modificationTime(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) * 1e-9;
}

void touch(const std::string& path) {
  const double now = plat::calendarTimeSeconds();
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(std::floor(now));
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((now - std::floor(now)) * 1e9);
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return bytes;
  uint8_t buffer[16384];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(file);
  return bytes;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

LBPeerResourceManager& LBPeerResourceManager::sharedManager() {
  static auto* manager = new LBPeerResourceManager;  // lives as long as the process
  return *manager;
}

LBPeerResourceManager::LBPeerResourceManager() { pruneFileCache(); }

LBPeerResourceManager::~LBPeerResourceManager() { setLocalEndpoint(nullptr); }

void LBPeerResourceManager::setLocalEndpoint(DBLocalEndpoint* endpoint) {
  if (endpoint == endpoint_) return;
  auto loaders = std::move(loaders_);
  loaders_.clear();
  for (auto& [key, loader] : loaders) loader->cancel();
  endpoint_ = endpoint;
}

std::string LBPeerResourceManager::fileNameForPeerName(const std::string& name) {
  std::string out;
  for (const unsigned char c : name) {
    if (std::isalnum(c) && c < 0x80) {
      out += char(c);
    } else if (c == ' ' || c == '-' || c == '_') {
      out += char(c);
    } else {
      out += plat::format("%%%02X", c);
    }
  }
  // File names end at 255 bytes; the number and extension follow.
  constexpr size_t kLongest = 200;
  if (out.size() > kLongest) {
    const auto digest = plat::sha1(name);
    out.resize(kLongest - 17);
    out += '~';
    for (size_t i = 0; i < 8; ++i) out += plat::format("%02x", digest[i]);
  }
  if (out.empty()) out.assign(1, '%');  // never an empty stem (".1.png" would hide)
  return out;
}

std::string LBPeerResourceManager::cachePath() const {
  const plat::Value displayName = plat::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleDisplayName");
  std::string directory = displayName.isString() ? fileNameForPeerName(displayName.stringValue()) : "";
  if (directory.empty() || directory == "%") directory = "Zelvo";
  return (fs::path(plat::cachesDirectory()) / directory / "Peer Resources").string();
}

std::string LBPeerResourceManager::pathForResourceWithID(uint32_t resourceID, const LBPeer& peer) const {
  return (fs::path(cachePath()) /
          plat::format("%s.%d.png", fileNameForPeerName(peer.name()).c_str(), int32_t(resourceID)))
      .string();
}

LBPeerResourceManager::Key LBPeerResourceManager::keyFor(uint32_t resourceID, const LBPeer& peer) {
  return Key{peer.uniqueID(), peer.name(), resourceID};
}

plat::Image LBPeerResourceManager::imageResourceWithID(uint32_t resourceID, const LBPeer* peer) {
  if (!peer) return {};
  const Key key = keyFor(resourceID, *peer);
  if (const auto found = cache_.find(key); found != cache_.end()) return found->second;
  const std::string path = pathForResourceWithID(resourceID, *peer);
  const auto modified = modificationTime(path);
  if (!modified || plat::calendarTimeSeconds() - *modified > kFileLifetime) return {};
  plat::Image image = plat::Image::fromData(readFile(path));
  if (image.isNull()) return {};
  cache_[key] = image;
  touch(path);
  return image;
}

bool LBPeerResourceManager::isLoading(uint32_t resourceID, const LBPeer& peer) const {
  return loaders_.count(keyFor(resourceID, peer)) != 0;
}

void LBPeerResourceManager::startLoadOfResourceWithID(uint32_t resourceID, const std::shared_ptr<LBPeer>& peer,
                                                      CompletionBlock completion) {
  if (!endpoint_) {
    DBLog("Warning: Tried to start resource load without a local endpoint");
    return;
  }
  if (!peer) return;
  const Key key = keyFor(resourceID, *peer);
  if (loaders_.count(key)) return;
  std::weak_ptr<LBPeer> weakPeer = peer;
  auto loader =
      LBPeerResourceLoader::create(peer, resourceID, endpoint_,
                                   [this, key, weakPeer, resourceID, completion = std::move(completion)](
                                       std::optional<std::vector<uint8_t>> data, std::optional<plat::Error> error) {
                                     // Keeps the loader (and so this block) alive to the end of the call.
                                     auto self = std::move(loaders_[key]);
                                     loaders_.erase(key);
                                     if (error || !data) {
                                       if (completion) completion({}, error);
                                       return;
                                     }
                                     plat::Image image = plat::Image::fromData(*data);
                                     if (image.isNull()) {
                                       if (completion) completion({}, plat::Error(LBPeerResourceManagerErrorDomain, 0));
                                       return;
                                     }
                                     cache_[key] = image;
                                     std::error_code ignored;
                                     fs::create_directories(cachePath(), ignored);
                                     if (const auto peer = weakPeer.lock()) {
                                       const std::string path = pathForResourceWithID(resourceID, *peer);
                                       if (!writeFile(path, *data))
                                         DBLog("Couldn't write peer resource %s", path.c_str());
                                     }
                                     if (completion) completion(image, std::nullopt);
                                   });
  loaders_[key] = loader;
  loader->start();
}

void LBPeerResourceManager::memoryWarning() { cache_.clear(); }

void LBPeerResourceManager::pruneFileCache() {
  std::error_code error;
  std::vector<std::pair<double, fs::path>> entries;
  for (const auto& entry : fs::directory_iterator(cachePath(), error)) {
    entries.emplace_back(modificationTime(entry.path().string()).value_or(0), entry.path());
  }
  if (entries.size() <= kFileCacheEntries) return;
  std::sort(entries.begin(), entries.end());
  for (size_t i = 0; i + kFileCacheEntries < entries.size(); ++i) fs::remove_all(entries[i].second, error);
}
