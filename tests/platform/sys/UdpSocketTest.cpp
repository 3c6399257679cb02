#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include "sys/UdpSocket.h"

namespace {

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
  EXPECT_EQ(option(*v4, SOL_SOCKET, SO_REUSEADDR), 1);
  const auto v6 = plat::UdpSocket::create(AF_INET6, &error);
  if (!v6) GTEST_SKIP() << "no IPv6 sockets on this machine";
  EXPECT_EQ(v6->bindAny(v4->localPort()), 0);
  EXPECT_EQ(v6->localPort(), v4->localPort());
  EXPECT_EQ(option(*v6, IPPROTO_IPV6, IPV6_V6ONLY), 1);
  EXPECT_EQ(option(*v6, IPPROTO_IPV6, IPV6_TCLASS), 0x10);
}

TEST(UdpSocket, ReceivesEmptyAndOversizedDatagramsAsSuchAndReportsFailures) {
  int error = 0;
  const auto receiver = plat::UdpSocket::create(AF_INET, &error);
  const auto sender = plat::UdpSocket::create(AF_INET, &error);
  ASSERT_TRUE(receiver && sender);
  ASSERT_EQ(receiver->bindAny(0), 0);
  ASSERT_EQ(sender->bindAny(0), 0);
  const auto to = *plat::SocketAddress::fromNumericHost("127.0.0.1", receiver->localPort());

  std::vector<uint8_t> buffer(16);
  plat::SocketAddress from;
  EXPECT_EQ(receiver->receiveFrom(buffer.data(), buffer.size(), &from).status, plat::DatagramReceive::Status::Nothing);

  ASSERT_EQ(sender->sendTo(nullptr, 0, to), 0);
  auto received = receiver->receiveFrom(buffer.data(), buffer.size(), &from);
  EXPECT_EQ(received.status, plat::DatagramReceive::Status::Received);
  EXPECT_EQ(received.length, 0u);
  EXPECT_EQ(from, *plat::SocketAddress::fromNumericHost("127.0.0.1", sender->localPort()));

  const std::vector<uint8_t> big(40, 7);
  ASSERT_EQ(sender->sendTo(big.data(), big.size(), to), 0);
  received = receiver->receiveFrom(buffer.data(), buffer.size(), &from);
  EXPECT_TRUE(received.truncated(buffer.size()));
  EXPECT_EQ(received.length, 40u);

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
  withFlow.sin6_flowinfo = htonl(0x12345);
  EXPECT_EQ(plat::SocketAddress::fromBytes(&withFlow, sizeof withFlow), v6);
  EXPECT_FALSE(plat::SocketAddress::fromBytes(&withFlow, 20));
}

}  // namespace
