#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "discovery/ScriptedServiceDiscovery.h"
#include "foundation/ApplicationNotifications.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBRegistry.h"
#include "support/DBTestSupport.h"
#include "sys/HostTime.h"
#include "sys/Network.h"

namespace {

TEST(DBRegistryNames, BuildAndParse) {
  const struct {
    const char* name;
    const char* device;
    int collision;
    const char* expected;
  } cases[] = {
      {"Zelvo", "host", 1, "Zelvo (host)"},
      {"Zelvo", "Ann's phone (2)", 1, "Zelvo (Ann's phone %282%29)"},
      {"Zelvo", "Ann's phone (2)", 2, "Zelvo (Ann's phone %282%29 2)"},
      {"Zelvo", "host", 3, "Zelvo (host 3)"},
      // Cut by whole characters below 64 bytes: "é" is two bytes and is
      // never split.
      {"Zelvo", "éééééééééééééééééééééééééééééééééééééééé", 1, "Zelvo (éééééééééééééééééééééééééé\u2026)"},
  };
  for (const auto& c : cases) {
    const std::string name = DBRegistry::registryName(c.name, c.device, c.collision);
    EXPECT_EQ(name, c.expected);
    EXPECT_LT(name.size(), 64u) << name;
    std::string peer, device;
    ASSERT_TRUE(DBRegistry::parseRegistryName(name, &peer, &device));
    EXPECT_EQ(peer, c.name);
    if (c.collision == 1 && name.find("\u2026") == std::string::npos) {
      EXPECT_EQ(device, c.device);
    }
  }
  for (const char* bad : {"Zelvo", "Zelvo(host)", ""}) EXPECT_FALSE(DBRegistry::parseRegistryName(bad, nullptr, nullptr)) << bad;
}

// A registry over the scripted back end, on the virtual clock.
class DBRegistryScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::Clock::useVirtualTime();
    plat::setInterfaceAddressesOverride(std::vector<plat::SocketAddress>{*plat::SocketAddress::fromNumericHost("127.0.0.1", 0)});
    endpoint = DBLocalEndpoint::create(dbtest::uniqueName("registry"));
    ASSERT_TRUE(endpoint);
    discovery = std::make_shared<plat::ScriptedServiceDiscovery>();
    appeared = center().addObserverForName(DBRegistryPeerDidAppearNotification, nullptr,
                                           [this](const plat::Notification& n) { events.push_back("+" + name(n)); });
    disappeared = center().addObserverForName(DBRegistryPeerDidDisappearNotification, nullptr,
                                              [this](const plat::Notification& n) { events.push_back("-" + name(n)); });
  }
  void TearDown() override {
    center().removeObserver(appeared);
    center().removeObserver(disappeared);
    registry.reset();
    endpoint.reset();
    run(0);
    plat::setInterfaceAddressesOverride(std::nullopt);
    plat::Clock::useRealTime();
  }
  static plat::NotificationCenter& center() { return plat::NotificationCenter::defaultCenter(); }
  static std::string name(const plat::Notification& n) {
    return n.userInfo.dictionaryValue().at("peerName").stringValue();
  }
  void start() {
    registry = std::make_unique<DBRegistry>("linkbus", endpoint.get(), discovery);
    endpoint->setRegistry(std::shared_ptr<DBRegistry>(registry.get(), [](DBRegistry*) {}));
    run(0);
  }
  static void run(double seconds) { plat::RunLoop::main().runFor(seconds); }
  // Another app: on this machine (127.0.0.1) or elsewhere.
  void offer(const std::string& app, const char* host, uint16_t port, DBMetadata metadata = {}) {
    const std::string service = app + " (other)";
    discovery->records[service] = {service, port, {*plat::SocketAddress::fromNumericHost(host, port)},
                                   DBTXTRecordFromMetadata(metadata).value()};
    discovery->found(service);
    run(0);
  }
  static DBMetadata entry(const std::string& key, const std::string& value) {
    return {{key, std::vector<uint8_t>(value.begin(), value.end())}};
  }
  std::optional<DBMetadata> lastPublished() const {
    return DBMetadataFromTXTRecord(discovery->publications.back().txtRecord);
  }
  static std::string text(const DBMetadata& m, const std::string& key) {
    const auto& v = m.at(key);
    return std::string(v.begin(), v.end());
  }

  dbtest::HomeFixture home;
  std::unique_ptr<DBLocalEndpoint> endpoint;
  std::shared_ptr<plat::ScriptedServiceDiscovery> discovery;
  std::unique_ptr<DBRegistry> registry;
  std::vector<std::string> events;
  plat::NotificationCenter::Token appeared, disappeared;
};

