#pragma once
// A UDP socket for low-delay messages between programs.
//
// Every socket allows port re-use among this user's sockets only
// (SO_REUSEPORT: another user cannot bind the port while it is held) and
// asks for the low-delay type of service (IPv4) or traffic class (IPv6),
// 0x10; an IPv6 socket carries IPv6 only, so that an IPv4 and an IPv6
// socket can share one port number.
// Sends never wait. One thread receives; any thread may send.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "sys/Datagram.h"
#include "sys/SocketAddress.h"

namespace plat {

class UdpSocket {
 public:
  // AF_INET or AF_INET6; null with `*error` set (errno) when the system
  // refuses the socket.
  static std::unique_ptr<UdpSocket> create(int family, int* error);
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  int family() const { return family_; }
  int descriptor() const { return fd_; }

  // Binds to the any-address of the socket's family and `port` (0: a free
  // port). 0 on success, else errno.
  int bindAny(uint16_t port);
  // The same on the loopback address (127.0.0.1, ::1): only this machine
  // reaches the socket.
  int bindLoopback(uint16_t port);
  // One of the two: the loopback address when `loopback` is set.
  int bind(uint16_t port, bool loopback);
  // The bound port, 0 when not bound.
  uint16_t localPort() const;

  // Takes one datagram off the queue without waiting. EINTR is retried.
  DatagramReceive receiveFrom(void* buffer, size_t capacity, SocketAddress* from);
  // Sends one datagram without waiting; 0 on success, else errno.
  int sendTo(const void* data, size_t length, const SocketAddress& to);

  // Makes the next receive fail with `error`, as a broken socket would;
  // lets tests exercise the recovery of a lost socket. Any thread.
  void failNextReceive(int error);

 private:
  UdpSocket(int fd, int family) : fd_(fd), family_(family) {}
  int fd_;
  int family_;
  std::atomic<int> injectedError_{0};
};

}  // namespace plat
