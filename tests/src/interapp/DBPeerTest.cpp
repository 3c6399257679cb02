#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "interapp/LBPeer.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBPeer.h"
#include "interapp/databus/DBRegistry.h"
#include "interapp/databus/DBTXTRecord.h"
#include "support/DBTestSupport.h"
#include "sys/MessagePort.h"
#include "sys/Network.h"

namespace {

using dbtest::Bytes;

using dbtest::bytesOf;

TEST(DBTXTRecord, DecodesEntriesAndSkipsBrokenOnes) {
  // An entry is a length byte followed by that many bytes of key=value, so 5 covers "a=xyz". The
  // literals are split after each length because a hex escape takes in every hex digit that
  // follows: "\x05a" would be the one character 0x5A.
  struct Case {
    Bytes record;
    // An empty record decodes to no metadata at all, which differs from metadata without entries.
    // A key without "=" is kept with an empty value.
    std::optional<DBMetadata> metadata;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {bytesOf("\x05"
               "a=xyz"),
       DBMetadata{{"a", bytesOf("xyz")}}},
      {bytesOf("\x04"
               "flag"),
       DBMetadata{{"flag", {}}}},
      {bytesOf("\x04"
               "=abc\x03"
               "b=1"),
       DBMetadata{{"b", bytesOf("1")}}},  // empty key skipped
      {bytesOf("\x03"
               "k=1\x03"
               "k=2"),
       DBMetadata{{"k", bytesOf("1")}}},  // first wins
      {bytesOf("\x03"
               "k=1\x09"
               "cut"),
       DBMetadata{{"k", bytesOf("1")}}},  // runs past the end
      {bytesOf("\x05"
               "v=a=b"),
       DBMetadata{{"v", bytesOf("a=b")}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DBMetadataFromTXTRecord(c.record), c.metadata) << std::string(c.record.begin(), c.record.end());
  }
  const DBMetadata metadata{{"deviceID", bytesOf("X")}, {"sequence", bytesOf("7")}, {"empty", {}}};
  // The round trip must also keep the key whose value is empty. The value() call throws, and so
  // fails the test, if the metadata cannot be encoded.
  EXPECT_EQ(DBMetadataFromTXTRecord(DBTXTRecordFromMetadata(metadata).value()), metadata);
}

// A larger number is newer when it is at most 0x7FFFFFFF ahead; a smaller one is newer only when
// it is at least 0x7FFFFFFF behind. At that exact distance both directions hold: 0x80000000 is
// newer than 1, and 1 is newer than 0x80000000.
TEST(DBTXTRecord, SequencesAreComparedAcrossTheWrap) {
  struct Case {
    uint32_t incoming, current;
    bool newer;
  };
  const Case cases[] = {
      {6, 5, true},
      {4, 5, false},
      {5, 5, false},
      {0, 0xFFFFFFFFu, true},
      {0xFFFFFFFFu, 0, false},
      {0x80000000u, 1, true},  // exactly 0x7FFFFFFF ahead
      {0x80000001u, 1, false},
      {1, 0x80000000u, true},  // behind by 0x7FFFFFFF or more counts as wrapped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DBSequenceIsNewer(c.incoming, c.current), c.newer) << c.incoming << " after " << c.current;
  }
  EXPECT_EQ(DBMetadataSequence({{"sequence", bytesOf("4294967301")}}), 5u);  // kept modulo 2^32
  // A missing sequence is distinct from sequence 0, which takes part in the ordering.
  EXPECT_EQ(DBMetadataSequence({}), std::nullopt);
}

DBMetadata withSequence(const std::string& sequence, const std::string& value) {
  return {{"sequence", bytesOf(sequence)}, {"v", bytesOf(value)}};
}

TEST(DBPeer, TXTUpdatesKeepTheNewestRecordAndNotifyOnlyChanges) {
  const auto peer =
      DBPeer::createWithService(dbtest::service("app", "127.0.0.1", 5000, withSequence("5", "five")), nullptr);
  ASSERT_TRUE(peer);
  int notifications = 0;
  // Attached after creation, so the initial record is not counted.
  peer->metadata().observe([&](const auto&, const auto&) { ++notifications; });

  // 4 is one behind 5, so the record is dropped whole: neither the value nor the sequence changes.
  peer->didUpdateTXTRecordData(DBTXTRecordFromMetadata(withSequence("4", "four")).value());
  EXPECT_EQ(peer->metadataSequenceNumber(), 5u);
  EXPECT_EQ(peer->metadata().get(), withSequence("5", "five"));
  EXPECT_EQ(notifications, 0);

  // Each step is at most 2^31 - 1 ahead, so the counter may run round.
  for (const char* sequence : {"6", "2147483653", "4294967295", "0"}) {
    // The steps from 5 are 1, 2147483647 (the largest allowed), 2147483642 and 1 across the wrap.
    // The value stays "next", yet each step notifies because the sequence is itself part of the
    // metadata.
    peer->didUpdateTXTRecordData(DBTXTRecordFromMetadata(withSequence(sequence, "next")).value());
  }
  EXPECT_EQ(peer->metadataSequenceNumber(), 0u);
  EXPECT_EQ(peer->metadata().get(), withSequence("0", "next"));
  EXPECT_EQ(notifications, 4);

  // A record of another program under the name (started again after a
  // crash) counts its sequence from its own start: it is taken, with its
  // identifier, whatever its sequence.
  DBMetadata restarted = withSequence("1", "again");
  restarted["deviceID"] = bytesOf("second-program");
  const size_t before = size_t(notifications);
  peer->didUpdateTXTRecordData(DBTXTRecordFromMetadata(restarted).value());
  EXPECT_EQ(peer->uniqueID(), "second-program");
  EXPECT_EQ(peer->metadataSequenceNumber(), 1u);
  EXPECT_EQ(size_t(notifications), before + 1);
  restarted["v"] = bytesOf("older");
  restarted["sequence"] = bytesOf("0");
  peer->didUpdateTXTRecordData(DBTXTRecordFromMetadata(restarted).value());
  EXPECT_EQ(peer->metadataSequenceNumber(), 1u);  // the same program: its order holds

  // Without a sequence a record is taken as it comes, but an equal one is
  // no change.
  const DBMetadata plain{{"v", bytesOf("plain")}};
  peer->didUpdateTXTRecordData(DBTXTRecordFromMetadata(plain).value());
  peer->didUpdateTXTRecordData(DBTXTRecordFromMetadata(plain).value());
  // Four steps round the counter, one restart and the first plain record make six; the stale
  // record and the repeated plain one add nothing.
  EXPECT_EQ(notifications, 6);
}

TEST(DBPeer, ServiceNamesParseBackToAppAndDevice) {
  struct Case {
    std::string service;
    bool parses;
    std::string name, device;
  };
  // The last parenthesised part is the device, so "A (b) (c)" splits into "A (b)" and "c".
  // Parentheses inside a device name are escaped as %28 and %29 to keep that split unambiguous,
  // and a trailing number stays part of the device.
  const Case cases[] = {
      {"Zelvo (Desk)", true, "Zelvo", "Desk"},
      {"My App (Mac %28work%29 2)", true, "My App", "Mac (work) 2"},
      {"A (b) (c)", true, "A (b)", "c"},
      {"NoDevice", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string name, device;
    EXPECT_EQ(DBRegistry::parseRegistryName(c.service, &name, &device), c.parses) << c.service;
    if (!c.parses) continue;
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(device, c.device);
  }
  EXPECT_FALSE(DBPeer::createWithService({"NoDevice", {}, {}}, nullptr));
}

class DBPeerWithEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoint = DBLocalEndpoint::create(dbtest::uniqueName("a"));
    ASSERT_TRUE(endpoint);
  }
  // The override outlives a test body, even one that stops at a failed assertion, so it is cleared
  // here before the next test.
  void TearDown() override { plat::setInterfaceAddressesOverride(std::nullopt); }
  dbtest::HomeFixture home;
  std::unique_ptr<DBLocalEndpoint> endpoint;
};

TEST_F(DBPeerWithEndpoint, AddressesMatchByNameOrByHostAndPort) {
  plat::setInterfaceAddressesOverride(std::vector<plat::SocketAddress>{});
  const auto network = DBPeer::createWithService(dbtest::service("far", "127.0.0.1", 4000), endpoint.get());
  plat::setInterfaceAddressesOverride(std::nullopt);
  const auto local = DBPeer::createWithService(dbtest::service("near", "127.0.0.1", 4001), endpoint.get());
  ASSERT_TRUE(network && local);
  ASSERT_EQ(network->type(), DBPeer::TypeNetwork);
  ASSERT_EQ(local->type(), DBPeer::TypeLocal);
  EXPECT_EQ(network->maxPacketSize(), 1492);
  EXPECT_EQ(local->maxPacketSize(), 16255);

  const auto at = [](const char* host, uint16_t port) -> DBPeerAddress {
    return *plat::SocketAddress::fromNumericHost(host, port);
  };
  struct Case {
    const char* what;
    const std::shared_ptr<DBPeer>& peer;
    DBPeerAddress address;
    // The kind of address must suit the peer: names for local peers, socket addresses for network
    // ones. Within the right kind, being at the host ignores the port, and any name counts as
    // being at a local peer's host.
    bool matches, atHost;
  };
  const Case cases[] = {
      {"own name", local, std::string("near"), true, true},
      {"other name", local, std::string("elsewhere"), false, true},
      {"name to network peer", network, std::string("far"), false, false},
      {"same host and port", network, at("127.0.0.1", 4000), true, true},
      {"same host, other port", network, at("127.0.0.1", 4999), false, true},
      {"other host", network, at("127.0.0.2", 4000), false, false},
      {"other family", network, at("::1", 4000), false, false},
      {"address to local peer", local, at("127.0.0.1", 4001), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.peer->matchesAddress(c.address), c.matches) << c.what;
    EXPECT_EQ(c.peer->isAtHostWithAddress(c.address), c.atHost) << c.what;
  }

  EXPECT_EQ(DBPeer::stringFromPeerAddress(*plat::SocketAddress::fromNumericHost("127.0.0.1", 4000)), "127.0.0.1:4000");
  const std::string description = network->description();
  EXPECT_TRUE(description.starts_with("<Peer far 127.0.0.1:4000 (test device) 0x")) << description;
  EXPECT_TRUE(local->description().starts_with("<Peer near (local) 0x")) << local->description();
}

// A datagram to port 0 is refused by the system at once.
TEST_F(DBPeerWithEndpoint, AFailingNetworkSendLogsOncePerRunOfFailures) {
  plat::setInterfaceAddressesOverride(std::vector<plat::SocketAddress>{});
  dbtest::LogCapture log;
  const auto peer = DBPeer::createWithService(dbtest::service("far", "127.0.0.1", 0), endpoint.get());
  ASSERT_TRUE(peer);
  const Bytes message = dbtest::pattern(100, 1);
  for (int i = 0; i < 3; ++i) DBPeerSendMessage(peer.get(), message.data(), message.size());
  EXPECT_EQ(log.countContaining("Couldn't send message to <Peer far 127.0.0.1:0 (test device)"), 1u);

  // A send to the endpoint's own port succeeds and ends the run of failures, so the next three
  // failures log one more line, two in total.
  ASSERT_TRUE(peer->setNetService(dbtest::service("far", "127.0.0.1", static_cast<uint16_t>(endpoint->socketPort()))));
  DBPeerSendMessage(peer.get(), message.data(), message.size());
  ASSERT_TRUE(peer->setNetService(dbtest::service("far", "127.0.0.1", 0)));
  for (int i = 0; i < 3; ++i) DBPeerSendMessage(peer.get(), message.data(), message.size());
  EXPECT_EQ(log.countContaining("Couldn't send message to"), 2u);
}

TEST_F(DBPeerWithEndpoint, ANetworkServiceWithoutAMatchingSocketMakesNoPeer) {
  plat::setInterfaceAddressesOverride(std::vector<plat::SocketAddress>{});
  dbtest::LogCapture log;
  DBResolvedService record = dbtest::service("far", "127.0.0.1", 4000);
  // Without an address there is nothing to choose one of the endpoint's sockets by.
  record.addresses.clear();
  EXPECT_FALSE(DBPeer::createWithService(record, endpoint.get()));
  EXPECT_EQ(log.countContaining("No available socket"), 1u);
}

// An app that never reads its port: what is sent to it from the main
// thread goes into its queue and the call returns, while a transmission
// thread waits on the same peer's send lock for the full receiver; what
// the queue cannot hold is dropped and counted.
TEST_F(DBPeerWithEndpoint, MessagesToAnAppThatNeverReadsAreQueuedNotWaitedFor) {
  const std::string name = dbtest::uniqueName("deaf");
  // Held but never read until the test ends, so the port exists and fills up.
  const auto deafPort = plat::MessagePort::createLocal(name);
  ASSERT_TRUE(deafPort);
  const auto peer = DBPeer::createWithService(dbtest::service(name, "127.0.0.1", 4002), endpoint.get());
  ASSERT_TRUE(peer);
  ASSERT_EQ(peer->type(), DBPeer::TypeLocal);
  peer->setPresent(true);
  const auto app = LBPeer::peerWithDBPeer(peer);
  const Bytes message = dbtest::pattern(8000, 3);
  std::atomic<bool> stop{false};
  std::thread transmission([&] {
    while (!stop) DBPeerSendMessage(peer.get(), message.data(), message.size());
  });
  // The counts are not this peer's alone, so only the increase is judged.
  const uint64_t overflowedBefore = DBPeerSendCounts().overflowed;
  constexpr int kMessages = 1000;
  auto queued = std::async(std::launch::async, [&] {
    for (int i = 0; i < kMessages; ++i) LBPeerSendMessage(app.get(), message.data(), message.size());
  });
  // A bounded wait turns a blocked send into a test failure instead of an immediate hang.
  const bool returned = queued.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // The thread is stopped and joined before the assertion, which may return early: destroying a
  // joinable std::thread ends the program.
  stop = true;
  transmission.join();
  ASSERT_TRUE(returned) << "1000 messages handed over for an app that never reads";
  // Of the 1000 messages, all but the queue's limit must have been dropped, with 50 allowed for
  // those that leave the queue meanwhile.
  EXPECT_GE(DBPeerSendCounts().overflowed - overflowedBefore, uint64_t(kMessages) - DBPeer::kQueuedMessageLimit - 50);
}

}  // namespace
