#pragma once
// A socket address (IPv4 or IPv6) kept as the bytes of the system record:
// 16 bytes for IPv4, 28 for IPv6, the form in which addresses are compared
// and handed around.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct SocketAddress {
  static constexpr size_t kIPv4Length = 16;
  static constexpr size_t kIPv6Length = 28;

  // The bytes of a sockaddr_in or sockaddr_in6 (unused fields zero).
  std::vector<uint8_t> bytes;

  // From numeric host text ("127.0.0.1", "::1") and a port; none when the
  // text is no numeric address.
  static std::optional<SocketAddress> fromNumericHost(std::string_view host, uint16_t port);
  // From system record bytes; none unless they hold a whole IPv4 or IPv6
  // record. Fields that do not name the host and port are cleared, so that
  // equal places compare equal.
  static std::optional<SocketAddress> fromBytes(const void* data, size_t length);

  // AF_INET, AF_INET6, or 0 for an empty address.
  int family() const;
  uint16_t port() const;
  // The 4 or 16 bytes of the host address.
  std::vector<uint8_t> hostBytes() const;
  // Numeric host text ("127.0.0.1", "::1").
  std::string numericHost() const;

  bool operator==(const SocketAddress&) const = default;
  bool operator<(const SocketAddress& other) const { return bytes < other.bytes; }
};

}  // namespace plat
