/*
 * Answers look-ups of other apps' pictures from memory, turns fresh cache files into pictures on a
 * serial queue, and runs the loads that fetch the rest. Bytes from a file or a load must pass
 * refusalOfPictureData on the main thread, then go to the queue for decoding and come back, where
 * the weak alive_ token tells whether the manager still exists. The queue blocks only carry `this`
 * along without using it, so the maps and lists need no lock. When a load ends, it leaves loaders_
 * and a waiting load of the same peer takes its slot before the caller's block runs.
 */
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
#include "foundation/DispatchQueue.h"
#include "foundation/Format.h"
#include "foundation/Home.h"
#include "foundation/LimitedLog.h"
#include "foundation/RunLoop.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPeerResourceLoader.h"
#include "interapp/databus/DBLog.h"
#include "sys/HostTime.h"
#include "sys/Sha1.h"

// With a smaller bound in the loader, pictures that refusalOfPictureData accepts would be stopped
// on their way and reported as too large.
static_assert(LBPeerResourceManager::kLargestPictureBytes == LBPeerResourceLoader::kLargestDataBytes,
              "a load holds at most what a picture may be");

namespace {

namespace fs = std::filesystem;

// The modification time in calendar seconds; none when the file is missing.
std::optional<double> modificationTime(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) * 1e-9;
}

// Sets access and modification time alike. The fraction goes into nanoseconds: 1000.25 becomes
// 1000 s and 250000000 ns. A failure is ignored, as the file then merely ages from its old time.
void touch(const std::string& path) {
  const double now = plat::calendarTimeSeconds();
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(std::floor(now));
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((now - std::floor(now)) * 1e9);
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// At most `limit` bytes and one more, so that a longer file shows as such
// without being read whole.
std::vector<uint8_t> readFileUpTo(const std::string& path, size_t limit) {
  std::vector<uint8_t> bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return bytes;
  uint8_t buffer[16384];
  // With a limit of 1048576, 64 full buffers reach the limit exactly and the loop goes on; the
  // next read adds a single byte, and the size of 1048577 ends it. The caller's size check then
  // refuses the file.
  for (size_t n; bytes.size() <= limit && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    bytes.insert(bytes.end(), buffer, buffer + std::min(n, limit + 1 - bytes.size()));
  std::fclose(file);
  return bytes;
}

plat::Error managerError(int64_t code, const char* description) {
  plat::Value info = plat::Value::Dictionary{};
  if (description) info.set(plat::kErrorDescriptionKey, description);
  return plat::Error(LBPeerResourceManagerErrorDomain, code, info);
}

// The cost that counts against kMemoryCacheBytes: 512 x 512 at four bytes a pixel is 1 MiB, so
// sixteen of those fill the cache. Both factors are widened before they are multiplied.
size_t pixelBytes(const plat::Image& image) { return size_t(image.bytesPerRow()) * size_t(image.pixelHeight()); }

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Buffered bytes may reach the disk only in fclose, so its result counts too. It comes first in
  // the expression, so that the file is closed after a short write as well.
  return std::fclose(file) == 0 && written;
}

}  // namespace

LBPeerResourceManager& LBPeerResourceManager::sharedManager() {
  static auto* manager = new LBPeerResourceManager;  // lives as long as the process
  return *manager;
}

LBPeerResourceManager::LBPeerResourceManager()
    : decoding_(plat::DispatchQueue::create("lb.pictures", plat::DispatchQueue::Kind::Serial)) {
  cache_.setCountLimit(kMemoryCacheEntries);
  cache_.setTotalCostLimit(kMemoryCacheBytes);
  pruneFileCache();
}

// Cancels the loads, whose blocks hold a bare `this`. Decodes still on the queue are not waited
// for: alive_ goes with the members, and their posts to the main thread then do nothing.
LBPeerResourceManager::~LBPeerResourceManager() { setLocalEndpoint(nullptr); }

void LBPeerResourceManager::setLocalEndpoint(DBLocalEndpoint* endpoint) {
  if (endpoint == endpoint_) return;
  waiting_.clear();
  // The loaders leave the member map before any is cancelled, so the loop doesn't depend on what
  // happens to loaders_ meanwhile. The waiting loads went first and their blocks are dropped
  // uncalled. A load whose data is being decoded is forgotten as well, and finishLoad will not
  // find it.
  auto loaders = std::move(loaders_);
  loaders_.clear();
  for (auto& [key, loader] : loaders) loader->cancel();
  endpoint_ = endpoint;
}

