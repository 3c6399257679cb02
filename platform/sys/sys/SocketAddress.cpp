/*
 * Packs host text or system records into the byte form, and reads the family, port and host back
 * out of it. Both factories fill a zeroed sockaddr_in or sockaddr_in6 field by field before
 * copying it whole, so padding and unused fields hold zeros and comparing bytes compares places.
 * The port stays in network order inside the bytes; only port() turns it round. The readers check
 * the size first and give zero or nothing when the bytes are too few.
 */
#include "sys/SocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace plat {

namespace {

template <class Record>
SocketAddress fromRecord(const Record& record) {
  SocketAddress address;
  address.bytes.resize(sizeof record);
  std::memcpy(address.bytes.data(), &record, sizeof record);
  return address;
}

}  // namespace

std::optional<SocketAddress> SocketAddress::fromNumericHost(std::string_view host, uint16_t port) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string text(host);
  sockaddr_in v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    return fromRecord(v4);
  }
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    return fromRecord(v6);
  }
  return std::nullopt;
}

std::optional<SocketAddress> SocketAddress::fromBytes(const void* data, size_t length) {
  if (data == nullptr || length < sizeof(sa_family_t)) return std::nullopt;
  sa_family_t family;
  // Copied out rather than read through a cast, since the caller's bytes may not be aligned for
  // the record.
  std::memcpy(&family, data, sizeof family);
  if (family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in given;
    std::memcpy(&given, data, sizeof given);
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    // Already in network order, so it is taken over without htons.
    v4.sin_port = given.sin_port;
    v4.sin_addr = given.sin_addr;
    return fromRecord(v4);
  }
  if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 given;
    std::memcpy(&given, data, sizeof given);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = given.sin6_port;
    v6.sin6_addr = given.sin6_addr;
    v6.sin6_scope_id = given.sin6_scope_id;  // tells link-local places apart
    return fromRecord(v6);
  }
  return std::nullopt;
}

int SocketAddress::family() const {
  if (bytes.size() < sizeof(sa_family_t)) return 0;
  sa_family_t family;
  std::memcpy(&family, bytes.data(), sizeof family);
  return family;
}

uint16_t SocketAddress::port() const {
  // The port sits at the same offset in both records.
  static_assert(offsetof(sockaddr_in, sin_port) == offsetof(sockaddr_in6, sin6_port));
  // The IPv4 length is enough for both families, as the port lies near the start of either record.
  if (bytes.size() < kIPv4Length) return 0;
  uint16_t port;
  std::memcpy(&port, bytes.data() + offsetof(sockaddr_in, sin_port), sizeof port);
  return ntohs(port);
}

std::vector<uint8_t> SocketAddress::hostBytes() const {
  if (family() == AF_INET && bytes.size() >= kIPv4Length) {
    const auto* start = bytes.data() + offsetof(sockaddr_in, sin_addr);
    return {start, start + 4};
  }
  if (family() == AF_INET6 && bytes.size() >= kIPv6Length) {
    const auto* start = bytes.data() + offsetof(sockaddr_in6, sin6_addr);
    return {start, start + 16};
  }
  return {};
}

// Leaves out the scope id: two link-local addresses that differ only in scope give the same text,
// though they compare unequal.
std::string SocketAddress::numericHost() const {
  const auto host = hostBytes();
  if (host.empty()) return {};
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(family(), host.data(), text, sizeof text);
  return text;
}

}  // namespace plat
