/*
 * Maps system reachability flags to a status and passes changes to the manager's block and to the
 * notification center. Monitoring installs a callback on the source and schedules it on the main
 * run loop; for an address it also reads the current flags on a background queue and returns the
 * result to the main queue. Both routes store the status through the same closure, which holds the
 * manager weakly.
 */
#include "networking/NKNetworkReachabilityManager.h"

#include <netinet/in.h>

#include "foundation/Bundle.h"
#include "foundation/DispatchQueue.h"
#include "foundation/NotificationCenter.h"

namespace {

// One queue shared by all managers, so that reading the flags does not hold up the main thread.
plat::DispatchQueue& backgroundQueue() {
  static const std::shared_ptr<plat::DispatchQueue> queue =
      plat::DispatchQueue::create("NKReachability", plat::DispatchQueue::Kind::Concurrent, 2);
  return *queue;
}

}  // namespace

// Reachable is enough unless a connection must first be made; then it has to come up by itself, on
// traffic or on demand, with no user intervention. Reachable alone gives WiFi, adding
// ConnectionRequired gives NotReachable, adding ConnectionOnDemand gives WiFi again, and adding
// InterventionRequired turns it back to NotReachable.
int64_t NKReachabilityStatusFromFlags(uint32_t flags) {
  const bool reachable = flags & plat::kReachabilityFlagReachable;
  const bool needsConnection = flags & plat::kReachabilityFlagConnectionRequired;
  const bool automatic =
      (flags & (plat::kReachabilityFlagConnectionOnTraffic | plat::kReachabilityFlagConnectionOnDemand)) &&
      !(flags & plat::kReachabilityFlagInterventionRequired);
  if (!reachable || (needsConnection && !automatic)) return NKNetworkReachabilityStatusNotReachable;
  // The WWAN flag matters only past the test above: set without Reachable, it still means not
  // reachable.
  return (flags & plat::kReachabilityFlagIsWWAN) ? NKNetworkReachabilityStatusReachableViaWWAN
                                                 : NKNetworkReachabilityStatusReachableViaWiFi;
}

std::string NKLocalizedReachabilityStatus(int64_t status) {
  // Stays for -1 and for any value outside the enum. The English text doubles as the lookup key,
  // so changing it also changes which translation is found.
  const char* text = "Unknown";
  switch (status) {
    case NKNetworkReachabilityStatusNotReachable:
      text = "Not Reachable";
      break;
    case NKNetworkReachabilityStatusReachableViaWWAN:
      text = "Reachable via WWAN";
      break;
    case NKNetworkReachabilityStatusReachableViaWiFi:
      text = "Reachable via WiFi";
      break;
    default:
      break;
  }
  return plat::Bundle::mainBundle().localizedStringForKey(text, "", "NKNetworking");
}

NKNetworkReachabilityManager& NKNetworkReachabilityManager::sharedManager() {
  // Held by a shared_ptr because startMonitoring() calls shared_from_this(). Getting the manager
  // does not start monitoring.
  static const std::shared_ptr<NKNetworkReachabilityManager> shared = [] {
    sockaddr_in wildcard{};
    wildcard.sin_family = AF_INET;
    return managerForAddress(wildcard);
  }();
  return *shared;
}

std::shared_ptr<NKNetworkReachabilityManager> NKNetworkReachabilityManager::managerForDomain(const std::string& host) {
  return std::make_shared<NKNetworkReachabilityManager>(plat::NetworkReachability::forName(host), ForName);
}

std::shared_ptr<NKNetworkReachabilityManager> NKNetworkReachabilityManager::managerForAddress(
    const sockaddr_in& address) {
  return std::make_shared<NKNetworkReachabilityManager>(plat::NetworkReachability::forAddress(address), ForAddress);
}

NKNetworkReachabilityManager::NKNetworkReachabilityManager(std::shared_ptr<plat::NetworkReachability> reachability,
                                                           Association association)
    : reachability_(std::move(reachability)), association_(association) {}

NKNetworkReachabilityManager::~NKNetworkReachabilityManager() { stopMonitoring(); }

void NKNetworkReachabilityManager::setReachabilityStatusChangeBlock(std::function<void(int64_t)> block) {
  block_ = std::move(block);
}

void NKNetworkReachabilityManager::startMonitoring() {
  // Makes a repeated start a restart instead of scheduling the source a second time. Without a
  // source the status simply stays as it was.
  stopMonitoring();
  if (!reachability_) return;
  // Weak: the source the manager owns must not keep the manager alive.
  std::weak_ptr<NKNetworkReachabilityManager> weak = weak_from_this();
  auto changed = [weak](int64_t status) {
    if (auto self = weak.lock()) {
      // Stored before the block runs, so a block that asks the manager for its status sees the new
      // one.
      self->status_ = status;
      if (self->block_) self->block_(status);
    }
  };
  reachability_->setCallback([changed](uint32_t flags) {
    const int64_t status = NKReachabilityStatusFromFlags(flags);
    changed(status);
    // Queued, so it is posted after the block has returned. It captures the status alone and needs
    // no manager.
    plat::DispatchQueue::main().async([status] {
      plat::NotificationCenter::defaultCenter().post(
          {NKReachabilityStatusChangedNotification, nullptr,
           plat::Value::Dictionary{{NKNetworkingReachabilityNotificationStatusItem, status}}});
    });
  });
  reachability_->scheduleWithMainRunLoop();
  if (association_ == ForName) return;  // a name reports once it has been looked up
  // Strong here, unlike in the closure above, because the manager must live while flags() runs on
  // its source. The lambda is mutable so that this reference can be dropped right after.
  backgroundQueue().async([self = shared_from_this(), changed]() mutable {
    std::optional<uint32_t> flags = self->reachability_->flags();
    // The manager may go from here on; its status then reaches no one.
    self.reset();
    // With no answer from the source, the stored status is kept and the block is not called.
    if (!flags) return;
    const int64_t status = NKReachabilityStatusFromFlags(*flags);
    plat::DispatchQueue::main().async([changed, status] { changed(status); });
  });
}

void NKNetworkReachabilityManager::stopMonitoring() {
  if (reachability_) reachability_->unscheduleFromMainRunLoop();
}