std::string LBPeerResourceManager::fileNameForPeerName(const std::string& name) {
  std::string out;
  for (const unsigned char c : name) {
    // isalnum follows the locale and takes no negative values, hence the unsigned char and the
    // ASCII bound. '%', '.' and '/' are escaped too: "A/B" becomes "A%2FB", so a name can't leave
    // the directory or pass for an escaped one.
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
    // 183 bytes, '~' and 16 hex digits make 200 again. The loop above escapes '~', so a cut name
    // never equals an uncut one. The cut may split a "%XX", which does no harm here because names
    // are not turned back.
    out.resize(kLongest - 17);
    out += '~';
    for (size_t i = 0; i < 8; ++i) out += plat::format("%02x", digest[i]);
  }
  if (out.empty()) out.assign(1, '%');  // never an empty stem (".1.png" would hide)
  return out;
}

std::string LBPeerResourceManager::cachePath() const {
  const plat::Bundle& bundle = plat::Bundle::mainBundle();
  // The key always holds the line break, so the empty cachePathFor_ of a new manager never matches
  // and the first call works the path out.
  std::string key = plat::homeDirectory() + '\n' + bundle.bundlePath();
  if (key == cachePathFor_) return cachePath_;
  cachePathFor_ = std::move(key);
  cachePath_ = workOutCachePath();
  return cachePath_;
}

