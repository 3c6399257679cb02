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
// deleted, and again after each file written. Memory and loaders are keyed
// by the peer's identity (its identifier and name: another app may take a
// name that one had) and the number.
//
// What another app sends is bounded before it costs anything: data over
// kLargestPictureBytes, and a picture whose header declares a side over
// kLargestPictureSide (or declares no size: neither PNG nor JPEG), is refused
// before it is decoded, whether it arrives or is read from the file cache;
// a load whose payloads pass kLargestPictureBytes before its end is stopped
// there by its loader and refused the same way.
// Received pictures are decoded on the manager's own queue and handed back
// to the main thread; the memory cache keeps at most kMemoryCacheEntries
// pictures of kMemoryCacheBytes pixel bytes in all, the least recently used
// leaving first, so that pictures of apps that went make room for others.
//
// The main thread never decodes: a look-up answers from memory, and when
// memory misses but the file cache holds a fresh file that passes the
// header checks, it answers "not yet" and decodes the file on the queue;
// the observers of file decodes hear of each picture so delivered. A
// picture is decoded from its file at most once per record read of its
// peer (recordReads()), under way or delivered, so that a memory cache
// smaller than a peer's pictures cannot turn decode, notice, draw and miss
// into a loop. A file that fails to decode is removed.
//
// Loads follow their peer: at most kLoadsPerPeer of a peer's pictures load
// at once, later ones wait their turn, and keepLoadsNamed cancels those the
// peer no longer names. The app's own icon (picture 1) neither waits nor
// counts, and is never cancelled that way: its load's end announces the
// peer.
//
// "LBPeerResourceManagerErrorDomain" code 0: data that is no picture;
// code 1: a picture over the bounds.
// Main thread. Nothing posts a memory warning on Linux; memoryWarning()
// empties the memory cache for whoever does.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/Cache.h"
#include "foundation/Error.h"
#include "graphics/Image.h"

class DBLocalEndpoint;
class LBPeer;
class LBPeerResourceLoader;
namespace plat {
class DispatchQueue;
}

inline constexpr const char* LBPeerResourceManagerErrorDomain = "LBPeerResourceManagerErrorDomain";

class LBPeerResourceManager {
 public:
  static constexpr double kFileLifetime = 432000;  // 5 days
  static constexpr size_t kFileCacheEntries = 40;
  // The panel draws an app's icon 48 points wide and a trigger's at half its
  // pixel size in an item of 42 points, at a screen scale of up to 3: at most
  // 252 pixels a side. 512 leaves twice that, and decodes to 1 MiB.
  static constexpr int64_t kLargestPictureSide = 512;
  // A 512 x 512 icon in PNG is far smaller; raw 8-bit RGBA would be 1 MiB.
  static constexpr size_t kLargestPictureBytes = size_t{1} << 20;
  static constexpr size_t kMemoryCacheEntries = 256;
  static constexpr size_t kMemoryCacheBytes = size_t{16} << 20;
  static constexpr size_t kLoadsPerPeer = 4;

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

  // The picture from the memory cache; null when none. On a miss, starts
  // the decode of a fresh file of it as described above; never loads.
  plat::Image imageResourceWithID(uint32_t resourceID, const LBPeer* peer);
  // Whether the picture is in memory or in a fresh file that passes the
  // header checks (then on its way from there as above): no load needed.
  bool hasResourceWithID(uint32_t resourceID, const LBPeer& peer);
  // Called on the main thread with the peer (compare, never follow: it may
  // have gone) and the number of each picture a file decode put in memory.
  using FileDecodeObserver = std::function<void(const LBPeer* peer, uint32_t resourceID)>;
  uint64_t observeFileDecodes(FileDecodeObserver observer);
  // Whether a decode of the picture's file is under way.
  bool isDecodingFromFile(uint32_t resourceID, const LBPeer& peer) const;
  void removeFileDecodeObserver(uint64_t token);

