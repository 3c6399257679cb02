#pragma once
// Named message ports between programs on this machine.
//
// A local port receives datagrams sent to its name; a remote port sends to
// the local port of that name. Ports are Unix datagram sockets in a folder
// of the user's own that nobody else may enter (directory(): mode 0700,
// checked to be the user's), so the kernel stops every other user from
// taking a name or sending to a port, and each user has names of their
// own. A name is held by a lock on "<socket>.lock" beside the socket for
// the port's life: the lock, not the socket file, decides who has it, so a
// socket file left by a port that ended without cleaning up is replaced,
// and a port removes both files when it goes. Names are written into file
// names with "/", "%", control bytes and a leading "." as %XX; a name too
// long for a socket address is replaced by its head and a hash. A local
// port also drops datagrams whose credentials (SO_PASSCRED) carry another
// user id (only root could still send them). Sends expect no reply and
// give up when the receiver's queue stays full for kSendTimeoutSeconds:
// that queue holds only a few datagrams (ten by default on Linux), so a
// receiver that a busy machine holds up for a few milliseconds must be
// waited for, or what a sender hands over in a burst is lost.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "sys/Datagram.h"

namespace plat {

class MessagePort {
 public:
  static constexpr double kSendTimeoutSeconds = 0.02;

  // A port receiving under `name`; null with `*error` set (EADDRINUSE when
  // another port has the name, EACCES when the folder is not the user's
  // own: someone else made it first).
  static std::unique_ptr<MessagePort> createLocal(std::string_view name, int* error = nullptr);
  // A port sending to the local port named `name`; null with `*error` set
  // when there is none.
  static std::unique_ptr<MessagePort> createRemote(std::string_view name, int* error = nullptr);

  ~MessagePort();
  MessagePort(const MessagePort&) = delete;
  MessagePort& operator=(const MessagePort&) = delete;

  int descriptor() const { return fd_; }

  // Local ports: takes one datagram of this user's processes off the queue
  // without waiting, dropping any from other users first (a few dozen at
  // most, then it reports nothing and leaves the rest for the next call);
  // EINTR is retried.
  DatagramReceive receive(void* buffer, size_t capacity);
  // Remote ports: sends one datagram; 0 on success, else errno (EAGAIN when
  // the receiver did not take it in time, ECONNREFUSED when it is gone).
  int send(const void* data, size_t length);

  // The folder of this user's ports: /run/user/<euid>/zelvo-msgport when
  // that runtime folder is the user's, /run/zelvo-msgport for root, else
  // /tmp/zelvo-msgport-<euid> (refused when another user made it).
  static std::string directory();
  // The file name a port name maps to within `room` bytes (the lock file's
  // ".lock" not counted); empty when no name fits.
  static std::string socketFileName(std::string_view name, size_t room);
  // The path of the socket of the port named `name`.
  static std::string socketPath(std::string_view name);

 private:
  MessagePort(int fd, int lock, std::string path) : fd_(fd), lock_(lock), path_(std::move(path)) {}
  int fd_;
  int lock_;          // local ports: the name's lock; -1 for remote ports
  std::string path_;  // local ports: the socket's path
};

}  // namespace plat