TEST_F(DBRegistryScripted, PublishesItsEndpointWithIdentifierAndSequence) {
  endpoint->metadata().set(entry("name", "Zelvo"));
  start();
  ASSERT_EQ(discovery->publications.size(), 1u);
  EXPECT_EQ(discovery->publications[0].port, endpoint->socketPort());
  const auto txt = lastPublished();
  ASSERT_TRUE(txt);
  EXPECT_EQ(text(*txt, "deviceID"), endpoint->uniqueID());
  EXPECT_EQ(text(*txt, "sequence"), "0");
  EXPECT_EQ(text(*txt, "name"), "Zelvo");
}

TEST_F(DBRegistryScripted, MetadataChangesWithinATenthOfASecondGiveOneRecord) {
  start();
  endpoint->metadata().set(entry("a", "1"));
  run(0.05);
  endpoint->metadata().set(entry("a", "2"));
  run(0.05);
  EXPECT_EQ(discovery->publications[0].txtUpdates, 0);
  run(0.06);
  EXPECT_EQ(discovery->publications[0].txtUpdates, 1);
  const auto txt = DBMetadataFromTXTRecord(discovery->publications[0].txtRecord);
  EXPECT_EQ(text(*txt, "a"), "2");
  EXPECT_EQ(text(*txt, "sequence"), "1");
  endpoint->metadata().set(entry("a", "2"));  // equal: nothing
  run(0.5);
  EXPECT_EQ(discovery->publications[0].txtUpdates, 1);
}

TEST_F(DBRegistryScripted, AnOversizedEntryIsLoggedAndNoRecordGoesOut) {
  start();
  dbtest::LogCapture log;
  endpoint->metadata().set(entry("big", std::string(300, 'x')));
  run(0.2);
  EXPECT_EQ(discovery->publications[0].txtUpdates, 0);
  EXPECT_EQ(log.countContaining("Warning: Unable to update TXT record data"), 1u);
}

TEST_F(DBRegistryScripted, APortChangeRepublishesWithIdentifierAndANewerSequence) {
  start();
  const int32_t port = endpoint->socketPort();
  endpoint->socketPortProperty().set(port + 1);
  run(0);
  ASSERT_EQ(discovery->publications.size(), 2u);
  EXPECT_FALSE(discovery->publications[0].live);
  EXPECT_EQ(discovery->publications[1].port, port + 1);
  const auto txt = lastPublished();
  ASSERT_TRUE(txt);
  EXPECT_EQ(text(*txt, "deviceID"), endpoint->uniqueID());
  EXPECT_EQ(text(*txt, "sequence"), "1");
}

TEST_F(DBRegistryScripted, PublishingRetriesCollisionsWithSuffixesAndGivesUpOnErrorsUntilActive) {
  discovery->publishResults = {plat::kServiceDiscoveryNameCollision, plat::kServiceDiscoveryNameCollision, -1, -1,
                               -1, -1};
  start();
  run(0);
  ASSERT_EQ(discovery->publications.size(), 6u);
  EXPECT_NE(discovery->publications[1].name.find(" 2)"), std::string::npos);
  EXPECT_NE(discovery->publications[2].name.find(" 3)"), std::string::npos);
  // Four failed attempts in a row, then nothing.
  EXPECT_EQ(registry->publishedName(), "");
  run(1);
  EXPECT_EQ(discovery->publications.size(), 6u);
  // Becoming active starts over, with four attempts again.
  center().post(plat::UIApplicationDidBecomeActiveNotification);
  run(0);
  EXPECT_EQ(discovery->publications.size(), 7u);
  EXPECT_NE(discovery->publications.back().name.find(" 3)"), std::string::npos);
  EXPECT_NE(registry->publishedName(), "");
}

