#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "discovery/AvahiServiceDiscovery.h"
#include "discovery/LocalServiceDiscovery.h"
#include "foundation/RunLoop.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBRegistry.h"
#include "support/DBTestSupport.h"
#include "sys/Device.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempDir.h"

namespace {

using dbtest::runUntil;

// The back end of a run: this process's discovery, and the environment
// the programs it starts find theirs through.
class DBDiscoveryExchange : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "local") {
      discovery_ = std::make_shared<plat::LocalServiceDiscovery>(directory_.path());
      backend_.emplace("ZELVO_DISCOVERY", "local");
      return;
    }
    const char* asked = std::getenv("ZELVO_TEST_AVAHI");
    if (!asked || std::strcmp(asked, "1") != 0)
      GTEST_SKIP() << "not asked for with ZELVO_TEST_AVAHI=1: without private network namespaces the "
                      "announcements would leave loopback for the whole network";
    std::string error;
    discovery_ = plat::AvahiServiceDiscovery::connect(&error);
    // Asked for, the daemon must be there (scripts/avahi-sandbox starts one).
    ASSERT_TRUE(discovery_) << "no Avahi daemon answers (" << error << ")";
    backend_.emplace("ZELVO_DISCOVERY", "avahi");
  }

  // Another connection to the same back end, as another program has.
  std::shared_ptr<plat::ServiceDiscovery> anotherDiscovery() {
    if (std::string(GetParam()) == "local") return std::make_shared<plat::LocalServiceDiscovery>(directory_.path());
    return plat::AvahiServiceDiscovery::connect(nullptr);
  }

  testsupport::TempDir directory_;
  testsupport::ScopedEnvironment directoryVariable_{"ZELVO_DISCOVERY_DIR", directory_.path()};
  std::optional<testsupport::ScopedEnvironment> backend_;
  std::shared_ptr<plat::ServiceDiscovery> discovery_;
};

