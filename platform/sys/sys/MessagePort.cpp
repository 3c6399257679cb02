#include "sys/MessagePort.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace plat {

namespace {

// A socket path and its terminating zero fill sun_path at most.
constexpr size_t kMaximumSocketPath = sizeof(sockaddr_un::sun_path) - 1;
// A long name keeps this much of its head before its hash.
constexpr size_t kMinimumKeptHead = 8;
constexpr size_t kHashLength = 32;
// Datagrams of other users dropped in one receive before it gives the loop
// back (only root can still reach a port of another user).
constexpr int kForeignDropsPerReceive = 64;

// True when `path` is a real directory of `user` that nobody else may
// write to.
bool ownedAndShut(const std::string& path, uid_t user) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == user &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// True when the datagram's credentials name this process's user. Only
// root can reach the port of another user; its datagrams are not heard.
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

// The port folder, made when missing; EACCES when it is not this user's
// own shut folder (another user made it first), else 0 or errno.
int makeDirectory(const std::string& directory) {
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  struct stat info {};
  if (lstat(directory.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) return EACCES;
  return 0;
}

// The socket address of the port named `name`; ENAMETOOLONG when even the
// shortest file name does not fit beside the folder.
int addressFor(std::string_view name, sockaddr_un* address, std::string* path) {
  const std::string directory = MessagePort::directory();
  const size_t room = kMaximumSocketPath > directory.size() + 1 ? kMaximumSocketPath - directory.size() - 1 : 0;
  const std::string file = MessagePort::socketFileName(name, room);
  if (file.empty()) return ENAMETOOLONG;
  *path = directory + "/" + file;
  *address = {};
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, path->data(), path->size());
  return 0;
}

socklen_t lengthOf(const std::string& path) {
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

// Takes the lock that owns the name at `lockPath` without waiting: its
// descriptor, or -1 with errno (EADDRINUSE while another port holds it).
// A lock file removed and made again by others between our open and our
// lock is not the name's lock any more; then it is taken afresh.
int lockName(const std::string& lockPath) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      errno = error == EWOULDBLOCK ? EADDRINUSE : error;
      return -1;
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::lstat(lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return fd;
    ::close(fd);
  }
  errno = EADDRINUSE;
  return -1;
}

}  // namespace

std::string MessagePort::directory() {
  const uid_t user = ::geteuid();
  // Preferred: a folder inside one that only this user (or root) can make
  // things in, so nobody else can make ours first.
  const std::string runtime = "/run/user/" + std::to_string(user);
  if (ownedAndShut(runtime, user)) return runtime + "/zelvo-msgport";
  if (user == 0 && ownedAndShut("/run", 0)) return "/run/zelvo-msgport";
  return "/tmp/zelvo-msgport-" + std::to_string(user);
}

std::string MessagePort::socketFileName(std::string_view name, size_t room) {
  // Bytes that cannot stand in a file name, and a leading dot, are written
  // as %XX, so every name has a file of its own and none is hidden or
  // names a folder.
  std::string file;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == '/' || byte == '%' || byte == 0x7f || (i == 0 && byte == '.')) {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      file += escaped;
    } else {
      file += char(byte);
    }
  }
  // The lock file beside the socket adds ".lock".
  const size_t limit = room < 250 ? room : 250;
  if (!file.empty() && file.size() <= limit) return file;
  if (limit < kMinimumKeptHead + 1 + kHashLength) return {};
  // Two independent 64-bit hashes of the whole name keep distinct long
  // names apart; the head cut leaves no broken escape behind.
  char hash[kHashLength + 2];
  std::snprintf(hash, sizeof hash, "%016llx%016llx",
                static_cast<unsigned long long>(fnv1a(name, 0xcbf29ce484222325ULL)),
                static_cast<unsigned long long>(fnv1a(name, 0x84222325cbf29ce4ULL)));
  size_t head = std::min(file.size(), limit - 1 - kHashLength);
  for (size_t back = 1; back <= 2 && back <= head; ++back) {
    if (file[head - back] == '%') {
      head -= back;
      break;
    }
  }
  return file.substr(0, head) + "~" + hash;
}

std::string MessagePort::socketPath(std::string_view name) {
  sockaddr_un address;
  std::string path;
  return addressFor(name, &address, &path) == 0 ? path : std::string();
}

std::unique_ptr<MessagePort> MessagePort::createLocal(std::string_view name, int* error) {
  auto fail = [error](int code) -> std::unique_ptr<MessagePort> {
    if (error) *error = code;
    return nullptr;
  };
  if (const int made = makeDirectory(directory()); made != 0) return fail(made);
  sockaddr_un address;
  std::string path;
  if (const int result = addressFor(name, &address, &path); result != 0) return fail(result);
  const std::string lockPath = path + ".lock";
  const int lock = lockName(lockPath);
  if (lock < 0) return fail(errno);
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    const int code = errno;
    ::close(lock);
    return fail(code);
  }
  // Credentials on every datagram, asked for before the port can receive any.
  const int passCredentials = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &passCredentials, sizeof passCredentials) != 0) {
    const int code = errno;
    ::close(fd);
    ::close(lock);
    return fail(code);
  }
  // Holding the name's lock, a socket left at the path is a stale one of a
  // port that ended without removing it.
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), lengthOf(path)) != 0) {
    const int code = errno;
    ::close(fd);
    ::close(lock);
    return fail(code);
  }
  // Room for a burst of the largest messages the Data Bus sends.
  const int receiveBuffer = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  return std::unique_ptr<MessagePort>(new MessagePort(fd, lock, path));
}

std::unique_ptr<MessagePort> MessagePort::createRemote(std::string_view name, int* error) {
  sockaddr_un address;
  std::string path;
  if (const int result = addressFor(name, &address, &path); result != 0) {
    if (error) *error = result;
    return nullptr;
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = errno;
    return nullptr;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), lengthOf(path)) != 0) {
    if (error) *error = errno;
    ::close(fd);
    return nullptr;
  }
  const timeval timeout{0, suseconds_t(kSendTimeoutSeconds * 1e6)};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  const int sendBuffer = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  return std::unique_ptr<MessagePort>(new MessagePort(fd, -1, {}));
}

MessagePort::~MessagePort() {
  if (lock_ >= 0) {
    // Removed while the lock is held, so nobody takes the name in between.
    ::unlink(path_.c_str());
    ::unlink((path_ + ".lock").c_str());
    ::close(lock_);
  }
  ::close(fd_);
}

DatagramReceive MessagePort::receive(void* buffer, size_t capacity) {
  DatagramReceive result;
  for (int dropped = 0; dropped < kForeignDropsPerReceive; ++dropped) {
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
  return result;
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