TEST_F(DBRegistryScripted, PeersAppearAndGoAfterAGracePeriod) {
  start();
  offer("Other", "127.0.0.1", 40001);
  ASSERT_EQ(registry->peers().size(), 1u);
  EXPECT_EQ(events, (std::vector<std::string>{"+Other"}));
  EXPECT_EQ(registry->peerMatchingAddress(std::string("Other")), registry->peers()[0]);

  // Removed and found again within 4 s: nothing to say.
  discovery->removed("Other (other)");
  run(3.9);
  discovery->found("Other (other)");
  run(1);
  EXPECT_EQ(events.size(), 1u);
  EXPECT_TRUE(registry->peers()[0]->present());

  discovery->removed("Other (other)");
  run(3.99);
  EXPECT_EQ(events.size(), 1u);
  run(0.02);
  EXPECT_EQ(events, (std::vector<std::string>{"+Other", "-Other"}));
  EXPECT_FALSE(registry->peers()[0]->present());
  discovery->found("Other (other)");
  run(0);
  EXPECT_EQ(events.back(), "+Other");
  EXPECT_EQ(registry->peers().size(), 1u);  // the same peer came back
}

TEST_F(DBRegistryScripted, IgnoresWhatItShouldNotPeerWith) {
  start();
  // Its own service, found by its own browser.
  const std::string own = registry->publishedName();
  discovery->records[own] = {own, uint16_t(endpoint->socketPort()),
                             {*plat::SocketAddress::fromNumericHost("127.0.0.1", uint16_t(endpoint->socketPort()))},
                             {}};
  discovery->found(own);
  run(0);
  // Apps elsewhere are only records handed over by the scripted discovery:
  // the registry files them as peers and nothing is ever sent to these
  // documentation addresses (no test sends to a peer it did not start).
  // An app elsewhere with the shared identifier of old.
  offer("Old", "192.0.2.7", 40002, entry("deviceID", "02:00:00:00:00:00"));
  EXPECT_TRUE(registry->peers().empty());
  // The same identifier on this machine is fine.
  offer("Near", "127.0.0.1", 40003, entry("deviceID", "02:00:00:00:00:00"));
  EXPECT_EQ(registry->peers().size(), 1u);
  // With the network off, apps elsewhere are ignored.
  registry->setEnableNetwork(false);
  offer("Far", "192.0.2.8", 40004);
  EXPECT_EQ(registry->peers().size(), 1u);
  registry->setEnableNetwork(true);
  offer("Far", "192.0.2.8", 40004);
  EXPECT_EQ(registry->peers().size(), 2u);
}

// However many services come and go, the registry keeps at most kMaxPeers
// peers; the ones it knows stay welcome.
TEST_F(DBRegistryScripted, PeersBeyondTheLimitAreNotTakenIn) {
  start();
  dbtest::LogCapture log;
  for (size_t i = 0; i < DBRegistry::kMaxPeers + 5; ++i) offer("App" + std::to_string(i), "127.0.0.1", uint16_t(i + 1));
  EXPECT_EQ(registry->peers().size(), DBRegistry::kMaxPeers);
  EXPECT_EQ(events.size(), DBRegistry::kMaxPeers);
  EXPECT_EQ(log.countContaining("already 128 peers"), 1u);  // then once a second at most
  EXPECT_FALSE(registry->peerMatchingAddress(std::string("App") + std::to_string(DBRegistry::kMaxPeers)));
  // Gone, App0 gives its place to the first app that waited for one; found
  // again, it waits in turn.
  discovery->removed("App0 (other)");
  run(5);
  EXPECT_EQ(events.back(), "+App" + std::to_string(DBRegistry::kMaxPeers));
  EXPECT_EQ(registry->peers().size(), DBRegistry::kMaxPeers);
  EXPECT_FALSE(registry->peerMatchingAddress(std::string("App0")));
  discovery->found("App0 (other)");
  run(0);
  EXPECT_EQ(events.back(), "+App" + std::to_string(DBRegistry::kMaxPeers));
  EXPECT_FALSE(registry->peerMatchingAddress(std::string("App0")));
}

