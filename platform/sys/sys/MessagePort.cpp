#include "sys/MessagePort.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace plat {

namespace {

// The abstract namespace is one for the whole machine and checks no
// permissions: each user's ports live under their own prefix,
// "zelvo.msgport-<uid>-", so users never take each other's names.
constexpr std::string_view kPrefix = "zelvo.msgport-";
// The abstract name follows one zero byte in sun_path.
constexpr size_t kMaximumSocketName = sizeof(sockaddr_un::sun_path) - 1;
constexpr size_t kKeptHead = 48;

std::string userPrefix() { return std::string(kPrefix) + std::to_string(::geteuid()) + "-"; }

// True when the datagram's credentials name this process's user. Any
// process may send to an abstract name, so without this another user's
// process could pose as one of ours.
bool fromSameUser(msghdr& message) {
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS &&
        header->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
      ucred credentials;
      std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
      return credentials.uid == ::geteuid();
    }
  }
  return false;
}

uint64_t fnv1a(std::string_view bytes, uint64_t basis) {
  uint64_t hash = basis;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

socklen_t addressFor(std::string_view name, sockaddr_un* address) {
  const std::string socket = MessagePort::socketName(name);
  *address = {};
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path + 1, socket.data(), socket.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + socket.size());
}

}  // namespace

std::string MessagePort::socketName(std::string_view name) {
  std::string socket = userPrefix();
  if (socket.size() + name.size() <= kMaximumSocketName) return socket.append(name);
  // Two independent 64-bit hashes keep distinct long names apart.
  char hash[34];
  std::snprintf(hash, sizeof hash, "%016llx%016llx",
                static_cast<unsigned long long>(fnv1a(name, 0xcbf29ce484222325ULL)),
                static_cast<unsigned long long>(fnv1a(name, 0x84222325cbf29ce4ULL)));
  return socket.append(name.substr(0, kKeptHead)).append("~").append(hash);
}

std::unique_ptr<MessagePort> MessagePort::createLocal(std::string_view name, int* error) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    if (error) *error = errno;
    return nullptr;
  }
  // Credentials on every datagram, asked for before the port can receive any.
  const int passCredentials = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &passCredentials, sizeof passCredentials) != 0) {
    if (error) *error = errno;
    ::close(fd);
    return nullptr;
  }
  sockaddr_un address;
  const socklen_t length = addressFor(name, &address);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    if (error) *error = errno;
    ::close(fd);
    return nullptr;
  }
  // Room for a burst of the largest messages the Data Bus sends.
  const int receiveBuffer = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  return std::unique_ptr<MessagePort>(new MessagePort(fd));
}

std::unique_ptr<MessagePort> MessagePort::createRemote(std::string_view name, int* error) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = errno;
    return nullptr;
  }
  sockaddr_un address;
  const socklen_t length = addressFor(name, &address);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    if (error) *error = errno;
    ::close(fd);
    return nullptr;
  }
  const timeval timeout{0, suseconds_t(kSendTimeoutSeconds * 1e6)};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  const int sendBuffer = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  return std::unique_ptr<MessagePort>(new MessagePort(fd));
}

MessagePort::~MessagePort() { ::close(fd_); }

DatagramReceive MessagePort::receive(void* buffer, size_t capacity) {
  DatagramReceive result;
  for (;;) {
    iovec data{buffer, capacity};
    // Room for the credentials alone: descriptors a sender passes along do
    // not fit and the kernel discards them.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t count;
    do {
      count = ::recvmsg(fd_, &message, MSG_TRUNC | MSG_CMSG_CLOEXEC);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        result.status = DatagramReceive::Status::Failed;
        result.error = errno;
      }
      return result;
    }
    if (!fromSameUser(message)) continue;  // dropped unheard; look at the next
    result.status = DatagramReceive::Status::Received;
    result.length = static_cast<size_t>(count);
    return result;
  }
}

int MessagePort::send(const void* data, size_t length) {
  // The time limit holds across interruptions only roughly; an interrupted
  // send is tried again rather than reported as lost.
  ssize_t sent;
  do {
    sent = ::send(fd_, data, length, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent < 0 ? errno : 0;
}

}  // namespace plat
