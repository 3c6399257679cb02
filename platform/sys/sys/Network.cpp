#include "sys/Network.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace plat {

namespace {

std::mutex overrideMutex;
std::optional<std::vector<SocketAddress>> addressesOverride;

}  // namespace

std::vector<SocketAddress> interfaceAddresses() {
  {
    std::lock_guard lock(overrideMutex);
    if (addressesOverride) return *addressesOverride;
  }
  std::vector<SocketAddress> result;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return result;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    const int family = entry->ifa_addr->sa_family;
    const size_t length = family == AF_INET ? sizeof(sockaddr_in) : family == AF_INET6 ? sizeof(sockaddr_in6) : 0;
    if (length == 0) continue;
    if (auto address = SocketAddress::fromBytes(entry->ifa_addr, length)) result.push_back(std::move(*address));
  }
  freeifaddrs(list);
  return result;
}

void setInterfaceAddressesOverride(std::optional<std::vector<SocketAddress>> addresses) {
  std::lock_guard lock(overrideMutex);
  addressesOverride = std::move(addresses);
}

std::optional<std::array<uint8_t, 6>> firstHardwareAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::array<uint8_t, 6>> result;
  for (const ifaddrs* entry = list; entry != nullptr && !result; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    if (link->sll_halen != 6) continue;
    std::array<uint8_t, 6> bytes;
    std::memcpy(bytes.data(), link->sll_addr, 6);
    if (std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; })) result = bytes;
  }
  freeifaddrs(list);
  return result;
}

}  // namespace plat