// 200 apps that come and go leave room for a new one: the oldest gone peer
// leaves once its disappearance was announced, unless the removal handler
// keeps it; an app present keeps its place, one that returns after losing
// its place is a new peer, and every notification's index names its peer.
TEST_F(DBRegistryScripted, AppsThatComeAndGoMakeRoomForNewOnes) {
  start();
  std::vector<std::string> misnamed;
  const auto check = center().addObserverForName("", registry.get(), [&](const plat::Notification& n) {
    const auto peers = registry->peers();
    const auto index = size_t(n.userInfo["peerIndex"].integerValue(-1));
    if (index >= peers.size() || peers[index]->name() != name(n)) misnamed.push_back(name(n));
  });
  registry->setPeerRemovalHandler([](const std::shared_ptr<DBPeer>& peer) { return peer->name() != "Kept"; });
  offer("Stay", "127.0.0.1", 40000);
  const auto stay = registry->peers().at(0);
  offer("Kept", "127.0.0.1", 40001);
  discovery->removed("Kept (other)");
  run(4.1);
  std::weak_ptr<DBPeer> first;
  uint16_t port = 41000;
  for (int batch = 0; batch < 4; ++batch) {
    for (int i = 0; i < 50; ++i) offer("Gone" + std::to_string(batch) + "." + std::to_string(i), "127.0.0.1", port++);
    if (batch == 0) first = registry->peerMatchingAddress(std::string("Gone0.0"));
    size_t present = 0;
    for (const auto& peer : registry->peers()) present += peer->present();
    EXPECT_EQ(present, 51u) << "batch " << batch;
    for (int i = 0; i < 50; ++i)
      discovery->removed("Gone" + std::to_string(batch) + "." + std::to_string(i) + " (other)");
    run(4.1);
    EXPECT_EQ(events.back(), "-Gone" + std::to_string(batch) + ".49");
  }
  EXPECT_LE(registry->peers().size(), DBRegistry::kMaxPeers);
  EXPECT_EQ(registry->peers().at(0), stay);
  EXPECT_TRUE(stay->present());
  EXPECT_TRUE(registry->peerMatchingAddress(std::string("Kept")));
  EXPECT_TRUE(first.expired());
  offer("New", "127.0.0.1", 40002);
  EXPECT_EQ(events.back(), "+New");
  EXPECT_TRUE(registry->peerMatchingAddress(std::string("New")));
  offer("Gone0.0", "127.0.0.1", 40003);
  EXPECT_EQ(events.back(), "+Gone0.0");
  EXPECT_EQ(registry->peers().back()->name(), "Gone0.0");  // taken in anew
  EXPECT_TRUE(misnamed.empty()) << misnamed.front();
  center().removeObserver(check);
}

// A new app found while every place is held, the last gone peer still in
// its grace, waits and comes in once that peer has gone; a waiting app
// whose record goes meanwhile does not.
TEST_F(DBRegistryScripted, ANewAppWaitsForAPlace) {
  start();
  for (size_t i = 0; i < DBRegistry::kMaxPeers; ++i) offer("App" + std::to_string(i), "127.0.0.1", uint16_t(i + 1));
  discovery->removed("App5 (other)");
  run(1);
  offer("Late", "127.0.0.1", 40000);
  offer("Later", "127.0.0.1", 40001);
  EXPECT_FALSE(registry->peerMatchingAddress(std::string("Late")));
  discovery->removed("Later (other)");
  run(3.2);
  EXPECT_EQ(events.back(), "+Late");
  EXPECT_EQ(events.end()[-2], "-App5");
  EXPECT_TRUE(registry->peerMatchingAddress(std::string("Late")));
  EXPECT_FALSE(registry->peerMatchingAddress(std::string("App5")));
  EXPECT_FALSE(registry->peerMatchingAddress(std::string("Later")));
  EXPECT_EQ(registry->peers().size(), DBRegistry::kMaxPeers);
}

