/*
 * Answers whether an address or host name is reachable and reports again when the network changes.
 * A scheduled source joins the route watcher, whose thread drains netlink messages and posts one
 * notice to the main run loop. There an address source reads its flags afresh, while a name source
 * starts a lookup on a worker queue and posts the result back to the main run loop. Sources are
 * held weakly along the way, so pending work never keeps one alive, and the scheduled flag is
 * checked again before each report.
 */
#include "net/NetworkReachability.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"
#include "sys/DescriptorLoop.h"

namespace plat {

namespace {

class LiveReachability;

// Watches the kernel's route socket for links and addresses coming and
// going, and tells every scheduled source on the main run loop. Started on
// first use; it runs until the process ends.
class RouteWatcher {
 public:
  static RouteWatcher& shared() {
    static RouteWatcher* watcher = new RouteWatcher();  // never destroyed: its thread runs to the end
    return *watcher;
  }

  void add(const std::shared_ptr<LiveReachability>& source) {
    std::lock_guard lock(mutex_);
    sources_.push_back(source);
  }

  void remove(const LiveReachability* source) {
    std::lock_guard lock(mutex_);
    // Also sweeps out entries whose source was destroyed without being unscheduled.
    std::erase_if(sources_, [source](const std::weak_ptr<LiveReachability>& weak) {
      auto strong = weak.lock();
      return !strong || strong.get() == source;
    });
  }

 private:
  RouteWatcher() {
    // Non-blocking, so that the read loop in drain() ends once the queue is empty instead of
    // holding the thread.
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd_ < 0) return;  // no change reports; the first status still comes
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    loop_.add(fd_, [this] { drain(); });
    thread_ = std::thread([this] { loop_.run(); });
    thread_.detach();
  }

  void drain();

  int fd_ = -1;
  DescriptorLoop loop_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<LiveReachability>> sources_;  // guarded by mutex_
};

DispatchQueue& lookupQueue() {
  // Lives until the process ends: destroying it at exit would wait for a
  // name lookup in progress, seconds where no name server answers.
  static DispatchQueue& queue = DispatchQueue::createLasting("plat.reachable", DispatchQueue::Kind::Concurrent, 2);
  return queue;
}

class LiveReachability final : public NetworkReachability, public std::enable_shared_from_this<LiveReachability> {
 public:
  // An empty host watches the address's reachability (its interfaces).
  LiveReachability(std::string host, bool loopbackAddress) : host_(std::move(host)), loopback_(loopbackAddress) {}

  // An address source computes its flags on each call. A name source returns the result of its
  // last finished lookup, and nullopt before the first.
  std::optional<uint32_t> flags() override {
    if (host_.empty()) return loopback_ ? kReachabilityFlagReachable : interfaceReachabilityFlags();
    std::lock_guard lock(mutex_);
    return hostFlags_;
  }

  void scheduleWithMainRunLoop() override {
    // The exchange lets only the first of repeated calls through, so a source is listed once.
    if (scheduled_.exchange(true)) return;
    RouteWatcher::shared().add(shared_from_this());
    // A name gets its first report from this lookup; an address source reports nothing yet, but
    // its flags() can be read at once.
    if (!host_.empty()) lookUp();
  }

  void unscheduleFromMainRunLoop() override {
    if (!scheduled_.exchange(false)) return;
    RouteWatcher::shared().remove(this);
  }

  // Main thread, after the network changed.
  void changed() {
    // A notice posted before unscheduling may still arrive afterwards.
    if (!scheduled_) return;
    if (!host_.empty()) {
      lookUp();
      return;
    }
    if (auto now = flags()) report(*now);
  }

 private:
  void lookUp() {
    // The worker gets a weak pointer and its own copy of the host, since the source may be gone
    // before a slow lookup ends.
    std::weak_ptr<LiveReachability> weak = weak_from_this();
    lookupQueue().async([weak, host = host_] {
      uint32_t flags = 0;
      addrinfo hints{};
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
        bool loopback = false;
        for (addrinfo* it = found; it; it = it->ai_next) {
          if (it->ai_family == AF_INET) {
            loopback |= (ntohl(reinterpret_cast<sockaddr_in*>(it->ai_addr)->sin_addr.s_addr) >> 24) == 127;
          } else if (it->ai_family == AF_INET6) {
            loopback |= IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6*>(it->ai_addr)->sin6_addr);
          }
        }
        ::freeaddrinfo(found);
        // One loopback address among the results is enough, and the name is then reachable with no
        // other interface up. A failed lookup leaves the flags at 0.
        flags = loopback ? kReachabilityFlagReachable : interfaceReachabilityFlags();
      }
      RunLoop::main().post([weak, flags] {
        auto self = weak.lock();
        if (!self || !self->scheduled_) return;
        {
          // Released before the report, because the callback may call flags(), which takes this
          // same mutex.
          std::lock_guard lock(self->mutex_);
          self->hostFlags_ = flags;
        }
        self->report(flags);
      });
    });
  }

  const std::string host_;
  const bool loopback_;
  std::atomic<bool> scheduled_{false};
  std::mutex mutex_;
  std::optional<uint32_t> hostFlags_;  // guarded by mutex_
};

// Runs on the watcher's thread. The messages are not parsed: whatever was queued becomes a single
// notice, and each source works out its state anew.
void RouteWatcher::drain() {
  char buffer[8192];
  bool any = false;
  while (::recv(fd_, buffer, sizeof buffer, 0) > 0) any = true;
  if (!any) return;
  std::vector<std::weak_ptr<LiveReachability>> sources;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the mutex is free while the callbacks run; one that unschedules its source
    // takes it in remove().
    sources = sources_;
  }
  RunLoop::main().post([sources = std::move(sources)] {
    for (const auto& weak : sources) {
      if (auto source = weak.lock()) source->changed();
    }
  });
}

}  // namespace

uint32_t interfaceReachabilityFlags() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return 0;
  bool reachable = false;
  for (ifaddrs* it = list; it && !reachable; it = it->ifa_next) {
    // An interface can be listed without an address, so the pointer is tested before its family is
    // read.
    if (!it->ifa_addr || !(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
    // The list also has entries of other families, such as link-layer ones, which do not count.
    reachable = it->ifa_addr->sa_family == AF_INET || it->ifa_addr->sa_family == AF_INET6;
  }
  ::freeifaddrs(list);
  return reachable ? kReachabilityFlagReachable : 0;
}

std::shared_ptr<NetworkReachability> NetworkReachability::forAddress(const sockaddr_in& address) {
  const bool loopback = (ntohl(address.sin_addr.s_addr) >> 24) == 127;
  return std::make_shared<LiveReachability>(std::string(), loopback);
}

std::shared_ptr<NetworkReachability> NetworkReachability::forName(std::string host) {
  return std::make_shared<LiveReachability>(std::move(host), false);
}

NetworkReachability::~NetworkReachability() = default;

void NetworkReachability::setCallback(Callback callback) { callback_ = std::move(callback); }

void NetworkReachability::report(uint32_t flags) {
  if (callback_) callback_(flags);
}

}  // namespace plat