std::string LBPeerResourceManager::workOutCachePath() {
  const plat::Value displayName = plat::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleDisplayName");
  std::string directory = displayName.isString() ? fileNameForPeerName(displayName.stringValue()) : "";
  // "%" is what fileNameForPeerName gives for an empty name; no other name yields it, since an
  // escape has two digits after the sign.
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

// Each part behind its length: no identifier or name can stand for another.
std::string LBPeerResourceManager::cacheKey(const Key& key) {
  const auto& [id, name, number] = key;
  // Identifier "ab", name "c" and number 7 give "2:ab1:c7". The number needs no length because it
  // comes last.
  return plat::format("%zu:%s%zu:%s%u", id.size(), id.c_str(), name.size(), name.c_str(), number);
}

void LBPeerResourceManager::remember(const Key& key, const plat::Image& image) {
  cache_.setObject(cacheKey(key), std::make_shared<const plat::Image>(image), pixelBytes(image));
}

// Checks the cheapest thing first and never decodes pixels. A side of 512 passes and 513 is
// refused with code 1; data without a readable size gets code 0.
std::optional<plat::Error> LBPeerResourceManager::refusalOfPictureData(const std::vector<uint8_t>& data) {
  const auto tooLarge = [] { return managerError(1, "Picture too large"); };
  if (data.size() > kLargestPictureBytes) return tooLarge();
  const auto size = plat::Image::declaredPixelSize(data);
  if (!size) return managerError(0, nullptr);
  if (size->width > kLargestPictureSide || size->height > kLargestPictureSide) return tooLarge();
  return std::nullopt;
}

plat::Image LBPeerResourceManager::imageResourceWithID(uint32_t resourceID, const LBPeer* peer) {
  plat::Image image;
  // The result is ignored: when it is true only because a file is being decoded, the image stays
  // null and the caller hears through the observers.
  if (peer) findResource(resourceID, *peer, &image);
  return image;
}

bool LBPeerResourceManager::hasResourceWithID(uint32_t resourceID, const LBPeer& peer) {
  return findResource(resourceID, peer, nullptr);
}

uint64_t LBPeerResourceManager::observeFileDecodes(FileDecodeObserver observer) {
  fileDecodeObservers_.emplace_back(nextObserverToken_, std::move(observer));
  // Returns the token just stored and then advances. Tokens start at 1, so 0 is not handed out as
  // one.
  return nextObserverToken_++;
}

void LBPeerResourceManager::removeFileDecodeObserver(uint64_t token) {
  std::erase_if(fileDecodeObservers_, [token](const auto& entry) { return entry.first == token; });
}

bool LBPeerResourceManager::isDecodingFromFile(uint32_t resourceID, const LBPeer& peer) const {
  const auto found = fileDecodes_.find(keyFor(resourceID, peer));
  return found != fileDecodes_.end() && found->second.underWay;
}

// True means that no load is needed, not that `image` was filled: only the memory hit fills it.
bool LBPeerResourceManager::findResource(uint32_t resourceID, const LBPeer& peer, plat::Image* image) {
  const Key key = keyFor(resourceID, peer);
  if (const auto found = cache_.object(cacheKey(key))) {
    if (image) *image = *found;
    return true;
  }
  const std::string path = pathForResourceWithID(resourceID, peer);
  const auto fresh = [&] {
    const auto modified = modificationTime(path);
    // A file exactly 432000 s old is still fresh, and so is one dated in the future, whose age is
    // negative.
    return modified && plat::calendarTimeSeconds() - *modified <= kFileLifetime;
  };
  const auto decoded = fileDecodes_.find(key);
  // This record read has had its decode. If the picture has since left memory, the answer stays
  // true while the file is fresh, but no new decode starts until recordReads() changes. If the
  // file was removed or has expired, the answer is false and a load may fetch it.
  if (decoded != fileDecodes_.end() && decoded->second.recordRead == peer.recordReads())
    return decoded->second.underWay || fresh();
  if (!fresh()) return false;
  std::vector<uint8_t> data = readFileUpTo(path, kLargestPictureBytes);
  if (refusalOfPictureData(data)) {
    // Never to be shown: a load may put a picture in its place.
    std::error_code ignored;
    fs::remove(path, ignored);
    return false;
  }
  // Entries of earlier records are only a guard against repeats; they go
  // in bulk once there are many (each costs at most one decode more).
  if (fileDecodes_.size() >= 4 * kMemoryCacheEntries)
    std::erase_if(fileDecodes_, [](const auto& entry) { return !entry.second.underWay; });
  // Set before the work is queued, so that look-ups until fileDecoded runs find it under way and
  // don't start a second decode.
  fileDecodes_[key] = {peer.recordReads(), true};
  // The block owns the file's bytes. The weak token is tested only back on the main thread, where
  // the manager also lives and dies, so it can't go between the test and the call.
  decoding_->async([this, alive = std::weak_ptr<int>(alive_), key, path, peer = &peer, data = std::move(data)] {
    plat::Image decodedImage = plat::Image::fromData(data);
    plat::RunLoop::main().post([this, alive, key, path, peer, decodedImage = std::move(decodedImage)]() mutable {
      if (!alive.expired()) fileDecoded(key, path, peer, std::move(decodedImage));
    });
  });
  return true;
}

void LBPeerResourceManager::fileDecoded(const Key& key, const std::string& path, const LBPeer* peer,
                                        plat::Image image) {
  if (const auto entry = fileDecodes_.find(key); entry != fileDecodes_.end()) entry->second.underWay = false;
  if (image.isNull()) {
    DBLog("Removed peer resource %s: it does not decode", path.c_str());
    std::error_code ignored;
    // With the file gone, the next look-up finds nothing fresh and answers false, which lets a
    // load replace the picture.
    fs::remove(path, ignored);
    return;
  }
  // Stored before the observers are called, so that one asking for the picture at once gets it
  // from memory.
  remember(key, image);
  touch(path);
  // A copy, so that an observer may add or remove observers during its call. One removed during
  // this round is still called in it.
  const auto observers = fileDecodeObservers_;
  for (const auto& entry : observers) entry.second(peer, std::get<2>(key));
}

bool LBPeerResourceManager::isLoading(uint32_t resourceID, const LBPeer& peer) const {
  const Key key = keyFor(resourceID, peer);
  // Includes loads whose data has arrived but is still being decoded, as they stay in loaders_
  // until finishLoad.
  return loaders_.count(key) != 0 ||
         std::any_of(waiting_.begin(), waiting_.end(), [&](const WaitingLoad& load) { return load.key == key; });
}

size_t LBPeerResourceManager::runningCount(const Key& peerKey) const {
  return size_t(std::count_if(loaders_.begin(), loaders_.end(), [&](const auto& entry) {
    // The number in peerKey is ignored, so any key of the peer will do. Picture 1 takes no slot.
    return std::get<2>(entry.first) != 1 && samePeer(entry.first, peerKey);
  }));
}

std::vector<uint32_t> LBPeerResourceManager::runningLoads(const LBPeer& peer) const {
  const Key peerKey = keyFor(0, peer);
  std::vector<uint32_t> ids;
  for (const auto& [key, loader] : loaders_)
    if (samePeer(key, peerKey)) ids.push_back(std::get<2>(key));
  return ids;
}

void LBPeerResourceManager::keepLoadsNamed(const LBPeer& peer, const std::vector<uint32_t>& named) {
  const Key peerKey = keyFor(0, peer);
  const auto dropped = [&](const Key& key) {
    const uint32_t id = std::get<2>(key);
    // The binary search needs `named` in ascending order; otherwise wanted loads could be
    // cancelled.
    return samePeer(key, peerKey) && id != 1 && !std::binary_search(named.begin(), named.end(), id);
  };
  // Waiting loads go first, or the call at the end could start one that is no longer named.
  std::erase_if(waiting_, [&](const WaitingLoad& load) { return dropped(load.key); });
  std::vector<std::shared_ptr<LBPeerResourceLoader>> cancelled;
  for (auto at = loaders_.begin(); at != loaders_.end();) {
    if (!dropped(at->first)) {
      ++at;
      continue;
    }
    cancelled.push_back(std::move(at->second));
    at = loaders_.erase(at);
  }
  // Cancelled only after the walk over loaders_ is done, so no iterator is held across the calls.
  for (const auto& loader : cancelled) loader->cancel();
  startWaitingLoads(peerKey);
}

void LBPeerResourceManager::startWaitingLoads(const Key& peerKey) {
  // Takes the peer's loads in the order asked for. With three running and two waiting, the first
  // starts, the count reaches four and the second stays. A load whose peer has gone is dropped
  // without calling its block.
  for (auto at = waiting_.begin(); at != waiting_.end() && runningCount(peerKey) < kLoadsPerPeer;) {
    if (!samePeer(at->key, peerKey)) {
      ++at;
      continue;
    }
    WaitingLoad load = std::move(*at);
    at = waiting_.erase(at);
    if (const auto peer = load.peer.lock()) {
      beginLoad(load.key, peer, std::move(load.completion));
      at = waiting_.begin();  // the list may have changed meanwhile
    }
  }
}

void LBPeerResourceManager::startLoadOfResourceWithID(uint32_t resourceID, const std::shared_ptr<LBPeer>& peer,
                                                      CompletionBlock completion) {
  if (!endpoint_) {
    DBLog("Warning: Tried to start resource load without a local endpoint");
    return;
  }
  if (!peer) return;
  const Key key = keyFor(resourceID, *peer);
  // A second request for a running or waiting picture ends here and its block is dropped uncalled,
  // as it is without an endpoint or a peer.
  if (isLoading(resourceID, *peer)) return;
  if (resourceID != 1 && runningCount(key) >= kLoadsPerPeer) {
    waiting_.push_back({key, peer, std::move(completion)});
    return;
  }
  beginLoad(key, peer, std::move(completion));
}

void LBPeerResourceManager::beginLoad(const Key& key, const std::shared_ptr<LBPeer>& peer, CompletionBlock completion) {
  const uint32_t resourceID = std::get<2>(key);
  // Weak, so that the block doesn't keep the peer alive while it waits for the decoder.
  std::weak_ptr<LBPeer> weakPeer = peer;
  auto loader = LBPeerResourceLoader::create(
      peer, resourceID, endpoint_,
      [this, key, weakPeer, resourceID, completion = std::move(completion)](std::optional<std::vector<uint8_t>> data,
                                                                             std::optional<plat::Error> error) {
        const auto found = loaders_.find(key);
        // A load no longer listed was cancelled, so nobody is told.
        if (found == loaders_.end()) return;
        if (!error && data) error = refusalOfPictureData(*data);
        // A load stopped short as too large is refused as a finished
        // picture over the bound is.
        const bool stoppedShort = error && error->domain() == LBPeerResourceLoaderErrorDomain && error->code() == 2;
        // Callers see a single "too large" error, whether the loader stopped early or the finished
        // data was refused. stoppedShort is worked out before this because the loader's domain is
        // lost here.
        if (stoppedShort) error = managerError(1, "Picture too large");
        if (error || !data) {
          if (error && error->domain() == LBPeerResourceManagerErrorDomain && error->code() == 1) {
            const auto peer = weakPeer.lock();
            const std::string from = peer ? peer->description() : "a gone peer";
            if (stoppedShort) {
              // As many as other apps start loads for: at most one a second.
              static plat::LimitedLog stopped("Refused resources stopped before their end");
              stopped.log("Refused resource <%d> from %s: too large, stopped before its end", int32_t(resourceID),
                          from.c_str());
            } else {
              DBLog("Refused resource <%d> of %zu bytes from %s: too large", int32_t(resourceID),
                    data ? data->size() : size_t{0}, from.c_str());
            }
          }
          // Keeps the loader (and so this block) alive to the end of the call.
          auto self = std::move(found->second);
          // Unlisted before the caller's block runs, so that the block may ask for the same
          // picture again without being merged into this ended load.
          loaders_.erase(found);
          startWaitingLoads(key);
          if (completion) completion({}, error);
          return;
        }
        // The load stays listed (later loads merge into it) until the
        // picture, decoded on the queue, comes back to the main thread.
        std::weak_ptr<LBPeerResourceLoader> weakLoader = found->second;
        // The received bytes travel along with the picture because finishLoad writes them to the
        // file as they came. weakLoader lets it recognize this very load.
        decoding_->async([this, alive = std::weak_ptr<int>(alive_), key, weakLoader, weakPeer, completion,
                          data = std::move(*data)]() mutable {
          plat::Image image = plat::Image::fromData(data);
          // Everything moves on, so that the caller's block is copied and
          // destroyed on the main thread only.
          plat::RunLoop::main().post([this, alive = std::move(alive), key = std::move(key),
                                      weakLoader = std::move(weakLoader), weakPeer = std::move(weakPeer),
                                      completion = std::move(completion), data = std::move(data),
                                      image = std::move(image)]() mutable {
            if (alive.expired()) return;
            finishLoad(key, weakLoader, std::move(data), std::move(image), weakPeer, completion);
          });
        });
      });
  // Listed before it starts, because the loader's block looks itself up here and does nothing when
  // it is missing.
  loaders_[key] = loader;
  loader->start();
}

void LBPeerResourceManager::finishLoad(const Key& key, const std::weak_ptr<LBPeerResourceLoader>& loader,
                                       std::vector<uint8_t> data, plat::Image image,
                                       const std::weak_ptr<LBPeer>& weakPeer, const CompletionBlock& completion) {
  // A load cancelled meanwhile (the endpoint went) says nothing.
  const auto found = loaders_.find(key);
  // The key alone is not enough: after a cancel, a new load for the same picture may be listed
  // under it, and an old result must not end that one.
  if (found == loaders_.end() || found->second != loader.lock()) return;
  const auto self = std::move(found->second);
  loaders_.erase(found);
  startWaitingLoads(key);
  if (image.isNull()) {
    if (completion) completion({}, managerError(0, nullptr));
    return;
  }
  // Memory first, so that the picture is usable even if the file can't be written.
  remember(key, image);
  std::error_code ignored;
  fs::create_directories(cachePath(), ignored);
  // If the peer has gone, no file is written, but the picture stays in memory and still goes to
  // the caller.
  if (const auto peer = weakPeer.lock()) {
    const std::string path = pathForResourceWithID(std::get<2>(key), *peer);
    if (!writeFile(path, data)) DBLog("Couldn't write peer resource %s", path.c_str());
    pruneFileCache();
  }
  if (completion) completion(image, std::nullopt);
}

void LBPeerResourceManager::memoryWarning() {
  cache_.removeAllObjects();
  // What is dropped here may come back from its file.
  std::erase_if(fileDecodes_, [](const auto& entry) { return !entry.second.underWay; });
}

void LBPeerResourceManager::pruneFileCache() {
  std::error_code error;
  std::vector<std::pair<double, fs::path>> entries;
  // A missing directory sets `error` and gives an empty walk, which is normal before the first
  // picture is written.
  for (const auto& entry : fs::directory_iterator(cachePath(), error)) {
    // An entry whose time can't be read counts as the oldest and goes first.
    entries.emplace_back(modificationTime(entry.path().string()).value_or(0), entry.path());
  }
  if (entries.size() <= kFileCacheEntries) return;
  std::sort(entries.begin(), entries.end());
  // With 43 entries, i runs from 0 to 2 and the three oldest go. Adding to i instead of
  // subtracting from the size keeps the unsigned arithmetic from wrapping.
  for (size_t i = 0; i + kFileCacheEntries < entries.size(); ++i) fs::remove_all(entries[i].second, error);
}
