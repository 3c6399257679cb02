/*
 * Turns the flags of a platform reachability source into a status of 0, 1 or 2, and posts a
 * notification when the source reports a change. The factories pair a source with a key, and that
 * key also selects which status rule applies. Status queries read the source's flags anew and
 * cache nothing. The mutex covers the key alone, not the notifier's state.
 */
#include "analytics/zephra/ZephraReachability.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "foundation/NotificationCenter.h"
#include "net/NetworkReachability.h"

ZephraReachability::ZephraReachability(std::shared_ptr<plat::NetworkReachability> source, std::string key)
    : source_(std::move(source)), key_(std::move(key)) {}

ZephraReachability::~ZephraReachability() { zephraStopNotifier(); }

std::unique_ptr<ZephraReachability> ZephraReachability::zephraReachabilityWithHostName(const std::string& host) {
  auto source = plat::NetworkReachability::forName(host);
  if (!source) return nullptr;
  return std::make_unique<ZephraReachability>(std::move(source), host);
}

std::unique_ptr<ZephraReachability> ZephraReachability::zephraReachabilityWithAddress(uint32_t address) {
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  socketAddress.sin_addr.s_addr = address;
  auto source = plat::NetworkReachability::forAddress(socketAddress);
  if (!source) return nullptr;
  return std::make_unique<ZephraReachability>(std::move(source), zephraMakeAddressKey(address));
}

std::unique_ptr<ZephraReachability> ZephraReachability::zephraReachabilityForInternetConnection() {
  auto monitor = zephraReachabilityWithAddress(htonl(INADDR_ANY));
  if (monitor) monitor->setKey("InternetConnection");
  return monitor;
}

std::unique_ptr<ZephraReachability> ZephraReachability::zephraReachabilityForLocalWiFi() {
  // The key set below is more than a label: zephraNetworkStatusForFlags compares it and then
  // judges by the direct flag.
  auto monitor = zephraReachabilityWithAddress(htonl(0xA9FE0000u));  // 169.254.0.0
  if (monitor) monitor->setKey("LocalWiFiConnection");
  return monitor;
}

std::string ZephraReachability::zephraMakeAddressKey(uint32_t address) {
  // In host order the shifts give the same text on any machine: 0xA9FE0000 yields 169, 254, 0 and
  // 0.
  const uint32_t host = ntohl(address);
  return std::to_string((host >> 24) & 0xFF) + "." + std::to_string((host >> 16) & 0xFF) + "." +
         std::to_string((host >> 8) & 0xFF) + "." + std::to_string(host & 0xFF);
}

bool ZephraReachability::zephraStartNotifier() {
  if (!source_) return false;
  // The callback holds a bare pointer to this monitor, which is why the destructor stops the
  // notifier. It is set before scheduling so that no change arrives without a receiver. The new
  // flags are not passed on; observers ask the monitor for them.
  source_->setCallback([this](uint32_t) {
    plat::NotificationCenter::defaultCenter().post(kZephraReachabilityChangedNotification, this);
  });
  source_->scheduleWithMainRunLoop();
  notifying_ = true;
  return true;
}

void ZephraReachability::zephraStopNotifier() {
  if (!source_ || !notifying_) return;
  source_->unscheduleFromMainRunLoop();
  source_->setCallback({});
  notifying_ = false;
}

int ZephraReachability::zephraNetworkStatusForFlags(uint32_t flags) const {
  if ((flags & kZephraFlagReachable) == 0) return 0;
  if (key() == "LocalWiFiConnection") return (flags & kZephraFlagIsDirect) != 0 ? 1 : 0;
  if ((flags & kZephraFlagIsWWAN) != 0) return 2;
  // The order of the tests matters, as the first match decides. Flags 0x7 leave 0x5 here and give
  // 0, while 0x3 leaves 0x1 and gives 1 through the transient test. Plain 0x2 leaves nothing and
  // gives 1.
  const uint32_t rest = flags & ~(kZephraFlagReachable | kZephraFlagIsLocalAddress | kZephraFlagIsDirect);
  if (rest == (kZephraFlagConnectionRequired | kZephraFlagTransientConnection)) return 0;
  if ((flags & kZephraFlagTransientConnection) != 0) return 1;
  if (rest == 0) return 1;
  if ((flags & kZephraFlagConnectionRequired) != 0) return 1;
  return 0;
}

uint32_t ZephraReachability::zephraReachabilityFlags() const {
  if (!source_) return 0;
  return source_->flags().value_or(0);
}

int ZephraReachability::zephraCurrentReachabilityStatus() const {
  if (!source_) return 0;
  const auto flags = source_->flags();
  return flags ? zephraNetworkStatusForFlags(*flags) : 0;
}

bool ZephraReachability::isZephraConnectionRequired() const {
  return (zephraReachabilityFlags() & kZephraFlagConnectionRequired) != 0;
}

bool ZephraReachability::isZephraConnectionOnDemand() const {
  const uint32_t flags = zephraReachabilityFlags();
  // Both conditions must hold: 0xE is on demand, but 0x6 and 0x8 alone are not. Unreadable flags
  // arrive as 0 and answer false.
  return (flags & kZephraFlagConnectionRequired) != 0 &&
         (flags & (kZephraFlagConnectionOnTraffic | kZephraFlagConnectionOnDemand)) != 0;
}

bool ZephraReachability::isZephraUserInterventionRequired() const {
  const uint32_t flags = zephraReachabilityFlags();
  return (flags & kZephraFlagConnectionRequired) != 0 && (flags & kZephraFlagInterventionRequired) != 0;
}

std::string ZephraReachability::key() const {
  // The mutex is not recursive, so code that holds it must not call this method or the status
  // rules, which read the key through it.
  std::lock_guard lock(keyMutex_);
  return key_;
}

void ZephraReachability::setKey(std::string key) {
  std::lock_guard lock(keyMutex_);
  key_ = std::move(key);
}