// An application about to terminate withdraws its service for good.
TEST_F(DBRegistryScripted, TheServiceIsWithdrawnWhenTheApplicationWillTerminate) {
  start();
  ASSERT_EQ(discovery->publications.size(), 1u);
  EXPECT_TRUE(discovery->publications[0].live);
  center().post(plat::UIApplicationWillTerminateNotification);
  run(0);
  EXPECT_FALSE(discovery->publications[0].live);
  EXPECT_EQ(registry->publishedName(), "");
  endpoint->metadata().set(entry("name", "late"));
  center().post(plat::UIApplicationDidBecomeActiveNotification);
  run(1);
  EXPECT_EQ(discovery->publications.size(), 1u);
}

TEST_F(DBRegistryScripted, TXTChangesReachThePeer) {
  start();
  offer("Other", "127.0.0.1", 40001, entry("sequence", "1"));
  const auto peer = registry->peers().at(0);
  DBMetadata next = entry("sequence", "2");
  next["title"] = {'x'};
  discovery->txtChanged("Other (other)", DBTXTRecordFromMetadata(next).value());
  run(0);
  ASSERT_TRUE(peer->metadata().get());
  EXPECT_EQ(text(*peer->metadata().get(), "title"), "x");
}

// A record that changes while its name is still being resolved: the
// resolve may hand over the record as it was, and the change, heard before
// the peer exists, must still reach it once it does.
TEST_F(DBRegistryScripted, ATXTChangeHeardWhileTheNameResolvesReachesThePeer) {
  start();
  const std::string service = "Other (other)";
  const std::vector<uint8_t> first = DBTXTRecordFromMetadata(entry("sequence", "1")).value();
  DBMetadata next = entry("sequence", "2");
  next["title"] = {'x'};
  discovery->records[service] = {service, 40001, {*plat::SocketAddress::fromNumericHost("127.0.0.1", 40001)}, first};
  discovery->found(service);
  discovery->txtChanged(service, DBTXTRecordFromMetadata(next).value());
  discovery->records[service].txtRecord = first;  // what the resolve reads
  run(0);
  ASSERT_EQ(registry->peers().size(), 1u);
  ASSERT_TRUE(registry->peers()[0]->metadata().get());
  EXPECT_EQ(text(*registry->peers()[0]->metadata().get(), "sequence"), "2");
  EXPECT_EQ(events, (std::vector<std::string>{"+Other"}));
}

// A program started again under the name of one that ended: the resolve
// may answer with the ended one's record, which the daemon still holds,
// after the new one's record was heard. The peer is the new program.
TEST_F(DBRegistryScripted, ARecordHeardWhileAPeerFoundAgainResolvesOutlivesTheOldRecord) {
  start();
  const std::string service = "Other (other)";
  DBMetadata ended = entry("deviceID", "ended-program");
  ended["sequence"] = dbtest::bytesOf("7");
  offer("Other", "127.0.0.1", 40001, ended);
  const auto peer = registry->peers().at(0);
  discovery->removed(service);
  run(4.1);
  ASSERT_FALSE(peer->present());

  DBMetadata again = entry("deviceID", "new-program");
  again["sequence"] = dbtest::bytesOf("0");
  discovery->found(service);
  const auto endedRecord = discovery->records[service].txtRecord;
  discovery->txtChanged(service, DBTXTRecordFromMetadata(again).value());
  discovery->records[service].txtRecord = endedRecord;  // what the resolve reads
  run(0);
  EXPECT_TRUE(peer->present());
  EXPECT_EQ(peer->uniqueID(), "new-program");
  EXPECT_EQ(peer->metadataSequenceNumber(), 0u);
  EXPECT_EQ(registry->peers().size(), 1u);
}

}  // namespace
