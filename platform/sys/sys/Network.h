#pragma once
// Facts about the machine's network interfaces.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// The hardware address of the named interface, or none when there is no
// such interface or it has no six-byte address.
std::optional<std::array<uint8_t, 6>> hardwareAddress(std::string_view interfaceName);

// "%02X:%02X:%02X:%02X:%02X:%02X".
std::string hardwareAddressString(const std::array<uint8_t, 6>& address);

// The names of the interfaces, other than loopback ones, that have an IPv4
// address, whether up or not; each name once, in the system's order.
std::vector<std::string> ipv4InterfaceNames();

// The first wireless interface by name (one that the kernel lists with
// wireless extensions under /sys/class/net), or none.
std::optional<std::string> wirelessInterfaceName();

}  // namespace plat
