#pragma once
// Named message ports between programs on this machine.
//
// A local port receives datagrams sent to its name; a remote port sends to
// the local port of that name. Ports are Unix datagram sockets in the
// abstract namespace under a prefix that holds the user's id
// ("zelvo.msgport-<euid>-<name>"), so nothing is left on disk, a port goes
// away with its process, and each user has names of their own. A local port
// hears only processes of its own user: it drops datagrams whose
// credentials (SO_PASSCRED) carry another user id. A name too long for a
// socket address is replaced by its head and a hash. Sends expect no
// reply and give up when the receiver's queue stays full for
// kSendTimeoutSeconds: that queue holds only a few datagrams (ten by
// default on Linux), so a receiver that a busy machine holds up for a few
// milliseconds must be waited for, or what a sender hands over in a burst
// is lost.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "sys/Datagram.h"

namespace plat {

class MessagePort {
 public:
  static constexpr double kSendTimeoutSeconds = 0.02;

  // A port receiving under `name`; null with `*error` set (EADDRINUSE when
  // another port has the name).
  static std::unique_ptr<MessagePort> createLocal(std::string_view name, int* error = nullptr);
  // A port sending to the local port named `name`; null with `*error` set
  // when there is none.
  static std::unique_ptr<MessagePort> createRemote(std::string_view name, int* error = nullptr);

  ~MessagePort();
  MessagePort(const MessagePort&) = delete;
  MessagePort& operator=(const MessagePort&) = delete;

  int descriptor() const { return fd_; }

  // Local ports: takes one datagram of this user's processes off the queue
  // without waiting, dropping any from other users first; EINTR is retried.
  DatagramReceive receive(void* buffer, size_t capacity);
  // Remote ports: sends one datagram; 0 on success, else errno (EAGAIN when
  // the receiver did not take it in time, ECONNREFUSED when it is gone).
  int send(const void* data, size_t length);

  // The socket name a port name maps to (without the leading zero byte).
  static std::string socketName(std::string_view name);

 private:
  explicit MessagePort(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace plat
