#pragma once
// Watches whether the network (or one host) can be reached and keeps the
// latest status: −1 unknown, 0 not reachable, 1 over a cellular interface
// (never reported here), 2 over any other interface.
//
// Statuses, the status block and the change notification run on the main
// thread. startMonitoring() asks for the current status at once (for an
// address) and reports it to the block only; later changes call the block
// and then post NKReachabilityStatusChangedNotification with the status
// under NKNetworkingReachabilityNotificationStatusItem.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/NetworkReachability.h"

struct sockaddr_in;

inline constexpr const char* NKReachabilityStatusChangedNotification = "com.zelvo.networking.reachability.change";
inline constexpr const char* NKNetworkingReachabilityNotificationStatusItem =
    "NKNetworkingReachabilityNotificationStatusItem";

enum NKNetworkReachabilityStatus : int64_t {
  NKNetworkReachabilityStatusUnknown = -1,
  NKNetworkReachabilityStatusNotReachable = 0,
  NKNetworkReachabilityStatusReachableViaWWAN = 1,
  NKNetworkReachabilityStatusReachableViaWiFi = 2,
};

int64_t NKReachabilityStatusFromFlags(uint32_t flags);
std::string NKLocalizedReachabilityStatus(int64_t status);

class NKNetworkReachabilityManager : public std::enable_shared_from_this<NKNetworkReachabilityManager> {
 public:
  enum Association : uint64_t { ForAddress = 1, ForName = 3 };

  // Watches the IPv4 wildcard address: the machine's connectivity.
  static NKNetworkReachabilityManager& sharedManager();
  static std::shared_ptr<NKNetworkReachabilityManager> managerForDomain(const std::string& host);
  static std::shared_ptr<NKNetworkReachabilityManager> managerForAddress(const sockaddr_in& address);

  NKNetworkReachabilityManager(std::shared_ptr<plat::NetworkReachability> reachability, Association association);
  ~NKNetworkReachabilityManager();
  NKNetworkReachabilityManager(const NKNetworkReachabilityManager&) = delete;
  NKNetworkReachabilityManager& operator=(const NKNetworkReachabilityManager&) = delete;

  // Needs the manager to be owned by a shared_ptr.
  void startMonitoring();
  void stopMonitoring();
  void setReachabilityStatusChangeBlock(std::function<void(int64_t status)> block);

  int64_t networkReachabilityStatus() const { return status_; }
  bool isReachable() const { return isReachableViaWWAN() || isReachableViaWiFi(); }
  bool isReachableViaWWAN() const { return status_ == NKNetworkReachabilityStatusReachableViaWWAN; }
  bool isReachableViaWiFi() const { return status_ == NKNetworkReachabilityStatusReachableViaWiFi; }
  Association networkReachabilityAssociation() const { return association_; }
  std::string localizedNetworkReachabilityStatusString() const { return NKLocalizedReachabilityStatus(status_); }

 private:
  const std::shared_ptr<plat::NetworkReachability> reachability_;
  const Association association_;
  int64_t status_ = NKNetworkReachabilityStatusUnknown;  // main thread
  std::function<void(int64_t)> block_;
};
