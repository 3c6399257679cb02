#pragma once
// Other apps' pictures for the whole of inter-app audio: from a memory
// cache, else from the file cache, else fetched by one LBPeerResourceLoader
// per peer and number (repeated loads while one runs are merged; the
// first caller's block gets the result).
//
// File cache: <caches>/<display name>/Peer Resources, one file per
// picture holding the PNG data as received, named after the peer and the
// number ("<peer>.<number>.png", the peer's name escaped into one safe file
// name). A file older than 5 days counts as absent; a file read gets its
// modification time set to now; at start the oldest entries beyond 40 are
// deleted. Memory and loaders are keyed by the peer's identity (its
// identifier and name: another app may take a name that one had) and the
// number.
//
// "LBPeerResourceManagerErrorDomain" code 0: data that is no picture.
// Main thread. Nothing posts a memory warning on Linux; memoryWarning()
// empties the memory cache for whoever does.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "foundation/Error.h"
#include "graphics/Image.h"

class DBLocalEndpoint;
class LBPeer;
class LBPeerResourceLoader;

inline constexpr const char* LBPeerResourceManagerErrorDomain = "LBPeerResourceManagerErrorDomain";

class LBPeerResourceManager {
 public:
  static constexpr double kFileLifetime = 432000;  // 5 days
  static constexpr size_t kFileCacheEntries = 40;

  static LBPeerResourceManager& sharedManager();
  // A manager of its own (tests); the shared one is made on first use.
  LBPeerResourceManager();
  ~LBPeerResourceManager();
  LBPeerResourceManager(const LBPeerResourceManager&) = delete;
  LBPeerResourceManager& operator=(const LBPeerResourceManager&) = delete;

  // Where loads listen (not owned); loads are refused without one. Clearing
  // or replacing it cancels the running loads.
  void setLocalEndpoint(DBLocalEndpoint* endpoint);
  DBLocalEndpoint* localEndpoint() const { return endpoint_; }

  // The picture from the memory or file cache; never loads. Null when none.
  plat::Image imageResourceWithID(uint32_t resourceID, const LBPeer* peer);

  using CompletionBlock = std::function<void(plat::Image image, std::optional<plat::Error> error)>;
  void startLoadOfResourceWithID(uint32_t resourceID, const std::shared_ptr<LBPeer>& peer, CompletionBlock completion);
  // Whether a load for the peer and number is under way.
  bool isLoading(uint32_t resourceID, const LBPeer& peer) const;

  std::string cachePath() const;
  std::string pathForResourceWithID(uint32_t resourceID, const LBPeer& peer) const;
  // The peer name as one file name: bytes other than ASCII letters, digits,
  // space, '-' and '_' as "%XX"; a long result is cut and ends in a digest
  // of the whole name.
  static std::string fileNameForPeerName(const std::string& name);

  void memoryWarning();
  // Deletes the oldest entries of the file cache beyond 40 (at start).
  void pruneFileCache();

 private:
  using Key = std::tuple<std::string, std::string, uint32_t>;
  static Key keyFor(uint32_t resourceID, const LBPeer& peer);
  DBLocalEndpoint* endpoint_ = nullptr;
  std::map<Key, std::shared_ptr<LBPeerResourceLoader>> loaders_;
  std::map<Key, plat::Image> cache_;
};
