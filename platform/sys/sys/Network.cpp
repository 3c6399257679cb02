/*
 * Answers questions about the machine's network interfaces: their IP addresses, hardware addresses
 * and names. Most answers come from a fresh getifaddrs list, which has one entry per interface and
 * address family or address, so each function filters by family and frees the list before it
 * returns. The wireless lookup reads sysfs instead. A process-wide override, guarded by a mutex,
 * can replace the IP address list; the other lookups do not consult it.
 */
#include "sys/Network.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace plat {

namespace {

std::mutex overrideMutex;
std::optional<std::vector<SocketAddress>> addressesOverride;

}  // namespace

// The override is copied out under the lock, which is released before the system is asked. An
// override holding an empty list still counts and reports no addresses. A failed getifaddrs also
// gives an empty list.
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
    // Length 0 marks a family other than IPv4 and IPv6, such as the AF_PACKET entries, which are
    // skipped.
    const size_t length = family == AF_INET ? sizeof(sockaddr_in) : family == AF_INET6 ? sizeof(sockaddr_in6) : 0;
    if (length == 0) continue;
    if (auto address = SocketAddress::fromBytes(entry->ifa_addr, length)) result.push_back(std::move(*address));
  }
  freeifaddrs(list);
  return result;
}

// Passing nullopt clears the override, so the next call reads the real interfaces again.
void setInterfaceAddressesOverride(std::optional<std::vector<SocketAddress>> addresses) {
  std::lock_guard lock(overrideMutex);
  addressesOverride = std::move(addresses);
}

// Takes the first 6-byte link address in list order that is neither on a loopback interface nor
// all zeros; the loop condition ends the search once one is found.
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

// Matches the exact name and, unlike firstHardwareAddress, accepts loopback and an all-zero
// address.
std::optional<std::array<uint8_t, 6>> hardwareAddress(std::string_view interfaceName) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::array<uint8_t, 6>> result;
  for (const ifaddrs* entry = list; entry != nullptr && !result; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    if (entry->ifa_name == nullptr || interfaceName != entry->ifa_name) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    if (link->sll_halen != 6) continue;
    std::array<uint8_t, 6> bytes;
    std::memcpy(bytes.data(), link->sll_addr, 6);
    result = bytes;
  }
  freeifaddrs(list);
  return result;
}

std::string hardwareAddressString(const std::array<uint8_t, 6>& b) {
  // Six pairs of digits, five colons and the terminating zero: 12 + 5 + 1 = 18.
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
  return text;
}

std::vector<std::string> ipv4InterfaceNames() {
  std::vector<std::string> names;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return names;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    // An interface with two IPv4 addresses has two entries, but is named once, at its first place
    // in the list.
    if (std::find(names.begin(), names.end(), entry->ifa_name) == names.end()) names.emplace_back(entry->ifa_name);
  }
  freeifaddrs(list);
  return names;
}

std::optional<std::string> wirelessInterfaceName() {
  std::error_code error;
  std::vector<std::string> names;
  // With the error code given, a folder that cannot be opened yields no entries, and the result is
  // nullopt.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", error)) {
    if (std::filesystem::exists(entry.path() / "wireless", error)) names.push_back(entry.path().filename().string());
  }
  if (names.empty()) return std::nullopt;
  // Directory order is unspecified, so the smallest name is chosen to keep the answer stable. The
  // comparison is by characters: wlan10 comes before wlan2.
  return *std::min_element(names.begin(), names.end());
}

}  // namespace plat
