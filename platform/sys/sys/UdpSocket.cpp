/*
 * Opens a non-blocking UDP socket for one address family, binds it, and moves single datagrams
 * through it. The object owns the descriptor from create() until its destructor closes it. Bind
 * and send report 0 or an errno value, while a receive puts its outcome in a DatagramReceive.
 * Interrupted sends and receives are repeated here, so callers do not see EINTR from them.
 */
#include "sys/UdpSocket.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat {

namespace {

constexpr int kLowDelay = 0x10;

}  // namespace

std::unique_ptr<UdpSocket> UdpSocket::create(int family, int* error) {
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    if (error) *error = errno;
    return nullptr;
  }
  const int one = 1;
  // A port is re-used only among this user's sockets: Linux lets sockets
  // share a port through SO_REUSEPORT only when one effective user made
  // them all, whereas SO_REUSEADDR would let any user's socket join the
  // port and take its datagrams.
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  if (family == AF_INET6) {
    // Keeps IPv4 traffic off the IPv6 socket, so that an IPv4 socket can hold the same port beside
    // it.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &kLowDelay, sizeof kLowDelay);
  } else {
    setsockopt(fd, IPPROTO_IP, IP_TOS, &kLowDelay, sizeof kLowDelay);
  }
  return std::unique_ptr<UdpSocket>(new UdpSocket(fd, family));
}

UdpSocket::~UdpSocket() { ::close(fd_); }

int UdpSocket::bindAny(uint16_t port) { return bind(port, false); }

int UdpSocket::bindLoopback(uint16_t port) { return bind(port, true); }

// Port 0 lets the kernel pick a free port, which localPort() then tells.
int UdpSocket::bind(uint16_t port, bool loopback) {
  int result;
  if (family_ == AF_INET6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = loopback ? in6addr_loopback : in6addr_any;
    address.sin6_port = htons(port);
    result = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The INADDR constants are in host order and need htonl; the in6addr ones above are already in
    // network order.
    address.sin_addr.s_addr = htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY);
    address.sin_port = htons(port);
    result = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  return result == 0 ? 0 : errno;
}

uint16_t UdpSocket::localPort() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  const auto parsed = SocketAddress::fromBytes(&address, length);
  return parsed ? parsed->port() : 0;
}

DatagramReceive UdpSocket::receiveFrom(void* buffer, size_t capacity, SocketAddress* from) {
  DatagramReceive result;
  // The exchange takes the error and clears it in one step, so one failNextReceive fails one
  // receive. The socket is not touched, and a waiting datagram stays queued for the next call.
  if (const int injected = injectedError_.exchange(0, std::memory_order_relaxed); injected != 0) {
    result.status = DatagramReceive::Status::Failed;
    result.error = injected;
    return result;
  }
  sockaddr_storage source{};
  socklen_t sourceLength;
  ssize_t count;
  do {
    // recvfrom overwrites the length, so each attempt sets it anew.
    sourceLength = sizeof source;
    // MSG_TRUNC makes the count the datagram's full size: 1500 bytes arriving for a capacity of
    // 1000 give length 1500 with 1000 bytes stored. A caller must compare the length with its
    // capacity before reading the buffer.
    count = ::recvfrom(fd_, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&source), &sourceLength);
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      result.status = DatagramReceive::Status::Failed;
      result.error = errno;
    }
    // With nothing waiting, the result goes back as it was constructed, with no error set.
    return result;
  }
  result.status = DatagramReceive::Status::Received;
  result.length = static_cast<size_t>(count);
  if (from) {
    auto parsed = SocketAddress::fromBytes(&source, sourceLength);
    *from = parsed ? std::move(*parsed) : SocketAddress{};
  }
  return result;
}

int UdpSocket::sendTo(const void* data, size_t length, const SocketAddress& to) {
  ssize_t sent;
  do {
    sent = ::sendto(fd_, data, length, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(to.bytes.data()),
                    static_cast<socklen_t>(to.bytes.size()));
  } while (sent < 0 && errno == EINTR);
  // A full send buffer comes back as EAGAIN instead of a wait; the datagram is not kept for later.
  return sent < 0 ? errno : 0;
}

void UdpSocket::failNextReceive(int error) { injectedError_.store(error, std::memory_order_relaxed); }

}  // namespace plat
