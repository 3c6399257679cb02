/*
 * Drives the controller from outside: a harness offers, changes and removes discovered apps, moves
 * the clock with run and collects the events and the URLs opened. Tests then compare the
 * controller's peers, its trigger list and its published record with what was offered or added.
 * Where the bytes sent matter, OtherApp puts a real endpoint with an inbox behind the peer, so a
 * test must wait on that inbox before it reads a message. The last tests cover creation: a name
 * already taken gives an alert and no controller, while misuse ends the process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Observable.h"
#include "interapp/LBControllerMessages.h"
#include "interapp/LBEmbeddedImages.h"
#include "interapp/LBFilterPort.h"
#include "interapp/LBInputPort.h"
#include "interapp/LBLinkbusController.h"
#include "interapp/LBOutputPort.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPeerResourceHost.h"
#include "interapp/LBPort.h"
#include "interapp/LBTrigger.h"
#include "interapp/databus/DBMessage.h"
#include "interapp/databus/DBPeer.h"
#include "support/LBControllerTestSupport.h"
#include "interapp/LBPeerResourceManager.h"
#include "interapp/LBResourceMessages.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBTXTRecord.h"
#include "sys/MessagePort.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScopedPaths.h"
#include "testsupport/TempDir.h"
#include "ui/Alert.h"
#include "ui/UIApplication.h"

namespace {

using lbtest::ControllerHarness;
using lbtest::OtherApp;

using lbtest::portRecord;

// An app's record with one output and one input port.
DBMetadata appWithPorts() {
  // Each list has a single entry at index 0, which is why tests fetch the ports with at(0).
  DBMetadata metadata = ControllerHarness::appMetadata();
  metadata["outputs[0]"] = portRecord("Out", LBPortTypeOutput);
  metadata["inputs[0]"] = portRecord("In", LBPortTypeInput);
  return metadata;
}

// For triggers whose listing, bytes or icons are tested; none of these tests depends on the block
// having an effect.
LBTrigger::Block nothing() {
  return [](LBTrigger&, const std::vector<LBPort*>&) {};
}

// GoogleTest builds a new fixture for each test, so the peers and recorded events start afresh
// with the harness.
class LBLinkbusControllerPeers : public ::testing::Test {
 protected:
  ControllerHarness h;
};

TEST_F(LBLinkbusControllerPeers, AnAppWithoutMetadataIsIgnoredWithItsLine) {
  dbtest::LogCapture log;
  // The empty braces are the whole record: the app is found, but without metadata no peer is made
  // of it and no event follows, only the log line.
  h.offer("Bare", "127.0.0.1", 40001, {});
  EXPECT_EQ(h.peerNamed("Bare"), nullptr);
  EXPECT_EQ(log.countContaining("has no metadata - ignoring"), 1u);
  EXPECT_TRUE(h.events.empty());
}

TEST_F(LBLinkbusControllerPeers, TheHubWhoseIconHadToLoadIsKeptButNotAnnounced) {
  // Nobody answers the icon request: the load ends after its time-out.
  h.offer("Linkbus", "127.0.0.1", 40002, ControllerHarness::appMetadata());
  // Found by name although peers() is still empty: until its icon load ends, the peer is held
  // among the initializing ones.
  LBPeer* hub = h.peerNamed("Linkbus");
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(h.controller->initializingPeers().size(), 1u);
  EXPECT_TRUE(h.controller->peers().empty());
  // Twelve seconds outlast the unanswered load. The peer then moves from initializingPeers to
  // peers, but without the appeared bit and without a "+" event; the icon event is the only one
  // recorded.
  h.run(12);
  ASSERT_EQ(h.controller->peers().size(), 1u);
  EXPECT_TRUE(h.controller->initializingPeers().empty());
  EXPECT_FALSE(hub->state() & LBPeer::kStateAppeared);
  EXPECT_EQ(h.events, (std::vector<std::string>{"icon Linkbus"}));
}

TEST_F(LBLinkbusControllerPeers, TheHubWithACachedIconIsAnnounced) {
  ControllerHarness::cacheIcon("Linkbus");
  h.offer("Linkbus", "127.0.0.1", 40002, ControllerHarness::appMetadata());
  ASSERT_EQ(h.controller->peers().size(), 1u);
  EXPECT_TRUE(h.controller->peers()[0]->state() & LBPeer::kStateAppeared);
  // Announced at once; told again when the icon, decoded from its file, shows.
  EXPECT_EQ(h.events, (std::vector<std::string>{"+Linkbus", "~Linkbus"}));
}

TEST_F(LBLinkbusControllerPeers, AnAppLeavingAndReturningKeepsItsPeer) {
  ControllerHarness::cacheIcon("Other");
  h.offer("Other", "127.0.0.1", 40003, appWithPorts());
  ASSERT_EQ(h.controller->peers().size(), 1u);
  // Holding the peer and its port keeps both alive, so the pointer comparisons after the return
  // cannot be met by new objects placed at the old addresses.
  const std::shared_ptr<LBPeer> peer = h.controller->peers()[0];
  const std::shared_ptr<LBPort> output = peer->outputPorts().at(0);

  h.discovery->removed("Other (other)");
  // By 4.1 seconds after the removal the appeared bit is gone, yet the peer object is kept for the
  // return.
  h.run(4.1);
  EXPECT_FALSE(peer->state() & LBPeer::kStateAppeared);
  h.discovery->found("Other (other)");
  h.run(0);
  ASSERT_EQ(h.controller->peers().size(), 1u);
  EXPECT_EQ(h.controller->peers()[0], peer);
  EXPECT_EQ(peer->outputPorts().at(0), output);
  EXPECT_TRUE(peer->state() & LBPeer::kStateAppeared);
  // The return adds a "+" but no second "~": the icon was decoded the first time and the kept peer
  // still has it.
  EXPECT_EQ(h.events, (std::vector<std::string>{"+Other", "~Other", "-Other", "+Other"}));
}

// Loads follow the peer: an app that names 32 new port icons at each of
// ten record changes leaves loads only for what it names now, within the
// bound per peer, and no request for a picture it dropped reaches it after
// the change (the app reads its port here and answers nothing).
TEST_F(LBLinkbusControllerPeers, LoadsFollowThePicturesThePeerNamesNow) {
  int error = 0;
  // The test itself takes the port under the app's name, before the app is offered, so the
  // controller's requests land here and can be read one by one.
  const auto port = plat::MessagePort::createLocal("Renamer", &error);
  ASSERT_TRUE(port) << error;
  ControllerHarness::cacheIcon("Renamer");
  // Pictures never repeat between rounds: round 0 names 1000 to 1031, round 1 names 2000 to 2031,
  // round 10 names 11000 to 11031. An id therefore tells which record it came from.
  const auto record = [](uint32_t round) {
    DBMetadata metadata = ControllerHarness::appMetadata();
    const std::string sequence = std::to_string(round + 1);
    metadata["sequence"] = std::vector<uint8_t>(sequence.begin(), sequence.end());
    for (uint32_t k = 0; k < 32; ++k) {
      const uint32_t icon = 1000 * (round + 1) + k;
      // The icon number goes in least significant byte first: 11000 is 0x2AF8, so the bytes are F8
      // 2A 00 00. A wrong order here would show in the iconID check at the end.
      std::vector<uint8_t> port = {9, 4, 4, 0, uint8_t(icon), uint8_t(icon >> 8), uint8_t(icon >> 16), uint8_t(icon >> 24), 0};
      // Adding 100 and cutting the first digit pads to two digits: k = 0 gives "100" and so
      // "In00", k = 31 gives "131" and so "In31". Every name is thus four bytes long, as the fixed
      // bytes above expect.
      const std::string name = "In" + std::to_string(100 + k).substr(1);
      port.insert(port.end(), name.begin(), name.end());
      port.insert(port.end(), name.begin(), name.end());
      metadata["inputs[" + std::to_string(k) + "]"] = port;
    }
    return metadata;
  };
  // The resource requests that reached the app's port so far.
  const auto requested = [&] {
    // Sends are queued, so they are waited for before the port is emptied. Otherwise a request
    // from before a record change could arrive later and be counted against the new names.
    h.controller->localEndpoint().waitForQueuedSends();
    std::set<uint32_t> ids;
    std::vector<uint8_t> datagram(65536);
    for (;;) {
      const plat::DatagramReceive got = port->receive(datagram.data(), datagram.size());
      if (got.status != plat::DatagramReceive::Status::Received) break;
      // A datagram with nothing after its header holds no request; skipping it also keeps the
      // subtraction below from going under zero.
      if (got.length <= kMessagePortHeaderLength) continue;
      const std::span<const uint8_t> message(datagram.data() + kMessagePortHeaderLength,
                                             got.length - kMessagePortHeaderLength);
      // Other kinds of message give no id and are passed over; the set folds repeated requests for
      // one picture into one.
      if (const auto id = LBReadResourceRequest(message)) ids.insert(*id);
    }
    return ids;
  };
  h.offer("Renamer", "127.0.0.1", 40005, record(0));
  LBPeer* peer = h.peerNamed("Renamer");
  ASSERT_NE(peer, nullptr);
  auto& resources = LBPeerResourceManager::sharedManager();
  std::set<uint32_t> named;
  for (uint32_t round = 1; round <= 10; ++round) {
    (void)requested();
    // The port was emptied just before, so whatever is read after this change was sent after it
    // and must name a picture of the new record.
    h.discovery->txtChanged("Renamer (other)", DBTXTRecordFromMetadata(record(round)).value());
    h.run(0);
    named.clear();
    for (uint32_t k = 0; k < 32; ++k) named.insert(1000 * (round + 1) + k);
    // Checked in two ways: the number of running loads stays within the bound, and none of them is
    // for a picture of an earlier round.
    const auto running = resources.runningLoads(*peer);
    EXPECT_LE(running.size(), LBPeerResourceManager::kLoadsPerPeer) << "round " << round;
    for (const uint32_t id : running) EXPECT_TRUE(named.count(id)) << "round " << round << ": a load of " << id;
    for (const uint32_t id : requested()) EXPECT_TRUE(named.count(id)) << "round " << round << ": asked for " << id;
  }
  ASSERT_EQ(peer->inputPorts().size(), 32u);
  // After round 10 the first port, "In00", carries 1000 * (10 + 1) + 0 = 11000, so the last record
  // is the one in force.
  EXPECT_EQ(peer->inputPorts()[0]->iconID(), 11000u);
  // The waiting loads start as running ones end: all of the named pictures
  // are asked for in turn.
  EXPECT_TRUE(resources.isLoading(11031, *peer));
}

TEST_F(LBLinkbusControllerPeers, LookupTreatsLinkbusNamesAlikeAndIdentifiersWithoutCaseOrAccents) {
  ControllerHarness::cacheIcon("Linkbus Hub");
  DBMetadata metadata = ControllerHarness::appMetadata();
  metadata["deviceID"] = {'a', 'b', 'c', 0xC3, 0xA9};  // "abcé"
  h.offer("Linkbus Hub", "127.0.0.1", 40004, metadata);
  LBPeer* hub = h.peerNamed("Linkbus Hub");
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(hub->uniqueID(), "abc\xC3\xA9");
  // With no identifier given the name alone decides. "Linkbus" and "Linkbus Other" both find the
  // peer called "Linkbus Hub", while "Link" is too short to count as such a name.
  EXPECT_EQ(h.controller->peerWithName("Linkbus", std::nullopt), hub);
  EXPECT_EQ(h.controller->peerWithName("Linkbus Other", std::nullopt), hub);
  EXPECT_EQ(h.controller->peerWithName("Link", std::nullopt), nullptr);
  // "ABCE" matches the stored "abcé" because case and accent are both ignored; "abd" differs in a
  // letter, so even the right name does not help it.
  EXPECT_EQ(h.controller->peerWithName("Linkbus", std::string("ABCE")), hub);
  EXPECT_EQ(h.controller->peerWithName("Linkbus", std::string("abd")), nullptr);
}

// Counts how often the endpoint's record is published, by observing its metadata. Tests compare
// counts before and after a step, so a missing and a superfluous publication both show.
class LBLinkbusControllerTriggers : public ::testing::Test {
 protected:
  size_t republications() const { return republished; }
  void SetUp() override {
    // Observed only after the harness has built the controller, so earlier publications do not
    // count and the first trigger added brings the count to 1.
    token = h.controller->localEndpoint().metadata().observe(
        [this](const std::optional<DBMetadata>&, const std::optional<DBMetadata>&) { ++republished; });
  }
  // The observer captures the fixture by pointer, so it has to be taken off before the fixture is
  // destroyed.
  void TearDown() override { h.controller->localEndpoint().metadata().removeObserver(token); }
  ControllerHarness h;
  size_t republished = 0;
  plat::Observable<std::optional<DBMetadata>>::Token token = 0;
};

TEST_F(LBLinkbusControllerTriggers, AddingTwiceRepublishesOnceAndTheListIsRankedStably) {
  auto a = LBTrigger::triggerWithTitle("A", {}, nothing());
  auto record = LBTrigger::triggerWithSystemType(LBTriggerTypeRecord, nothing());
  auto play = LBTrigger::triggerWithSystemType(LBTriggerTypePlay, nothing());
  auto b = LBTrigger::triggerWithTitle("B", {}, nothing());
  auto rewind = LBTrigger::triggerWithSystemType(LBTriggerTypeRewind, nothing());
  h.controller->addTrigger(a);
  EXPECT_EQ(republications(), 1u);
  h.controller->addTrigger(a);
  EXPECT_EQ(republications(), 1u);
  for (const auto& trigger : {record, play, b, rewind}) h.controller->addTrigger(trigger);
  // Added as A, record, play, B, rewind. The system triggers move to the front in their own rank,
  // rewind, play, record, whatever order they came in; the titled ones follow and keep the order
  // of adding, A before B.
  EXPECT_EQ(h.controller->triggers(), (std::vector<std::shared_ptr<LBTrigger>>{rewind, play, record, a, b}));
  // The record lists them in that order.
  const DBMetadata published = h.controller->localEndpoint().metadata().get().value();
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(published.at("triggers[" + std::to_string(i) + "]"),
              h.controller->triggers()[i]->dataRepresentationWithResourceHost(&h.controller->resourceHost()).value());
  }
  // A change of a trigger republishes; removing one not listed does nothing.
  const size_t before = republications();
  b->setTitle("B2", LBTriggerStateNormal);
  EXPECT_EQ(republications(), before + 1);
  h.controller->removeTrigger(LBTrigger::triggerWithTitle("C", {}, nothing()));
  EXPECT_EQ(republications(), before + 1);
  h.controller->removeTrigger(b);
  EXPECT_EQ(h.controller->triggers().size(), 4u);
  // The count stays at before + 2: one for the title "B2" and one for the removal. The title "B3"
  // adds none, since a removed trigger is no longer followed.
  b->setTitle("B3", LBTriggerStateNormal);
  EXPECT_EQ(republications(), before + 2);
}

TEST_F(LBLinkbusControllerTriggers, TheBypassTriggerFollowsConnectedFiltersAndGoesWithTheLastFilter) {
  OtherApp other(h, dbtest::uniqueName("other"), "127.0.0.1", appWithPorts());
  ASSERT_NE(other.peer, nullptr);
  auto process = [](AudioBufferList*, UInt32, const AudioTimeStamp&) {};
  auto first = h.controller->addFilterPortNamed("F1", "F1", process);
  auto second = h.controller->addFilterPortNamed("F2", "F2", process);
  // The tests set sources and destinations on the ports themselves, so the controller is told by
  // this call to look at them again. Two filters without connections list no bypass trigger.
  h.controller->connectionsChanged();
  EXPECT_TRUE(h.controller->triggers().empty());

  first->setSources({other.peer->outputPorts().at(0)});
  h.controller->connectionsChanged();
  EXPECT_TRUE(h.controller->triggers().empty());  // a source but no destination
  first->setDestinations({other.peer->inputPorts().at(0)});
  h.controller->connectionsChanged();
  ASSERT_EQ(h.controller->triggers().size(), 1u);
  // Kept in a shared pointer so that the later comparison proves the same object came back, not a
  // new one at its address.
  const auto bypass = h.controller->triggers()[0];
  EXPECT_EQ(bypass, h.controller->filterBypassTrigger());
  EXPECT_EQ(bypass->numericIdentifier(), LBLinkbusController::kBypassTriggerIdentifier);
  EXPECT_EQ(bypass->title(), "Bypass");

  // Unlisted while nothing is filtered, and the same trigger comes back.
  first->setDestinations({});
  h.controller->connectionsChanged();
  EXPECT_TRUE(h.controller->triggers().empty());
  first->setDestinations({other.peer->inputPorts().at(0)});
  h.controller->connectionsChanged();
  ASSERT_EQ(h.controller->triggers().size(), 1u);
  EXPECT_EQ(h.controller->triggers()[0], bypass);

  // The second filter never had connections, and the first still has both ends, so removing the
  // second leaves the bypass trigger listed.
  h.controller->removeFilterPort(second);
  EXPECT_EQ(h.controller->triggers().size(), 1u);
  first->setSources({});
  first->setDestinations({});
  // No connectionsChanged call comes between clearing the connections and this removal: removing
  // the last filter must itself unlist the trigger, let go of it and take the filter out of the
  // record.
  h.controller->removeFilterPort(first);
  EXPECT_TRUE(h.controller->triggers().empty());
  EXPECT_EQ(h.controller->filterBypassTrigger(), nullptr);
  EXPECT_FALSE(h.controller->localEndpoint().metadata().get()->contains("filters[0]"));
}

TEST_F(LBLinkbusControllerTriggers, AChangedTriggerGoesTwiceToEveryPeerAsAnUpdate) {
  OtherApp other(h, dbtest::uniqueName("other"), "127.0.0.1", ControllerHarness::appMetadata());
  auto trigger = LBTrigger::triggerWithTitle("Go", {}, nothing());
  // Set by hand so that the number can be recognised once the message has been decoded again.
  trigger->setNumericIdentifier(9);
  h.controller->addTrigger(trigger);
  trigger->setState(LBTriggerStateSelected);
  ASSERT_TRUE(other.inbox.waitFor(2));
  const auto updates = other.received(LBMessageTypeTriggerUpdate);
  ASSERT_EQ(updates.size(), 2u);
  // Both copies are byte for byte the same, so a receiver that gets the two ends in the same state
  // as one that gets either.
  EXPECT_EQ(updates[0], updates[1]);
  EXPECT_EQ(updates[0], LBTriggerUpdateMessage(
                            trigger->dataRepresentationWithResourceHost(&h.controller->resourceHost()).value()));
  // The decoder takes only the trigger's own bytes, so the message header is cut off first.
  const auto decoded = LBRemoteTrigger::remoteTriggerWithPeer(
      nullptr, std::span<const uint8_t>(updates[0]).subspan(kDBMessageHeaderLength));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->numericIdentifier(), 9u);
  EXPECT_EQ(decoded->state(), LBTriggerStateSelected);
}

TEST_F(LBLinkbusControllerTriggers, AReplacedIconIsNoLongerServed) {
  const plat::Image play = LBEmbeddedImageNamed("Play.png"), pause = LBEmbeddedImageNamed("Pause.png"),
                    rewind = LBEmbeddedImageNamed("Rewind.png");
  LBPeerResourceHost& host = h.controller->resourceHost();
  // The host is asked by the number derived from the picture itself, so the test needs no record
  // of what was handed out; a null image means the host no longer has it.
  auto served = [&host](const plat::Image& image) {
    return !host.cachedImage(LBPeerResourceHost::resourceNumber(image)).isNull();
  };
  auto port = h.controller->addOutputPortNamed("Out", "Out");
  port->setIcon(play);
  EXPECT_TRUE(served(play));
  port->setIcon(pause);
  EXPECT_FALSE(served(play));
  EXPECT_TRUE(served(pause));

  auto trigger = LBTrigger::triggerWithTitle("Go", rewind, nothing());
  h.controller->addTrigger(trigger);
  EXPECT_TRUE(served(rewind));
  // The port gave up this picture when it changed to pause, so it is served again only because the
  // trigger now uses it, and rewind, which nothing uses any more, goes.
  trigger->setIcon(play, LBTriggerStateNormal);
  EXPECT_FALSE(served(rewind));
  EXPECT_TRUE(served(play));
}

// The hub is a real endpoint here, so that what it is sent can be read.
class LBLinkbusControllerRequests : public ::testing::Test {
 protected:
  ControllerHarness h;
};

TEST_F(LBLinkbusControllerRequests, APortConnectionRequestEndsOnceAndOnlyForTheLastRequest) {
  OtherApp other(h, dbtest::uniqueName("other"), "127.0.0.1", appWithPorts());
  const std::shared_ptr<LBPort> port = other.peer->inputPorts().at(0);
  std::vector<std::string> answers;
  // Labels each answer with its request, so the list shows which callback ran, in what order and
  // how often.
  auto answer = [&answers](const char* which) {
    return [&answers, which](bool connected) { answers.push_back(std::string(which) + (connected ? " YES" : " NO")); };
  };

  // Without a hub: NO before the call returns.
  h.controller->connectToPort(port, answer("alone"));
  EXPECT_EQ(answers, (std::vector<std::string>{"alone NO"}));

  OtherApp hub(h, dbtest::uniqueName("hub"), "127.0.0.1", ControllerHarness::appMetadata());
  // Makes the hub the controller peer directly, without a connection graph, which is all that
  // sending a request needs.
  h.controller->setControllerPeer(hub.peer);
  h.controller->connectToPort(port, answer("first"));
  h.run(1);
  h.controller->connectToPort(port, answer("second"));  // the first is dropped uncalled
  // The wait is two seconds from the latest request. With the first at 0 and the second at 1, this
  // stops at 2.99: the first one's time has passed without an answer and the second's is not yet
  // up. The next 0.02 seconds reach 3.01 and bring its NO.
  h.run(1.99);
  EXPECT_EQ(answers.size(), 1u);
  h.run(0.02);
  EXPECT_EQ(answers, (std::vector<std::string>{"alone NO", "second NO"}));
  // Three more seconds show that a request that has ended is not answered again.
  h.run(3);
  EXPECT_EQ(answers.size(), 2u);

  ASSERT_TRUE(hub.inbox.waitFor(2));
  const auto requests = hub.received(LBMessageTypePortConnectionRequest);
  // Both requests were sent: dropping the first discards its callback, not the message already on
  // its way.
  ASSERT_EQ(requests.size(), 2u);
  const std::string id = other.peer->uniqueID(), name = other.name;
  std::vector<uint8_t> expected{1, 3, 12, 8, uint8_t(id.size()), uint8_t(name.size())};
  const uint32_t number = port->numericIdentifier();
  // The port number is written least significant byte first, so 0x01020304 would go out as 04 03
  // 02 01.
  for (int i = 0; i < 4; ++i) expected.push_back(uint8_t(number >> (8 * i)));
  expected.push_back(LBPortTypeInput);
  expected.insert(expected.end(), id.begin(), id.end());
  expected.insert(expected.end(), name.begin(), name.end());
  EXPECT_EQ(requests[0], expected);

  // A graph that lists the port answers YES.
  h.controller->connectToPort(port, answer("third"));
  // Called directly in place of an arriving graph, and before any time passes, so the answer
  // cannot come from the time limit.
  h.controller->finishPortConnectionRequest(true);
  EXPECT_EQ(answers.back(), "third YES");
}

TEST_F(LBLinkbusControllerRequests, NamesOverALengthByteAreNotSent) {
  OtherApp hub(h, dbtest::uniqueName("hub"), "127.0.0.1", ControllerHarness::appMetadata());
  h.controller->setControllerPeer(hub.peer);
  dbtest::LogCapture log;
  // A length byte holds at most 255, so 256 is the smallest length that does not fit. The port
  // below refers to this peer by plain pointer, so the peer is kept here until the test ends.
  const auto longApp = LBPeer::localStandInPeerWithName(std::string(256, 'x'), "long.app://");
  auto port = std::make_shared<LBPort>(longApp.get(), "In", "In", LBPortTypeInput);
  std::optional<bool> answer;
  h.controller->connectToPort(port, [&answer](bool connected) { answer = connected; });
  // No time is run in between: a request that cannot be written is answered NO before
  // connectToPort returns, as it is without a hub.
  EXPECT_EQ(answer, false);
  EXPECT_EQ(log.countContaining("over 255 bytes"), 1u);
  EXPECT_EQ(LBActivatePeerMessage(std::string(256, 'x')), std::nullopt);
  // The longest name that fits: five bytes before it and 255 of the name make 260.
  EXPECT_EQ(LBActivatePeerMessage(std::string(255, 'x'))->size(), 260u);
  EXPECT_EQ(LBPortConnectionRequestMessage(std::string(256, 'a'), "n", 1, 0), std::nullopt);
  // Nothing reached the hub: a later request is the first thing it hears.
  auto fine = std::make_shared<LBPort>(hub.peer, "In", "In", LBPortTypeInput);
  h.controller->connectToPort(fine, [](bool) {});
  ASSERT_TRUE(hub.inbox.waitFor(1));
  h.run(0.5);
  EXPECT_EQ(hub.received(LBMessageTypePortConnectionRequest).size(), 1u);
  // Byte 5 holds the length of the app's name. It matches the hub's own name, so this is the later
  // request and not a shortened form of the refused one.
  EXPECT_EQ(hub.received(LBMessageTypePortConnectionRequest)[0][5], uint8_t(hub.name.size()));
}

TEST_F(LBLinkbusControllerRequests, ActivatingAnAppHereOpensItsURLWhileActiveAndElseAsksTheOthers) {
  OtherApp target(h, dbtest::uniqueName("target"), "127.0.0.1", ControllerHarness::appMetadata("target.app://"));
  OtherApp witness(h, dbtest::uniqueName("witness"), "127.0.0.1", ControllerHarness::appMetadata());
  ASSERT_EQ(target.peer->type(), DBPeer::TypeLocal);
  plat::UIApplication::sharedApplication().becomeActive();
  h.controller->activatePeer(*target.peer);
  // The URL is opened within the call itself, as no time is run before this check.
  EXPECT_EQ(h.opened, (std::vector<std::string>{"target.app://"}));

  // In the background the other apps here are asked instead.
  plat::UIApplication::sharedApplication().enterBackground();
  h.controller->activatePeer(*target.peer);
  // Still one: in the background the call opens nothing more.
  EXPECT_EQ(h.opened.size(), 1u);
  ASSERT_TRUE(witness.inbox.waitFor(1));
  // The last fixed byte is the length of the name, and the name follows without a terminator.
  std::vector<uint8_t> expected{1, 3, 13, 2, uint8_t(target.name.size())};
  expected.insert(expected.end(), target.name.begin(), target.name.end());
  // The first call sent nothing: this is the only request.
  EXPECT_EQ(witness.received(LBMessageTypeActivatePeer), (std::vector<dbtest::Bytes>{expected}));
  EXPECT_TRUE(target.received(LBMessageTypeActivatePeer).empty());
}

// Other apps ask to bring an app to the front; one process may pose as any
// number of apps, so the bound holds for all requests together.
TEST_F(LBLinkbusControllerRequests, ActivateRequestsOpenOneLaunchURLEveryTwoSecondsAndOnlyForAppsHere) {
  OtherApp a(h, dbtest::uniqueName("a"), "127.0.0.1", ControllerHarness::appMetadata("a.app://"));
  OtherApp b(h, dbtest::uniqueName("b"), "127.0.0.1", ControllerHarness::appMetadata("b.app://"));
  OtherApp far(h, dbtest::uniqueName("far"), "::1", ControllerHarness::appMetadata("far.app://"));
  ASSERT_EQ(far.peer->type(), DBPeer::TypeNetwork);
  plat::UIApplication::sharedApplication().becomeActive();
  dbtest::Collector seen;  // told after the controller
  h.controller->localEndpoint().addDelegate(&seen);
  testsupport::LogCapture dropped("Dropped a request to activate");
  // `from` asks for `named`, and what it asked is carried out.
  const auto ask = [&](OtherApp& from, const OtherApp& named) {
    // Counted before sending, so the wait below is for this very request and not for one seen
    // earlier.
    const size_t before = seen.messages().size();
    from.send(LBActivatePeerMessage(named.name).value());
    ASSERT_TRUE(seen.waitFor(before + 1));
    // The collector hears a message after the controller does, but the controller's work may still
    // be queued; running for no time carries it out without moving the clock.
    h.run(0);
  };
  struct Step {
    double after;  // seconds since the last step
    OtherApp* from;
    OtherApp* named;
    const char* opened;  // what is opened in all by then
  } steps[] = {
      {0, &a, &a, "a.app://"},
      {0, &b, &b, "a.app://"},    // another app, another peer: the same bound
      {1.9, &b, &a, "a.app://"},  // nor does a request that was dropped move it
      {0.2, &b, &b, "a.app://b.app://"},
      // An app on another machine opens nothing and keeps the bound free.
      {5, &a, &far, "a.app://b.app://"},
      {0, &a, &a, "a.app://b.app://a.app://"},
  };
  // On one clock: a opens at 0, b is dropped at 0, a is dropped at 1.9 and b opens at 2.1. Had the
  // drop at 1.9 restarted the two seconds, 2.1 would be too early. At 7.1 the far app opens
  // nothing, and a opens at that same moment, so the failed request used up no turn.
  for (const Step& step : steps) {
    h.run(step.after);
    ask(*step.from, *step.named);
    std::string opened;
    for (const std::string& url : h.opened) opened += url;
    EXPECT_EQ(opened, step.opened);
  }
  EXPECT_FALSE(dropped.lines().empty());
  // The collector is a local and the endpoint outlives it, so it is taken off before it goes.
  h.controller->localEndpoint().removeDelegate(&seen);
}

// Apps elsewhere: nothing is this machine's, so apps at loopback addresses
// are reached over UDP as apps on other devices.
TEST(LBLinkbusControllerElsewhere, ActivatingAnAppElsewhereAsksOnlyTheAppsAtItsHost) {
  ControllerHarness h(false);
  OtherApp target(h, dbtest::uniqueName("target"), "127.0.0.1", ControllerHarness::appMetadata("target.app://"));
  OtherApp sameHost(h, dbtest::uniqueName("near"), "127.0.0.1", ControllerHarness::appMetadata());
  OtherApp otherHost(h, dbtest::uniqueName("far"), "::1", ControllerHarness::appMetadata());
  ASSERT_EQ(target.peer->type(), DBPeer::TypeNetwork);
  plat::UIApplication::sharedApplication().becomeActive();
  h.controller->activatePeer(*target.peer);
  // Being active makes no difference here: a launch URL is opened only for an app on this machine.
  EXPECT_TRUE(h.opened.empty());
  ASSERT_TRUE(sameHost.inbox.waitFor(1));
  std::vector<uint8_t> expected{1, 3, 13, 2, uint8_t(target.name.size())};
  expected.insert(expected.end(), target.name.begin(), target.name.end());
  EXPECT_EQ(sameHost.received(LBMessageTypeActivatePeer), (std::vector<dbtest::Bytes>{expected}));

  // A trigger update to every peer comes after: by then the app on the
  // other host would have had the request.
  auto trigger = LBTrigger::triggerWithTitle("Go", {}, nothing());
  h.controller->addTrigger(trigger);
  trigger->setState(LBTriggerStateSelected);
  // A changed trigger is sent twice to each peer, so two messages are awaited, and both prove to
  // be trigger updates.
  ASSERT_TRUE(otherHost.inbox.waitFor(2));
  EXPECT_TRUE(otherHost.received(LBMessageTypeActivatePeer).empty());
  EXPECT_EQ(otherHost.received(LBMessageTypeTriggerUpdate).size(), 2u);
}

// Creation.

TEST(LBLinkbusControllerCreation, AnEndpointThatCannotBeMadeGivesTheAlertAndNoController) {
  dbtest::HomeFixture home;
  const std::string name = dbtest::uniqueName("taken");
  // Holds the name for the rest of the test; if it were released, the controller below could take
  // the name and would be created.
  auto holder = DBLocalEndpoint::create(name);
  ASSERT_TRUE(holder);
  dbtest::LogCapture log;
  EXPECT_EQ(LBLinkbusController::create("zel.linkbus://", {}, name), nullptr);
  auto& presenter = plat::AlertPresenter::current();
  ASSERT_FALSE(presenter.visibleAlerts().empty());
  const auto alert = presenter.visibleAlerts().back();
  EXPECT_EQ(alert->title(), "Linkbus initialization problem");
  EXPECT_EQ(alert->message(), "There was a problem setting up Linkbus communication. Linkbus will be disabled.");
  EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"OK"}));
  // The alert is also logged as one line, with title, message and the buttons in brackets.
  EXPECT_EQ(log.countContaining("alert: Linkbus initialization problem - There was a problem setting up Linkbus "
                                "communication. Linkbus will be disabled. [OK]"),
            1u);
  alert->clickButton(0);
  EXPECT_TRUE(presenter.visibleAlerts().empty());
}

TEST(LBLinkbusControllerDeathTest, MisuseStopsTheProgramWithItsReason) {
  // In this style GoogleTest runs the test binary afresh for each death check instead of only
  // forking, which matters because threads may be running by then.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  dbtest::HomeFixture home;
  {
    testsupport::TempDir bundle;
    // The temporary directory is an empty bundle with no Info.plist, hence no bundle name. The
    // inner block ends the replacement, so the checks after it do not stop for this reason.
    testsupport::ScopedMainBundle scoped(bundle.path());
    EXPECT_DEATH(LBLinkbusController::create("zel.linkbus://", {}, dbtest::uniqueName("nameless")),
                 "Your app's Info.plist must have a CFBundleName value. Please add this to your Info.plist.");
  }
  // The thread is started inside the checked statement, so it exists in the child process only,
  // and the join keeps that process there until the call has stopped it.
  EXPECT_DEATH(
      {
        std::thread other([] { LBLinkbusController::create("zel.linkbus://", {}, dbtest::uniqueName("off")); });
        other.join();
      },
      "You must initialise Linkbus on the main thread only");
  ControllerHarness h;
  // The second argument is filled in, so the empty name alone is what stops the program; outputs
  // and inputs give the same reason.
  EXPECT_DEATH(h.controller->addOutputPortNamed("", "Untitled"), "You must provide a port name");
  EXPECT_DEATH(h.controller->addInputPortNamed("", "Untitled"), "You must provide a port name");
}

}  // namespace
