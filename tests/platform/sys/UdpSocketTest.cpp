/*
 * Checks UDP sockets against the running kernel: the options they carry, who may share their
 * ports, and how datagrams and errors come back. A first bind to port 0 lets the kernel pick a
 * free port, whose number localPort then hands to the next step. The port-sharing test keeps its
 * sockets open while another user runs binds on the same numbers. The last test covers address
 * values alone and opens no socket.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "sys/UdpSocket.h"
#include "testsupport/AnotherUser.h"

namespace {

// A failed read leaves -1, which matches none of the values expected below (0, 1 and 0x10).
int option(const plat::UdpSocket& socket, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  getsockopt(socket.descriptor(), level, name, &value, &length);
  return value;
}

TEST(UdpSocket, IPv4AndIPv6ShareOnePortWithLowDelay) {
  int error = 0;
  const auto v4 = plat::UdpSocket::create(AF_INET, &error);
  ASSERT_TRUE(v4) << error;
  ASSERT_EQ(v4->bindAny(0), 0);
  EXPECT_EQ(option(*v4, IPPROTO_IP, IP_TOS), 0x10);
  EXPECT_EQ(option(*v4, SOL_SOCKET, SO_REUSEPORT), 1);
  // On Linux, SO_REUSEPORT shares a UDP port only among sockets of one effective user, while
  // SO_REUSEADDR set on both sides would let another user in too, so it has to stay off.
  EXPECT_EQ(option(*v4, SOL_SOCKET, SO_REUSEADDR), 0);
  const auto v6 = plat::UdpSocket::create(AF_INET6, &error);
  if (!v6) GTEST_SKIP() << "no IPv6 sockets on this machine";
  EXPECT_EQ(v6->bindAny(v4->localPort()), 0);
  EXPECT_EQ(v6->localPort(), v4->localPort());
  EXPECT_EQ(option(*v6, IPPROTO_IPV6, IPV6_V6ONLY), 1);
  EXPECT_EQ(option(*v6, IPPROTO_IPV6, IPV6_TCLASS), 0x10);
}

// A socket of `family` bound to `port` on the any-address, or on loopback;
// null when it cannot be made or bound.
std::unique_ptr<plat::UdpSocket> boundSocket(int family, bool loopback, uint16_t port = 0) {
  int error = 0;
  auto socket = plat::UdpSocket::create(family, &error);
  if (!socket || socket->bind(port, loopback) != 0) return nullptr;
  return socket;
}

// A bind of `port` the way a stranger might try to take it.
struct Bind {
  const char* host;
  bool reuseAddress, reusePort;
  bool v6Only = true;
};

// Makes one attempt with plain system calls, under the options named in how. False stands for a
// failure to parse the host, to create the socket or to bind it.
bool binds(const Bind& how, uint16_t port) {
  const auto address = plat::SocketAddress::fromNumericHost(how.host, port);
  if (!address) return false;
  const int family = address->bytes.size() == plat::SocketAddress::kIPv6Length ? AF_INET6 : AF_INET;
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1, v6Only = how.v6Only ? 1 : 0;
  // Options go on before bind, since the kernel weighs them when it looks for a conflict.
  if (how.reuseAddress) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (how.reusePort) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(address->bytes.data()),
                            static_cast<socklen_t>(address->bytes.size())) == 0;
  ::close(fd);
  // The descriptor is closed by now, so an attempt that succeeds does not hold the port against
  // the next one.
  return bound;
}

TEST(UdpSocket, AnotherUserCannotBindAPortHeldHereWhileThisUserStillMay) {
  if (const std::string why = testsupport::whyNoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  const auto anyV4 = boundSocket(AF_INET, false);
  const auto loopbackV4 = boundSocket(AF_INET, true);
  ASSERT_TRUE(anyV4 && loopbackV4);
  const auto anyV6 = boundSocket(AF_INET6, false, anyV4->localPort());
  const auto loopbackV6 = boundSocket(AF_INET6, true, loopbackV4->localPort());
  const bool v6 = anyV6 && loopbackV6;

  // Each row is host, SO_REUSEADDR, SO_REUSEPORT and, where given, v6Only, which is otherwise
  // true. Eleven rows against two ports make 22 attempts, or 12 when the five IPv6 rows are left
  // out.
  const Bind strangers[] = {
      {"127.0.0.1", false, false}, {"127.0.0.1", true, false}, {"127.0.0.1", false, true},
      {"127.0.0.1", true, true},   {"0.0.0.0", true, false},   {"0.0.0.0", false, true},
      {"::", true, false, false},  {"::", false, true, false}, {"::", true, true},
      {"::1", true, false},        {"::1", false, true},
  };
  for (const auto& [what, port] : {std::pair{"any address", anyV4->localPort()},
                                   std::pair{"loopback", loopbackV4->localPort()}}) {
    for (const Bind& how : strangers) {
      if (how.host[0] == ':' && !v6) continue;
      const std::string label = std::string(what) + ", stranger at " + how.host + (how.reuseAddress ? " SO_REUSEADDR" : "") +
                                (how.reusePort ? " SO_REUSEPORT" : "") + (how.v6Only ? "" : " dual-stack");
      EXPECT_EQ(testsupport::asAnotherUser([&] { return !binds(how, port); }), true) << label;
    }
  }
  // A socket rebuilt while the old one is still open gets the port back.
  EXPECT_TRUE(boundSocket(AF_INET, false, anyV4->localPort()));
}

TEST(UdpSocket, ReceivesEmptyAndOversizedDatagramsAsSuchAndReportsFailures) {
  const auto receiver = boundSocket(AF_INET, false);
  const auto sender = boundSocket(AF_INET, false);
  ASSERT_TRUE(receiver && sender);
  const auto to = *plat::SocketAddress::fromNumericHost("127.0.0.1", receiver->localPort());

  std::vector<uint8_t> buffer(16);
  plat::SocketAddress from;
  // Nothing has been sent yet, so an empty queue has to answer Nothing at once instead of waiting.
  EXPECT_EQ(receiver->receiveFrom(buffer.data(), buffer.size(), &from).status, plat::DatagramReceive::Status::Nothing);

  // A UDP datagram may carry no bytes; it must count as Received with length 0, unlike the empty
  // queue above.
  ASSERT_EQ(sender->sendTo(nullptr, 0, to), 0);
  auto received = receiver->receiveFrom(buffer.data(), buffer.size(), &from);
  EXPECT_EQ(received.status, plat::DatagramReceive::Status::Received);
  EXPECT_EQ(received.length, 0u);
  EXPECT_EQ(from, *plat::SocketAddress::fromNumericHost("127.0.0.1", sender->localPort()));

  const std::vector<uint8_t> big(40, 7);
  ASSERT_EQ(sender->sendTo(big.data(), big.size(), to), 0);
  // Of the 40 bytes only 16 fit, yet length tells the full 40, so the caller can see the loss.
  received = receiver->receiveFrom(buffer.data(), buffer.size(), &from);
  EXPECT_TRUE(received.truncated(buffer.size()));
  EXPECT_EQ(received.length, 40u);

  // The queue is empty again, so without the planted error this call would answer Nothing.
  receiver->failNextReceive(EIO);
  received = receiver->receiveFrom(buffer.data(), buffer.size(), &from);
  EXPECT_EQ(received.status, plat::DatagramReceive::Status::Failed);
  EXPECT_EQ(received.error, EIO);

  EXPECT_EQ(sender->sendTo(big.data(), big.size(), *plat::SocketAddress::fromNumericHost("127.0.0.1", 0)), EINVAL);
}

TEST(SocketAddress, KeepsHostAndPortOnly) {
  const auto v4 = plat::SocketAddress::fromNumericHost("127.0.0.1", 4000);
  const auto v6 = plat::SocketAddress::fromNumericHost("::1", 4001);
  ASSERT_TRUE(v4 && v6);
  EXPECT_EQ(v4->bytes.size(), plat::SocketAddress::kIPv4Length);
  EXPECT_EQ(v6->bytes.size(), plat::SocketAddress::kIPv6Length);
  EXPECT_EQ(v6->numericHost(), "::1");
  EXPECT_EQ(v6->port(), 4001);
  EXPECT_FALSE(plat::SocketAddress::fromNumericHost("local host", 1));

  sockaddr_in6 withFlow{};
  withFlow.sin6_family = AF_INET6;
  withFlow.sin6_port = htons(4001);
  withFlow.sin6_addr = in6addr_loopback;
  // The flow label is the one difference from v6, so the equality below holds only if fromBytes
  // drops it.
  withFlow.sin6_flowinfo = htonl(0x12345);
  EXPECT_EQ(plat::SocketAddress::fromBytes(&withFlow, sizeof withFlow), v6);
  // 20 bytes are fewer than a sockaddr_in6 takes (28 on Linux), so no address comes back.
  EXPECT_FALSE(plat::SocketAddress::fromBytes(&withFlow, 20));
}

}  // namespace
