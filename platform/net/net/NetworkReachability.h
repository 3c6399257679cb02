#pragma once
// Whether an address or a host name can be reached, as reachability flags,
// and a callback on the main run loop when the network changes.
//
// The live sources read the interfaces (getifaddrs): one that is up, not
// loopback and has an address makes the network reachable. There is no
// cellular interface here, so the cellular flag is never set. Changes come
// from a netlink route socket watched on a thread of its own and are handed
// to the main run loop. A host name is looked up (getaddrinfo) on a worker
// after each change; a name that does not resolve is not reachable.
//
// Tests inject their own source by deriving from NetworkReachability.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct sockaddr_in;

namespace plat {

inline constexpr uint32_t kReachabilityFlagReachable = 1u << 1;
inline constexpr uint32_t kReachabilityFlagConnectionRequired = 1u << 2;
inline constexpr uint32_t kReachabilityFlagConnectionOnTraffic = 1u << 3;
inline constexpr uint32_t kReachabilityFlagInterventionRequired = 1u << 4;
inline constexpr uint32_t kReachabilityFlagConnectionOnDemand = 1u << 5;
inline constexpr uint32_t kReachabilityFlagIsWWAN = 1u << 18;

class NetworkReachability {
 public:
  using Callback = std::function<void(uint32_t flags)>;

  static std::shared_ptr<NetworkReachability> forAddress(const sockaddr_in& address);
  static std::shared_ptr<NetworkReachability> forName(std::string host);

  virtual ~NetworkReachability();

  // The flags now; nullopt when they cannot be told yet (a name not looked up).
  virtual std::optional<uint32_t> flags() = 0;
  // Called on the main run loop while scheduled. Replaces an earlier callback.
  void setCallback(Callback callback);
  virtual void scheduleWithMainRunLoop() = 0;
  virtual void unscheduleFromMainRunLoop() = 0;

 protected:
  // Calls the callback (main thread).
  void report(uint32_t flags);

 private:
  Callback callback_;
};

// The flags of the machine's interfaces: reachable when one that is up and
// not loopback has an address.
uint32_t interfaceReachabilityFlags();

}  // namespace plat
