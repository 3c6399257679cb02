/*
 * Four threads send numbered messages through one shared peer that leads back to the same
 * endpoint, while another thread keeps registering and removing a second delegate. A collector
 * gathers what arrives. After the threads are joined and the endpoint is detached, each message is
 * rebuilt from its first two bytes and compared.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBPeer.h"
#include "interapp/databus/DBRegistry.h"
#include "support/DBTestSupport.h"
#include "sys/Network.h"

namespace {

class Counter : public DBLocalEndpointDelegate {
 public:
  void endpoint(DBLocalEndpoint&, std::span<const uint8_t>, DBPeer&) override { count.fetch_add(1); }
  std::atomic<int> count{0};
};

// Several threads send through one peer while delegates come and go: every
// message arrives whole, and each thread's messages in the order sent.
TEST(DBPeerConcurrency, ConcurrentSendersShareOnePeer) {
  dbtest::HomeFixture home;
  plat::setInterfaceAddressesOverride(std::vector<plat::SocketAddress>{});
  auto endpoint = DBLocalEndpoint::create(dbtest::uniqueName("rx"));
  ASSERT_TRUE(endpoint);
  auto registry = std::make_shared<DBRegistry>(endpoint.get());
  endpoint->setRegistry(registry);
  dbtest::Collector collector;
  endpoint->addDelegate(&collector);
  // The endpoint sends to itself over UDP: its own address is its peer's.
  const auto peer =
      registry->addResolvedService(dbtest::service("self", "127.0.0.1", static_cast<uint16_t>(endpoint->socketPort())));
  ASSERT_TRUE(peer);
  ASSERT_EQ(peer->type(), DBPeer::TypeNetwork);

  constexpr int kThreads = 4, kEach = 25;
  std::atomic<bool> sending{true};
  Counter extra;
  std::thread churn([&] {
    while (sending.load()) {
      endpoint->addDelegate(&extra);
      endpoint->removeDelegate(&extra);
    }
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Seeds run from 0 to 99 (thread 3, message 24: 3 * 25 + 24), so each message has its own
        // and the cast loses nothing.
        dbtest::Bytes message = dbtest::pattern(200, static_cast<uint8_t>(t * kEach + i));
        message[0] = static_cast<uint8_t>(t);
        message[1] = static_cast<uint8_t>(i);
        DBPeerSendMessage(peer.get(), message.data(), message.size());
      }
    });
  }
  for (auto& sender : senders) sender.join();
  // The result is kept and asserted only after cleanup: a failed ASSERT returns at once, and
  // destroying the still joinable churn would end the program.
  const bool all = collector.waitFor(kThreads * kEach);
  sending = false;
  churn.join();
  endpoint->removeDelegate(&collector);
  endpoint->setRegistry(nullptr);
  plat::setInterfaceAddressesOverride(std::nullopt);
  ASSERT_TRUE(all);

  std::map<int, int> nextOfThread;
  for (const auto& message : collector.messages()) {
    const int t = message.data[0], i = message.data[1];
    dbtest::Bytes expected = dbtest::pattern(200, static_cast<uint8_t>(t * kEach + i));
    expected[0] = static_cast<uint8_t>(t);
    expected[1] = static_cast<uint8_t>(i);
    EXPECT_EQ(message.data, expected);
    // A new map entry starts at 0, so each thread must count 0, 1, 2 and so on, however the
    // threads interleave.
    EXPECT_EQ(i, nextOfThread[t]++) << "thread " << t;
  }
}

}  // namespace
