#pragma once
// One picture of one other app, fetched over the Data Bus: the loader asks
// for the resource, collects its segments, asks again at once for a gap (at
// most once per timer period) and every 1.0 s while the picture is
// incomplete (ten times), and hands the joined data to its block on the
// main thread, or an error: "LBPeerResourceLoaderErrorDomain" code 1
// "Resource not found", code 0 "Timed out" (11 s after the start).
//
// The segment count is taken from the first segment of the load; segments
// that give another count are dropped, and the data is joined only when
// every index below the count is there.
//
// What another app sends costs no more than its picture may: a load keeps
// the segments' payloads only, not their messages, across its retries. One
// whose payloads pass kLargestDataBytes ends at once with code 2 "Too
// large"; so does one whose next segment would take what all running
// loads of the process hold past kLargestHeldBytes. The count a segment
// gives refuses nothing by itself: pictures may be cut finer than the
// largest segment. A load that ends, by any way, lets go of its payloads.
//
// Threads: start, cancel and the timer on the main thread; segments arrive
// on the endpoint's listener thread. A running loader keeps itself alive
// until it ends; cancel ends it without calling the block.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "foundation/Error.h"
#include "interapp/databus/DBLocalEndpoint.h"

class LBPeer;
namespace plat {
class Timer;
}

inline constexpr const char* LBPeerResourceLoaderErrorDomain = "LBPeerResourceLoaderErrorDomain";

class LBPeerResourceLoader : public DBLocalEndpointDelegate, public std::enable_shared_from_this<LBPeerResourceLoader> {
 public:
  using CompletionBlock = std::function<void(std::optional<std::vector<uint8_t>> data, std::optional<plat::Error>)>;

  static constexpr int32_t kRetryCount = 10;
  static constexpr double kTimeout = 1.0;
  // The payload one load may hold: the picture bound
  // (LBPeerResourceManager::kLargestPictureBytes).
  static constexpr size_t kLargestDataBytes = size_t{1} << 20;
  // The payload all loads of the process may hold together: 32 pictures at
  // the bound, where 64 apps with five loads each could otherwise hold 320.
  static constexpr size_t kLargestHeldBytes = size_t{32} << 20;
  // What all loads of the process hold now.
  static size_t heldBytes();

  // The endpoint must outlive the loader's run (the manager cancels its
  // loaders before its endpoint goes).
  static std::shared_ptr<LBPeerResourceLoader> create(std::shared_ptr<LBPeer> peer, uint32_t resourceID,
                                                      DBLocalEndpoint* endpoint, CompletionBlock completion);
  ~LBPeerResourceLoader() override;

  void start();
  void cancel();
  bool running() const { return running_.load(); }
  uint32_t resourceID() const { return resourceID_; }

  // The segment receive path (listener thread).
  void endpoint(DBLocalEndpoint& endpoint, std::span<const uint8_t> data, DBPeer& peer) override;

 private:
  LBPeerResourceLoader(std::shared_ptr<LBPeer> peer, uint32_t resourceID, DBLocalEndpoint* endpoint,
                       CompletionBlock completion);
  void sendRequest();
  void timeoutFired();
  void scheduleTimeout();
  void stopTimer();
  void unregister();
  void notFound();
  // Lets go of the stored payloads (any thread; under segmentsMutex_).
  void dropSegments();
  void finish();
  void end(std::optional<std::vector<uint8_t>> data, std::optional<plat::Error> error);

  std::atomic<int32_t> retryCount_{kRetryCount};
  std::shared_ptr<plat::Timer> timeout_;
  std::atomic<bool> awaitingRetry_{false};
  std::atomic<int32_t> expectedSegment_{0};
  std::atomic<bool> running_{false};
  const uint32_t resourceID_;
  const std::shared_ptr<LBPeer> peer_;
  DBLocalEndpoint* const endpointRef_;
  CompletionBlock completion_;
  // The payloads by index, and their bytes (counted in heldBytes() too).
  // Filled by the receive path; joined on the main thread after it has
  // handed over; dropped by whichever thread ends the load.
  std::mutex segmentsMutex_;
  std::map<uint8_t, std::vector<uint8_t>> segments_;
  size_t segmentBytes_ = 0;
  int segmentCount_ = 0;  // receive path; 0 until the first segment
  std::atomic<bool> registered_{false};
  bool ended_ = false;  // main thread: the block was called or the load cancelled
  std::shared_ptr<LBPeerResourceLoader> self_;
};
