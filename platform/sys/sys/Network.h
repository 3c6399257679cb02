#pragma once
// Facts about the machine's network interfaces.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sys/SocketAddress.h"

namespace plat {

// The IPv4 and IPv6 addresses of every interface (port 0), or the list set
// with setInterfaceAddressesOverride. Empty when the list cannot be read.
std::vector<SocketAddress> interfaceAddresses();

// Replaces the answer of interfaceAddresses() for the rest of the process,
// or restores the machine's list with nullopt. Tests use it to make a
// loopback address count as another machine's.
void setInterfaceAddressesOverride(std::optional<std::vector<SocketAddress>> addresses);

// The hardware address of the first interface other than loopback that has
// a non-zero one, or none.
std::optional<std::array<uint8_t, 6>> firstHardwareAddress();

}  // namespace plat
