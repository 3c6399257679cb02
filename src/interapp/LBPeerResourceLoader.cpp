#include "interapp/LBPeerResourceLoader.h"

#include <algorithm>
#include <mutex>

#include "foundation/LimitedLog.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "interapp/LBPeer.h"
#include "interapp/LBResourceMessages.h"
#include "interapp/databus/DBLog.h"
#include "interapp/databus/DBPeer.h"

namespace {

// The endpoint's delegate on behalf of every running loader. An endpoint
// may still deliver one message to a delegate it has just dropped, so the
// delegate it calls never goes away: this router lives as long as the
// process and hands each message to the loaders that listen on that
// endpoint, holding each alive for the call.
class SegmentRouter : public DBLocalEndpointDelegate {
 public:
  static SegmentRouter& shared() {
    static auto* router = new SegmentRouter;  // never destroyed, see above
    return *router;
  }

  void add(DBLocalEndpoint* endpoint, const std::shared_ptr<LBPeerResourceLoader>& loader) {
    std::lock_guard lock(mutex_);
    const bool first =
        std::none_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.endpoint == endpoint; });
    entries_.push_back({endpoint, loader.get(), loader});
    if (first) endpoint->addDelegate(this);
  }

  void remove(DBLocalEndpoint* endpoint, const LBPeerResourceLoader* loader) {
    {
      std::lock_guard lock(mutex_);
      std::erase_if(entries_, [&](const Entry& e) { return e.loader == loader; });
      if (listens(endpoint)) return;
    }
    // Not under the lock: the endpoint waits here for a delivery in progress,
    // and a delivery takes the lock to find its loaders.
    endpoint->removeDelegate(this);
    // A loader that started on this endpoint meanwhile must still hear it.
    std::lock_guard lock(mutex_);
    if (listens(endpoint)) endpoint->addDelegate(this);
  }

  void endpoint(DBLocalEndpoint& endpoint, std::span<const uint8_t> data, DBPeer& peer) override {
    std::vector<std::shared_ptr<LBPeerResourceLoader>> loaders;
    {
      std::lock_guard lock(mutex_);
      for (const auto& entry : entries_)
        if (entry.endpoint == &endpoint)
          if (auto loader = entry.weak.lock()) loaders.push_back(std::move(loader));
    }
    for (const auto& loader : loaders) loader->endpoint(endpoint, data, peer);
  }

 private:
  bool listens(const DBLocalEndpoint* endpoint) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.endpoint == endpoint; });
  }

  struct Entry {
    DBLocalEndpoint* endpoint;
    const LBPeerResourceLoader* loader;
    std::weak_ptr<LBPeerResourceLoader> weak;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

// The payload bytes all loaders hold. Only a bound: relaxed order.
std::atomic<size_t> gHeldBytes{0};

// Counts `bytes` more as held; false, counting nothing, when that would
// pass the process's bound.
bool holdMore(size_t bytes) {
  size_t held = gHeldBytes.load(std::memory_order_relaxed);
  do {
    if (bytes > LBPeerResourceLoader::kLargestHeldBytes - std::min(held, LBPeerResourceLoader::kLargestHeldBytes))
      return false;
  } while (!gHeldBytes.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return true;
}

plat::Error loaderError(int64_t code, const char* description) {
  plat::Value info = plat::Value::Dictionary{};
  info.set(plat::kErrorDescriptionKey, description);
  return plat::Error(LBPeerResourceLoaderErrorDomain, code, info);
}

}  // namespace

std::shared_ptr<LBPeerResourceLoader> LBPeerResourceLoader::create(std::shared_ptr<LBPeer> peer, uint32_t resourceID,
                                                                   DBLocalEndpoint* endpoint,
                                                                   CompletionBlock completion) {
  return std::shared_ptr<LBPeerResourceLoader>(
      new LBPeerResourceLoader(std::move(peer), resourceID, endpoint, std::move(completion)));
}

LBPeerResourceLoader::LBPeerResourceLoader(std::shared_ptr<LBPeer> peer, uint32_t resourceID, DBLocalEndpoint* endpoint,
                                           CompletionBlock completion)
    : resourceID_(resourceID), peer_(std::move(peer)), endpointRef_(endpoint), completion_(std::move(completion)) {}

size_t LBPeerResourceLoader::heldBytes() { return gHeldBytes.load(std::memory_order_relaxed); }

LBPeerResourceLoader::~LBPeerResourceLoader() {
  unregister();
  stopTimer();
  dropSegments();
}

void LBPeerResourceLoader::dropSegments() {
  std::lock_guard lock(segmentsMutex_);
  segments_.clear();
  gHeldBytes.fetch_sub(segmentBytes_, std::memory_order_relaxed);
  segmentBytes_ = 0;
}

void LBPeerResourceLoader::start() {
  running_ = true;
  ended_ = false;
  retryCount_ = kRetryCount;
  scheduleTimeout();
  dropSegments();
  segmentCount_ = 0;
  if (endpointRef_ && !registered_.exchange(true)) SegmentRouter::shared().add(endpointRef_, shared_from_this());
  self_ = shared_from_this();
  sendRequest();
}

void LBPeerResourceLoader::cancel() {
  running_ = false;
  ended_ = true;
  stopTimer();
  unregister();
  dropSegments();
  auto keep = std::move(self_);
}

void LBPeerResourceLoader::sendRequest() {
  expectedSegment_ = 0;
  const auto request = LBResourceRequestMessage(resourceID_);
  LBPeerSendMessage(peer_.get(), request.data(), request.size());
}

void LBPeerResourceLoader::scheduleTimeout() {
  stopTimer();
  std::weak_ptr<LBPeerResourceLoader> weak = weak_from_this();
  timeout_ = plat::Timer::schedule(kTimeout, false, [weak](plat::Timer&) {
    if (auto loader = weak.lock()) loader->timeoutFired();
  });
}

void LBPeerResourceLoader::stopTimer() {
  if (auto timer = std::move(timeout_)) timer->invalidate();
}

void LBPeerResourceLoader::unregister() {
  if (endpointRef_ && registered_.exchange(false)) SegmentRouter::shared().remove(endpointRef_, this);
}

void LBPeerResourceLoader::timeoutFired() {
  if (!running_) return;
  timeout_.reset();
  awaitingRetry_ = false;
  if (retryCount_.fetch_sub(1) <= 0) {
    DBLog("Timed out getting resource <%d> from %s", int32_t(resourceID_), peer_->description().c_str());
    end(std::nullopt, loaderError(0, "Timed out"));
    return;
  }
  sendRequest();
  scheduleTimeout();
}

void LBPeerResourceLoader::endpoint(DBLocalEndpoint&, std::span<const uint8_t> data, DBPeer& peer) {
  if (!running_ || peer_->peer().get() != &peer) return;
  LBResourceSegment segment;
  switch (LBReadResourceSegment(data, &segment)) {
    case LBSegmentRead::NotASegment:
      return;
    case LBSegmentRead::Invalid:
      static plat::LimitedLog invalid("Invalid info reply packet");
      invalid.log("Invalid info reply packet from %s", peer_->description().c_str());
      return;
    case LBSegmentRead::Segment:
      break;
  }
  if (segment.resourceID != resourceID_) return;
  auto self = shared_from_this();
  if (segment.count == 0) {
    unregister();
    plat::RunLoop::main().post([self] { self->notFound(); });
    return;
  }
  // The first segment fixes the count; one that says otherwise belongs to
  // no picture this load can finish.
  if (segmentCount_ == 0) segmentCount_ = segment.count;
  if (segment.count != segmentCount_ || segment.index >= segmentCount_) return;
  bool complete = false, tooLarge = false;
  {
    std::lock_guard lock(segmentsMutex_);
    if (segments_.count(segment.index)) return;
    const size_t length = segment.payload.size();
    tooLarge = length > kLargestDataBytes - segmentBytes_ || !holdMore(length);
    if (!tooLarge) {
      segmentBytes_ += length;
      segments_[segment.index].assign(segment.payload.begin(), segment.payload.end());
      complete = int(segments_.size()) == segmentCount_;
    }
  }
  if (tooLarge) {
    // Ends now: no retry would make it smaller. What it held goes at once.
    running_ = false;
    unregister();
    dropSegments();
    plat::RunLoop::main().post([self] { self->end(std::nullopt, loaderError(2, "Too large")); });
    return;
  }
  // Complete first: after a timed request the expected index is 0 again,
  // and the segment that was missing arrives behind the repeats of those
  // already stored; seen as a gap, it would only be asked for once more.
  if (complete) {
    unregister();
    plat::RunLoop::main().post([self] { self->finish(); });
    return;
  }
  if (segment.index > expectedSegment_ && !awaitingRetry_) {
    awaitingRetry_ = true;
    sendRequest();
    return;
  }
  expectedSegment_ = segment.index + 1;
}

void LBPeerResourceLoader::notFound() {
  if (ended_) return;
  DBLog("Resource <%d> not found for %s", int32_t(resourceID_), peer_->description().c_str());
  end(std::nullopt, loaderError(1, "Resource not found"));
}

void LBPeerResourceLoader::finish() {
  if (ended_) return;
  std::vector<uint8_t> joined;
  {
    std::lock_guard lock(segmentsMutex_);
    joined.reserve(segmentBytes_);
    for (const auto& [index, payload] : segments_) joined.insert(joined.end(), payload.begin(), payload.end());
  }
  dropSegments();
  end(std::move(joined), std::nullopt);
}

void LBPeerResourceLoader::end(std::optional<std::vector<uint8_t>> data, std::optional<plat::Error> error) {
  if (ended_) return;
  ended_ = true;
  running_ = false;
  stopTimer();
  unregister();
  dropSegments();
  auto keep = std::move(self_);
  if (completion_) completion_(std::move(data), std::move(error));
}