INSTANTIATE_TEST_SUITE_P(Backends, DBDiscoveryExchange, testing::Values("local", "avahi"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A browse tells each service's record, and the record of a service
// withdrawn and published again under its name is the new one.
TEST_P(DBDiscoveryExchange, ABrowseTellsTheRecordOfAServicePublishedAgain) {
  using Event = plat::ServiceDiscovery::BrowseEvent;
  const std::string name = dbtest::uniqueName("again");
  std::optional<std::vector<uint8_t>> record;  // as the browse last told it, while found
  auto browse = discovery_->browse("linkbus", [&](Event event, const std::string& found, const auto& txt) {
    if (found != name) return;
    if (event == Event::Removed) record.reset();
    // Where a find comes without the record, the record follows.
    if ((event == Event::Found && !txt.empty()) || event == Event::TXTChanged) record = txt;
  });
  const auto publisher = anotherDiscovery();
  ASSERT_TRUE(publisher);
  const std::vector<uint8_t> first{7, 'v', '=', 'f', 'i', 'r', 's', 't'},
      second{8, 'v', '=', 's', 'e', 'c', 'o', 'n', 'd'};
  auto publication = publisher->publish("linkbus", name, 40101, first, [](int) {});
  ASSERT_TRUE(runUntil([&] { return record == first; })) << "the first record of " << name;
  publication.reset();
  ASSERT_TRUE(runUntil([&] { return !record; })) << "the withdrawal of " << name;
  publication = publisher->publish("linkbus", name, 40102, second, [](int) {});
  ASSERT_TRUE(runUntil([&] { return record == second; })) << "the second record of " << name;
}

// This process and a second program find each other, watch each other's
// records and notice a crash.
TEST_P(DBDiscoveryExchange, TwoProgramsFindWatchAndLoseEachOther) {
  dbtest::HomeFixture home;
  auto endpoint = DBLocalEndpoint::create(dbtest::uniqueName("finder"));
  ASSERT_TRUE(endpoint);
  auto registry = std::make_shared<DBRegistry>("linkbus", endpoint.get(), discovery_);
  endpoint->setRegistry(registry);
  endpoint->metadata().set(DBMetadata{{"title", {'m', 'e'}}});

  const std::string childName = dbtest::uniqueName("found");
  std::shared_ptr<DBPeer> peer;
  auto present = [&] {
    for (const auto& p : registry->peers())
      if (p->name() == childName && p->present()) peer = p;
    return peer && peer->present();
  };
  std::string childID;
  {
    dbtest::ChildPeer child(childName, false, true);
    ASSERT_TRUE(child.started());
    childID = child.command("id");
    ASSERT_TRUE(runUntil(present));
    EXPECT_EQ(peer->uniqueID(), childID);
    EXPECT_EQ(peer->type(), DBPeer::TypeLocal);
    // It sees this program too, with this program's identifier.
    ASSERT_TRUE(runUntil([&] {
      return child.command("peers").find(endpoint->name() + ":" + endpoint->uniqueID()) != std::string::npos;
    }));

    // A change of its metadata arrives as a new record.
    ASSERT_EQ(child.command("metadata title Hello"), "ok");
    ASSERT_TRUE(runUntil([&] {
      const auto& m = peer->metadata().get();
      return m && m->count("title") && m->at("title") == std::vector<uint8_t>{'H', 'e', 'l', 'l', 'o'};
    }));

    // After a forced port change the record it publishes anew still names
    // it, with a newer sequence.
    const uint32_t sequence = peer->metadataSequenceNumber();
    ASSERT_EQ(child.command("port 40999"), "ok");
    ASSERT_TRUE(runUntil([&] { return peer->metadataSequenceNumber() != sequence; }));
    EXPECT_TRUE(DBSequenceIsNewer(peer->metadataSequenceNumber(), sequence));
    EXPECT_EQ(peer->uniqueID(), childID);

    // Killed: gone once the grace period is over.
    child.kill();
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(runUntil([&] { return !peer->present(); }, std::chrono::seconds(20)));
    EXPECT_GE(std::chrono::steady_clock::now() - killed, std::chrono::milliseconds(3900));
  }

  // Started again: the same peer comes back.
  const auto before = peer;
  dbtest::ChildPeer again(childName, false, true);
  ASSERT_TRUE(again.started());
  // A resolve may answer with the killed program's record still cached by
  // the daemon; the new program's record follows and brings its identifier.
  const std::string againID = again.command("id");
  ASSERT_TRUE(runUntil([&] { return before->present() && before->uniqueID() == againID; }))
      << "the peer present with the new program's identifier " << againID << ", not " << before->uniqueID();
  EXPECT_EQ(registry->peers().size(), 1u);

  endpoint->setRegistry(nullptr);
  registry->setLocalEndpoint(nullptr);
}

// A name another program holds is published with a suffix.
TEST_P(DBDiscoveryExchange, ASecondPublisherOfANameTakesTheSuffixTwo) {
  dbtest::HomeFixture home;
  const std::string name = dbtest::uniqueName("twice");
  dbtest::ChildPeer holder(dbtest::uniqueName("holder"), false, true);
  ASSERT_TRUE(holder.started());
  const std::string taken = DBRegistry::registryName(name, plat::deviceName(), 1);
  ASSERT_EQ(holder.command(std::string("hold ").append(taken)), "held 0");

  auto endpoint = DBLocalEndpoint::create(name);
  ASSERT_TRUE(endpoint);
  auto registry = std::make_shared<DBRegistry>("linkbus", endpoint.get(), discovery_);
  endpoint->setRegistry(registry);
  const std::string second = DBRegistry::registryName(name, plat::deviceName(), 2);
  ASSERT_TRUE(runUntil([&] { return registry->publishedName() == second; }));
  // The other program finds this one under its suffixed name, as itself.
  ASSERT_TRUE(runUntil([&] {
    return holder.command("peers").find(name + ":" + endpoint->uniqueID()) != std::string::npos;
  }));
  endpoint->setRegistry(nullptr);
  registry->setLocalEndpoint(nullptr);
}

}  // namespace
