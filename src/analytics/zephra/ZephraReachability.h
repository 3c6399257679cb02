#pragma once
// One reachability monitor, for a host name or an address, over
// plat::NetworkReachability. Its status: 0 not reachable, 1 reachable
// through Wi-Fi (any path that is not cellular), 2 through the cellular
// network (never on Linux). While its notifier runs, every change posts
// "ZephraReachabilityChangedNotification" with the monitor as object, on the
// main run loop.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace plat {
class NetworkReachability;
}

inline constexpr const char* kZephraReachabilityChangedNotification = "ZephraReachabilityChangedNotification";

// The flag bits the status rules read.
inline constexpr uint32_t kZephraFlagTransientConnection = 0x1;
inline constexpr uint32_t kZephraFlagReachable = 0x2;
inline constexpr uint32_t kZephraFlagConnectionRequired = 0x4;
inline constexpr uint32_t kZephraFlagConnectionOnTraffic = 0x8;
inline constexpr uint32_t kZephraFlagInterventionRequired = 0x10;
inline constexpr uint32_t kZephraFlagConnectionOnDemand = 0x20;
inline constexpr uint32_t kZephraFlagIsLocalAddress = 0x10000;
inline constexpr uint32_t kZephraFlagIsDirect = 0x20000;
inline constexpr uint32_t kZephraFlagIsWWAN = 0x40000;

class ZephraReachability {
 public:
  // Takes the source (tests hand in their own).
  ZephraReachability(std::shared_ptr<plat::NetworkReachability> source, std::string key);
  ~ZephraReachability();

  // None when the platform cannot make a monitor.
  static std::unique_ptr<ZephraReachability> zephraReachabilityWithHostName(const std::string& host);
  // The IPv4 address in network byte order.
  static std::unique_ptr<ZephraReachability> zephraReachabilityWithAddress(uint32_t address);
  static std::unique_ptr<ZephraReachability> zephraReachabilityForInternetConnection();
  static std::unique_ptr<ZephraReachability> zephraReachabilityForLocalWiFi();
  // "a.b.c.d", most significant byte first, from network byte order.
  static std::string zephraMakeAddressKey(uint32_t address);

  bool zephraStartNotifier();
  void zephraStopNotifier();
  bool isZephraReachabilityEqual(const ZephraReachability& other) const { return key() == other.key(); }

  int zephraNetworkStatusForFlags(uint32_t flags) const;
  int zephraCurrentReachabilityStatus() const;
  bool isZephraReachable() const { return zephraCurrentReachabilityStatus() != 0; }
  bool isZephraReachableViaWWAN() const { return zephraCurrentReachabilityStatus() == 2; }
  bool isZephraReachableViaWiFi() const { return zephraCurrentReachabilityStatus() == 1; }
  bool isZephraConnectionRequired() const;
  bool isZephraConnectionOnDemand() const;
  bool isZephraUserInterventionRequired() const;
  // 0 when they cannot be read.
  uint32_t zephraReachabilityFlags() const;

  std::string key() const;
  void setKey(std::string key);

 private:
  std::shared_ptr<plat::NetworkReachability> source_;
  mutable std::mutex keyMutex_;
  std::string key_;
  bool notifying_ = false;
};
