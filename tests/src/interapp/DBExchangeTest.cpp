// Two programs on the Data Bus: this test and the test peer program, which
// sends every message back to its sender.

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <memory>
#include <string>

#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBPeer.h"
#include "interapp/databus/DBRegistry.h"
#include "support/DBTestSupport.h"
#include "sys/MessagePort.h"
#include "sys/Network.h"
#include "sys/UdpSocket.h"

namespace {

using dbtest::Bytes;

class DBExchangeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (endpoint) {
      endpoint->removeDelegate(&collector);
      endpoint->setRegistry(nullptr);
    }
    plat::setInterfaceAddressesOverride(std::nullopt);
  }

  // Starts this side's endpoint and the other program.
  void start(bool network) {
    if (network) plat::setInterfaceAddressesOverride(std::vector<plat::SocketAddress>{});
    endpoint = DBLocalEndpoint::create(dbtest::uniqueName("here"));
    ASSERT_TRUE(endpoint);
    registry = std::make_shared<DBRegistry>(endpoint.get());
    endpoint->setRegistry(registry);
    endpoint->addDelegate(&collector);
    childName = dbtest::uniqueName("there");
    child = std::make_unique<dbtest::ChildPeer>(childName, network);
    ASSERT_TRUE(child->started());
  }

  // Sends each message and waits for it to come back whole, in order.
  void expectEchoes(DBPeer& peer, const std::vector<size_t>& lengths) {
    size_t received = collector.messages().size();
    for (size_t i = 0; i < lengths.size(); ++i) {
      const Bytes message = dbtest::pattern(lengths[i], static_cast<uint8_t>(i));
      DBPeerSendMessage(&peer, message.data(), message.size());
      ASSERT_TRUE(collector.waitFor(++received)) << lengths[i] << " bytes";
      const auto messages = collector.messages();
      ASSERT_EQ(messages.size(), received);
      EXPECT_EQ(messages.back().data, message) << lengths[i] << " bytes";
      EXPECT_EQ(messages.back().sender, childName);
    }
  }

  dbtest::HomeFixture home;
  std::unique_ptr<DBLocalEndpoint> endpoint;
  std::shared_ptr<DBRegistry> registry;
  dbtest::Collector collector;
  std::string childName;
  std::unique_ptr<dbtest::ChildPeer> child;
};

TEST_F(DBExchangeTest, MessagePortsCarryTheLargestLocalMessageBothWays) {
  start(false);
  const auto peer = registry->addResolvedService(dbtest::service(childName, "127.0.0.1", child->port()));
  ASSERT_TRUE(peer);
  ASSERT_EQ(peer->type(), DBPeer::TypeLocal);

  // Nothing is sent before the other side knows this program: whether it
  // would drop such a message depends on which reaches it first.
  ASSERT_EQ(
      child->command("add " + endpoint->name() + " (test device) 127.0.0.1 " + std::to_string(endpoint->socketPort())),
      "added local");
  expectEchoes(*peer, {1, 3, 1000, static_cast<size_t>(peer->maxPacketSize())});
  EXPECT_EQ(peer->maxPacketSize(), 16255);

  // The other program dies: its port goes with it, and the sends that fail
  // log one line between them.
  child->kill();
  dbtest::LogCapture log;
  const Bytes late = dbtest::pattern(10, 99);
  for (int i = 0; i < 3; ++i) DBPeerSendMessage(peer.get(), late.data(), late.size());
  EXPECT_EQ(log.countContaining("Couldn't recreate message port for peer " + childName), 1u);
}

class DBExchangeUdpTest : public DBExchangeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DBExchangeUdpTest, DatagramsCarryMessagesBothWays) {
  const std::string host = GetParam();
  if (host == "::1") {
    int error = 0;
    const auto probe = plat::UdpSocket::create(AF_INET6, &error);
    const bool loopbackPresent = [] {
      for (const auto& address : plat::interfaceAddresses())
        if (address.numericHost() == "::1") return true;
      return false;
    }();
    if (!probe || !loopbackPresent) GTEST_SKIP() << "no IPv6 loopback address (::1) on this machine";
  }
  start(true);
  const auto peer = registry->addResolvedService(dbtest::service(childName, host, child->port()));
  ASSERT_TRUE(peer);
  ASSERT_EQ(peer->type(), DBPeer::TypeNetwork);
  ASSERT_EQ(child->command("add " + endpoint->name() + " (test device) " + host + " " +
                           std::to_string(endpoint->socketPort())),
            "added network");
  expectEchoes(*peer, {1, 3, 700, static_cast<size_t>(peer->maxPacketSize())});
  EXPECT_EQ(peer->maxPacketSize(), 1492);
}

INSTANTIATE_TEST_SUITE_P(Loopback, DBExchangeUdpTest, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return std::string(info.param[0] == ':' ? "IPv6" : "IPv4"); });

}  // namespace