  using CompletionBlock = std::function<void(plat::Image image, std::optional<plat::Error> error)>;
  void startLoadOfResourceWithID(uint32_t resourceID, const std::shared_ptr<LBPeer>& peer, CompletionBlock completion);
  // Whether a load for the peer and number is under way or waits its turn.
  bool isLoading(uint32_t resourceID, const LBPeer& peer) const;
  // Cancels the peer's loads, running or waiting, of pictures other than
  // its icon and those in `named` (ascending); their blocks are not called.
  void keepLoadsNamed(const LBPeer& peer, const std::vector<uint32_t>& named);
  // The numbers of the peer's running loads (tests).
  std::vector<uint32_t> runningLoads(const LBPeer& peer) const;

  // Worked out once per home and bundle: the controller asks for every
  // port's picture at each record change, which another app may make ten
  // times a second.
  std::string cachePath() const;
  std::string pathForResourceWithID(uint32_t resourceID, const LBPeer& peer) const;
  // The peer name as one file name: bytes other than ASCII letters, digits,
  // space, '-' and '_' as "%XX"; a long result is cut and ends in a digest
  // of the whole name.
  static std::string fileNameForPeerName(const std::string& name);

  // Why the data cannot be a picture shown here (code 1), from its length
  // and header alone; none when it may be decoded.
  static std::optional<plat::Error> refusalOfPictureData(const std::vector<uint8_t>& data);

  void memoryWarning();
  // Deletes the oldest entries of the file cache beyond 40.
  void pruneFileCache();
  // The memory cache's pictures and their pixel bytes.
  size_t memoryCacheCount() const { return cache_.count(); }
  size_t memoryCacheBytes() const { return cache_.totalCost(); }

 private:
  using Key = std::tuple<std::string, std::string, uint32_t>;
  static Key keyFor(uint32_t resourceID, const LBPeer& peer);
  static std::string cacheKey(const Key& key);
  void remember(const Key& key, const plat::Image& image);
  // Memory, else a fresh file (its decode started once per record read).
  bool findResource(uint32_t resourceID, const LBPeer& peer, plat::Image* image);
  void fileDecoded(const Key& key, const std::string& path, const LBPeer* peer, plat::Image image);
  static bool samePeer(const Key& a, const Key& b) {
    return std::get<0>(a) == std::get<0>(b) && std::get<1>(a) == std::get<1>(b);
  }
  size_t runningCount(const Key& peerKey) const;
  void beginLoad(const Key& key, const std::shared_ptr<LBPeer>& peer, CompletionBlock completion);
  // Starts the peer's waiting loads as far as the bound allows.
  void startWaitingLoads(const Key& peerKey);
  // On the main thread, once the queue has decoded what `loader` received.
  void finishLoad(const Key& key, const std::weak_ptr<LBPeerResourceLoader>& loader, std::vector<uint8_t> data, plat::Image image,
                  const std::weak_ptr<LBPeer>& peer, const CompletionBlock& completion);
  DBLocalEndpoint* endpoint_ = nullptr;
  // A load stays here until its picture is decoded and handed back.
  std::map<Key, std::shared_ptr<LBPeerResourceLoader>> loaders_;
  struct WaitingLoad {
    Key key;
    std::weak_ptr<LBPeer> peer;
    CompletionBlock completion;
  };
  std::vector<WaitingLoad> waiting_;  // in the order asked for
  plat::Cache<const plat::Image> cache_;
  std::shared_ptr<plat::DispatchQueue> decoding_;
  // The pictures decoded from their files, with the record read of their
  // peer at the time and whether the decode is still under way.
  struct FileDecode {
    uint64_t recordRead = 0;
    bool underWay = false;
  };
  std::map<Key, FileDecode> fileDecodes_;
  std::vector<std::pair<uint64_t, FileDecodeObserver>> fileDecodeObservers_;
  uint64_t nextObserverToken_ = 1;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  static std::string workOutCachePath();
  // cachePath() and the home and bundle it was worked out for.
  mutable std::string cachePathFor_, cachePath_;
};
