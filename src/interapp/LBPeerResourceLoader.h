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
// Threads: start, cancel and the timer on the main thread; segments arrive
// on the endpoint's listener thread. A running loader keeps itself alive
// until it ends; cancel ends it without calling the block.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
  // Written by the receive path only; read on the main thread after it has
  // handed over.
  std::map<uint8_t, std::vector<uint8_t>> segments_;
  int segmentCount_ = 0;  // 0 until the first segment
  std::atomic<bool> registered_{false};
  bool ended_ = false;  // main thread: the block was called or the load cancelled
  std::shared_ptr<LBPeerResourceLoader> self_;
};
