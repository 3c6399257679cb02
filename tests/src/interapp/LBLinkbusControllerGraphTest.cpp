#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/LimitedLog.h"
#include "foundation/UserDefaults.h"
#include "interapp/LBConnectionGraphUpdate.h"
#include "interapp/LBFilterPort.h"
#include "interapp/LBInputPort.h"
#include "interapp/LBLinkbus.h"
#include "interapp/LBLinkbusController.h"
#include "interapp/LBOutputPort.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPort.h"
#include "interapp/databus/DBMessage.h"
#include "interapp/databus/DBPeer.h"
#include "interapp/databus/DBRegistry.h"
#include "net/PrivateKey.h"
#include "net/ServerTrust.h"
#include "support/LBControllerTestSupport.h"
#include "sys/Sha1.h"
#include "testsupport/RunLoopWait.h"
#include "ui/Alert.h"

namespace {

using lbtest::ControllerHarness;
using lbtest::OtherApp;
using Bytes = std::vector<uint8_t>;
using Update = LBConnectionGraphUpdate;

using lbtest::portRecord;

// An app with an output "Out", an input "In" and a filter "Fx" (its
// attributes given).
DBMetadata appWithPortsAndFilter(uint32_t filterAttributes = 0) {
  DBMetadata metadata = ControllerHarness::appMetadata();
  metadata["outputs[0]"] = portRecord("Out", LBPortTypeOutput, LBPortAttributePlaysLiveAudio);
  metadata["inputs[0]"] = portRecord("In", LBPortTypeInput);
  metadata["filters[0]"] = portRecord("Fx", LBPortTypeFilter, filterAttributes);
  return metadata;
}

uint32_t id(const char* name, int32_t type) { return LBPort::numericIdentifierForName(name, type); }

// The controller with its ports and a key of the test's own; a hub and an
// app to connect to.
class LBControllerGraph : public ::testing::Test {
 protected:
  explicit LBControllerGraph(bool localHosts = true) : h(localHosts) {}
  void SetUp() override {
    LBLinkbusController::resetAllPeeredConnections();
    output = h.controller->addOutputPortNamed("Zelvo Output", "Zelvo Output");
    input = h.controller->addInputPortNamed("Zelvo Input", "Zelvo Input");
    ASSERT_TRUE(key);
    lbtest::trustHubKey(*h.controller, *key);
    tokens.push_back(plat::NotificationCenter::defaultCenter().addObserverForName(
        LBConnectionsChangedNotification, h.controller.get(), [this](const plat::Notification&) { ++posts; }));
  }
  void TearDown() override {
    for (const auto& token : tokens) plat::NotificationCenter::defaultCenter().removeObserver(token);
  }

  // Peer entries: this app, then the given apps by name.
  std::vector<Update::Peer> peers(const std::vector<std::string>& others, bool withSelf = true) const {
    std::vector<Update::Peer> out;
    if (withSelf) out.push_back({std::nullopt, h.controller->localEndpoint().name()});
    for (const auto& name : others) out.push_back({std::nullopt, name});
    return out;
  }
  // A signed update (PKCS #1) of the given tables.
  Bytes signedUpdate(std::vector<Update::Peer> peerTable, std::vector<Update::Connection> connections) {
    Update update;
    update.sequence = ++sequence;
    update.hubIdentifier = {0xab, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    update.peers = std::move(peerTable);
    update.connections = std::move(connections);
    return *LBSignedConnectionGraphUpdateMessage(update, *key);
  }
  // Hands the update to the controller as its endpoint does and waits for
  // the answer; nullopt when the answer is not to it.
  std::optional<uint8_t> answer(OtherApp& from, const Bytes& message) {
    const size_t before = from.received(LBMessageTypeConnectionStateAck).size();
    deliver(from, message);
    // The hub hears other messages too (port connection requests).
    const auto deadline = std::chrono::steady_clock::now() + dbtest::kPatience;
    for (;;) {
      const size_t heard = from.inbox.messages().size();  // before looking, so none slips by
      if (from.received(LBMessageTypeConnectionStateAck).size() > before) break;
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      from.inbox.waitFor(heard + 1, std::chrono::milliseconds(100));
    }
    const Bytes ack = from.received(LBMessageTypeConnectionStateAck).at(before);
    if (ack.size() != 5 || ack[0] != 1 || ack[1] != 8 || ack[2] != LBMessageTypeConnectionStateAck ||
        ack[3] != message[4])
      return std::nullopt;
    return ack[4];
  }
  // As answer, the update sent over the Data Bus: the controller's
  // dispatch names its sender.
  std::optional<uint8_t> answerSent(OtherApp& from, const Bytes& message) {
    const size_t before = from.received(LBMessageTypeConnectionStateAck).size();
    from.send(message);
    if (!testsupport::runMainLoopUntilInRealTime(
            [&] { return from.received(LBMessageTypeConnectionStateAck).size() > before; }))
      return std::nullopt;
    const Bytes ack = from.received(LBMessageTypeConnectionStateAck).at(before);
    if (ack.size() != 5 || ack[3] != message[4]) return std::nullopt;
    return ack[4];
  }
  void deliver(OtherApp& from, const Bytes& message) {
    h.controller->handleMessage(message, *from.peer);
    h.run(0);
  }
  // No answer to `message`: the next answer is to the update after it.
  bool unanswered(OtherApp& from, const Bytes& message) {
    const size_t before = from.received(LBMessageTypeConnectionStateAck).size();
    deliver(from, message);
    if (!answer(from, signedUpdate(peers({}), {}))) return false;
    return from.received(LBMessageTypeConnectionStateAck).size() == before + 1;
  }

  ControllerHarness h;
  std::optional<plat::PrivateKey> key = plat::PrivateKey::generateRSA(768);
  std::shared_ptr<LBOutputPort> output;
  std::shared_ptr<LBInputPort> input;
  std::vector<plat::NotificationCenter::Token> tokens;
  int posts = 0;
  uint8_t sequence = 0;
};

TEST_F(LBControllerGraph, MalformedAndBadlySignedUpdatesAreNotAnswered) {
  OtherApp hub(h, dbtest::uniqueName("hub"), "127.0.0.1", ControllerHarness::appMetadata());
  dbtest::LogCapture log;
  Bytes good = signedUpdate(peers({}), {});
  EXPECT_TRUE(unanswered(hub, Bytes(good.begin(), good.begin() + 26)));
  Bytes pastEnd = good;
  pastEnd[25] += 1;  // the connection table's length (at h + 22): one more than there is
  EXPECT_TRUE(unanswered(hub, pastEnd));
  EXPECT_EQ(log.countContaining("Invalid message from peer"), 0u);
  for (uint8_t fill : {0x00, 0x5a, 0xff}) {
    Bytes forged = good;
    std::fill(forged.begin() + 27, forged.begin() + 27 + 96, fill);
    EXPECT_TRUE(unanswered(hub, forged));
  }
  // Said once a second at most; the rest are counted once it is over.
  EXPECT_EQ(log.countContaining("Invalid message from peer"), 1u);
  h.run(1.1);
  // Said here rather than by the drain timer: that timer is one per process,
  // and one that an earlier test started on the real clock is not due on the
  // virtual one.
  plat::LimitedLog::reportHeldBack();
  EXPECT_EQ(log.countContaining("Invalid message from peer: 2 more not logged"), 1u);
  EXPECT_TRUE(output->destinations().empty());
}

TEST_F(LBControllerGraph, AnAcceptedUpdateConnectsTheOwnPortsOnceAndASecondHubIsTurnedAway) {
  OtherApp hub(h, dbtest::uniqueName("hub"), "127.0.0.1", ControllerHarness::appMetadata());
  OtherApp app(h, dbtest::uniqueName("app"), "127.0.0.1", appWithPortsAndFilter());
  const std::vector<Update::Connection> connections{
      {0, id("Zelvo Output", LBPortTypeOutput), 1, id("In", LBPortTypeInput)},
      {1, id("Out", LBPortTypeOutput), 0, id("Zelvo Input", LBPortTypeInput)}};
  const Bytes update = signedUpdate(peers({app.name}), connections);

  EXPECT_EQ(answer(hub, update), LBConnectionStateAccepted);
  EXPECT_EQ(posts, 1);
  EXPECT_TRUE(h.controller->connected());
  EXPECT_EQ(h.controller->controllerPeer(), hub.peer);
  EXPECT_EQ(output->destinations(), std::vector<std::shared_ptr<LBPort>>{app.peer->inputPorts().at(0)});
  EXPECT_EQ(input->sources(), std::vector<std::shared_ptr<LBPort>>{app.peer->outputPorts().at(0)});
  EXPECT_EQ(h.controller->connectedPeers(), (std::vector<LBPeer*>{&h.controller->selfPeer(), app.peer}));
  EXPECT_EQ(h.controller->connectedPorts(),
            (std::vector<std::shared_ptr<LBPort>>{output, app.peer->inputPorts().at(0), app.peer->outputPorts().at(0),
                                                  input}));
  // A remote output that plays live makes the own input's sources live.
  EXPECT_EQ(input->connectedPortAttributes() & LBPortAttributePlaysLiveAudio, uint32_t(LBPortAttributePlaysLiveAudio));

  // The same again changes nothing and posts nothing.
  EXPECT_EQ(answer(hub, signedUpdate(peers({app.name}), connections)), LBConnectionStateAccepted);
  EXPECT_EQ(posts, 1);

  OtherApp second(h, dbtest::uniqueName("second"), "127.0.0.1", ControllerHarness::appMetadata());
  EXPECT_EQ(answer(second, signedUpdate(peers({}), {})), LBConnectionStateOtherController);
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(output->destinations().size(), 1u);

  // An update without this app disconnects it, and posts.
  EXPECT_EQ(answer(hub, signedUpdate(peers({app.name}, false), {})), LBConnectionStateAccepted);
  EXPECT_EQ(posts, 2);
  EXPECT_FALSE(h.controller->connected());
  EXPECT_EQ(h.controller->controllerPeer(), nullptr);
  EXPECT_TRUE(output->destinations().empty());
  EXPECT_TRUE(input->sources().empty());
  EXPECT_EQ(input->connectedPortAttributes(), 0u);
  EXPECT_TRUE(h.controller->connectedPorts().empty());
  // Once more: a reset always posts.
  EXPECT_EQ(answer(hub, signedUpdate(peers({}, false), {})), LBConnectionStateAccepted);
  EXPECT_EQ(posts, 3);
}

// What cannot be resolved is left out and answered 4; the connections
// before it are applied.
TEST_F(LBControllerGraph, UnresolvedPartsAreAnsweredFourWithTheRestApplied) {
  OtherApp hub(h, dbtest::uniqueName("hub"), "127.0.0.1", ControllerHarness::appMetadata());
  OtherApp app(h, dbtest::uniqueName("app"), "127.0.0.1", appWithPortsAndFilter());
  const Update::Connection first{0, id("Zelvo Output", LBPortTypeOutput), 1, id("In", LBPortTypeInput)};
  const Update::Connection second{1, id("Out", LBPortTypeOutput), 0, id("Zelvo Input", LBPortTypeInput)};
  struct Case {
    const char* what;
    std::vector<std::string> others;
    Update::Connection bad;
    const char* logged;
    bool secondApplied;
  };
  const Case cases[] = {
      {"unknown app", {"nobody here"}, {0, id("Zelvo Output", LBPortTypeOutput), 2, 7}, "not yet recognized: 'nobody here'", true},
      {"unknown source", {}, {1, 99, 0, id("Zelvo Input", LBPortTypeInput)}, "Invalid source port referenced", true},
      {"unknown destination", {}, {0, id("Zelvo Output", LBPortTypeOutput), 0, 99}, "Invalid destination port referenced ((local):99)", true},
      {"index past the table", {}, {2, id("Out", LBPortTypeOutput), 0, id("Zelvo Input", LBPortTypeInput)}, "can't be processed yet", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> others{app.name};
    others.insert(others.end(), c.others.begin(), c.others.end());
    dbtest::LogCapture log;
    EXPECT_EQ(answer(hub, signedUpdate(peers(others), {first, c.bad, second})), LBConnectionStateIncomplete);
    EXPECT_EQ(log.countContaining(c.logged), 1u);
    EXPECT_EQ(output->destinations(), std::vector<std::shared_ptr<LBPort>>{app.peer->inputPorts().at(0)});
    EXPECT_EQ(input->sources().size(), c.secondApplied ? 1u : 0u);
    EXPECT_EQ(h.controller->connectedPeers().size(), 2u);  // the unknown app is left out
  }
}

// Malformed entries end the tables: answered 4, with what came before.
TEST_F(LBControllerGraph, MalformedEntriesAreAnsweredFour) {
  OtherApp hub(h, dbtest::uniqueName("hub"), "127.0.0.1", ControllerHarness::appMetadata());
  const Bytes base = signedUpdate(peers({}), {});
  const std::string self = h.controller->localEndpoint().name();
  Bytes selfEntry{3, 0, uint8_t(self.size())};
  selfEntry.insert(selfEntry.end(), self.begin(), self.end());
  struct Case {
    const char* what;
    Bytes peerTable, connectionTable;
  };
  Bytes shortE = selfEntry;
  shortE.insert(shortE.end(), {2, 0, 0});
  Bytes empty = selfEntry;
  empty.insert(empty.end(), {3, 0, 0});
  Bytes overlong = selfEntry;
  overlong.insert(overlong.end(), {3, 200, 0, 'x'});
  const Case cases[] = {{"e < 3", shortE, {}},
                        {"e + U + N = 0", empty, {}},
                        {"overlong peer", overlong, {}},
                        {"connection of length 0", selfEntry, {0, 0, 0}},
                        {"connection of length 10", selfEntry, Bytes(10, 10)},
                        {"overlong connection", selfEntry, {40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Tables laid out by hand, signed as the hub would.
    Bytes message(base.begin(), base.begin() + 27 + 96);
    message[4] = ++sequence;
    message[23] = uint8_t(c.peerTable.size());
    message[24] = 0;
    message[25] = uint8_t(c.connectionTable.size());
    message[26] = 0;
    message.insert(message.end(), c.peerTable.begin(), c.peerTable.end());
    message.insert(message.end(), c.connectionTable.begin(), c.connectionTable.end());
    const auto hash = plat::sha1(LBReadConnectionGraphUpdate(message)->signedBytes);
    const std::string signature = *key->signSHA1PKCS1(std::string(hash.begin(), hash.end()));
    std::copy(signature.begin(), signature.end(), message.begin() + 27);
    EXPECT_EQ(answer(hub, message), LBConnectionStateIncomplete);
  }
}

TEST_F(LBControllerGraph, OwnOutputIntoOwnInputIsNotLiveAndFilterCyclesEnd) {
  OtherApp hub(h, dbtest::uniqueName("hub"), "127.0.0.1", ControllerHarness::appMetadata());
  OtherApp app(h, dbtest::uniqueName("app"), "127.0.0.1", appWithPortsAndFilter(4));
  output->setAttributes(LBPortAttributePlaysLiveAudio | 2);
  auto filter = h.controller->addFilterPortNamed("Zelvo Filter", "Zelvo Filter",
                                                  [](AudioBufferList*, UInt32, const AudioTimeStamp&) {});
  const uint32_t fx = id("Fx", LBPortTypeFilter), own = id("Zelvo Filter", LBPortTypeFilter);
  const std::vector<Update::Connection> connections{
      {0, id("Zelvo Output", LBPortTypeOutput), 0, id("Zelvo Input", LBPortTypeInput)},
      {0, own, 1, fx},
      {1, fx, 0, own}};
  EXPECT_EQ(answer(hub, signedUpdate(peers({app.name}), connections)), LBConnectionStateAccepted);
  EXPECT_EQ(input->sources(), std::vector<std::shared_ptr<LBPort>>{output});
  EXPECT_EQ(input->connectedPortAttributes(), 2u);
  EXPECT_EQ(output->connectedPortAttributes(), 0u);
  EXPECT_EQ(filter->input().connectedPortAttributes(), 4u);
  EXPECT_EQ(filter->output().connectedPortAttributes(), 4u);
  // The bypass trigger follows the filter's connections.
  EXPECT_TRUE(h.controller->filterBypassTrigger());
}

TEST_F(LBControllerGraph, APendingPortConnectionRequestCompletesWithTheGraph) {
  OtherApp hub(h, dbtest::uniqueName("hub"), "127.0.0.1", ControllerHarness::appMetadata());
  OtherApp app(h, dbtest::uniqueName("app"), "127.0.0.1", appWithPortsAndFilter());
  EXPECT_EQ(answer(hub, signedUpdate(peers({}), {})), LBConnectionStateAccepted);
  std::vector<bool> answers;
  const std::shared_ptr<LBPort> wanted = app.peer->inputPorts().at(0);
  h.controller->connectToPort(wanted, [&answers](bool connected) { answers.push_back(connected); });
  // A graph without the port leaves the request waiting.
  EXPECT_EQ(answer(hub, signedUpdate(peers({app.name}), {})), LBConnectionStateAccepted);
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(answer(hub, signedUpdate(peers({app.name}),
                                     {{0, id("Zelvo Output", LBPortTypeOutput), 1, id("In", LBPortTypeInput)}})),
            LBConnectionStateAccepted);
  EXPECT_EQ(answers, std::vector<bool>{true});

  h.controller->connectToPort(wanted, [&answers](bool connected) { answers.push_back(connected); });
  EXPECT_EQ(answer(hub, signedUpdate(peers({app.name}, false), {})), LBConnectionStateAccepted);
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));
}

// Afterwards: a remote port's new attributes reach the own ports without a
// notification; the hub going away disconnects, with one.
TEST_F(LBControllerGraph, TheGraphFollowsItsPeersAfterwards) {
  OtherApp hub(h, dbtest::uniqueName("hub"), "127.0.0.1", ControllerHarness::appMetadata());
  OtherApp app(h, dbtest::uniqueName("app"), "127.0.0.1", appWithPortsAndFilter());
  EXPECT_EQ(answer(hub, signedUpdate(peers({app.name}),
                                     {{1, id("Out", LBPortTypeOutput), 0, id("Zelvo Input", LBPortTypeInput)}})),
            LBConnectionStateAccepted);
  EXPECT_EQ(input->connectedPortAttributes(), uint32_t(LBPortAttributePlaysLiveAudio));
  EXPECT_EQ(posts, 1);

  DBMetadata changed = appWithPortsAndFilter();
  changed["outputs[0]"] = portRecord("Out", LBPortTypeOutput, 2);
  h.discovery->txtChanged(app.name + " (other)", DBTXTRecordFromMetadata(changed).value());
  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return input->connectedPortAttributes() == 2u; }, 10.0));
  EXPECT_EQ(input->sources().size(), 1u);
  EXPECT_EQ(posts, 1);

  // Whoever hears that the hub went finds the connection gone already.
  std::vector<std::pair<bool, size_t>> seenOnDisappearance;
  tokens.push_back(plat::NotificationCenter::defaultCenter().addObserverForName(
      LBPeerDisappearedNotification, h.controller.get(), [&](const plat::Notification&) {
        seenOnDisappearance.emplace_back(h.controller->connected(), input->sources().size());
      }));
  h.discovery->removed(hub.name + " (other)");
  h.run(4.1);
  EXPECT_EQ(seenOnDisappearance, (std::vector<std::pair<bool, size_t>>{{false, 0}}));
  EXPECT_EQ(posts, 2);
  EXPECT_FALSE(h.controller->connected());
  EXPECT_EQ(h.controller->controllerPeer(), nullptr);
  EXPECT_TRUE(input->sources().empty());
}

// Two hubs on one machine are two peers, whatever their names ("Linkbus"
// and anything after) and though they share a home, and with it their
// identifier: the second one's graph, sent over the Data Bus, is answered 3
// and changes nothing, and its going leaves the first one's connections.
// Only a hub no longer seen is taken for one that came back, by its name.
TEST_F(LBControllerGraph, ASecondHubIsAnotherPeerTurnedAwayAndItsGoingLeavesTheConnections) {
  OtherApp hub(h, "Linkbus-" + dbtest::uniqueName("one"), "127.0.0.1", ControllerHarness::appMetadata());
  OtherApp app(h, dbtest::uniqueName("app"), "127.0.0.1", appWithPortsAndFilter());
  const std::vector<Update::Connection> connections{
      {1, id("Out", LBPortTypeOutput), 0, id("Zelvo Input", LBPortTypeInput)}};
  ASSERT_EQ(answerSent(hub, signedUpdate(peers({app.name}), connections)), LBConnectionStateAccepted);
  ASSERT_EQ(input->sources().size(), 1u);

  OtherApp second(h, "Linkbus-" + dbtest::uniqueName("two"), "127.0.0.1", ControllerHarness::appMetadata());
  ASSERT_EQ(second.endpoint->uniqueID(), hub.endpoint->uniqueID());
  ASSERT_NE(second.peer, nullptr);
  EXPECT_NE(second.peer, hub.peer);
  EXPECT_EQ(hub.peer->name(), hub.name);
  EXPECT_EQ(answerSent(second, signedUpdate(peers({app.name}, false), {})), LBConnectionStateOtherController);
  EXPECT_EQ(answerSent(second, signedUpdate(peers({app.name}), {})), LBConnectionStateOtherController);
  EXPECT_EQ(h.controller->controllerPeer(), hub.peer);
  EXPECT_EQ(input->sources().size(), 1u);

  h.discovery->removed(second.name + " (other)");
  h.run(4.1);
  EXPECT_TRUE(h.controller->connected());
  EXPECT_EQ(h.controller->controllerPeer(), hub.peer);
  EXPECT_EQ(input->sources().size(), 1u);
  EXPECT_EQ(posts, 1);

  // The first one goes, taking its connections; a hub that appears after
  // it is taken for it.
  h.discovery->removed(hub.name + " (other)");
  h.run(4.1);
  EXPECT_FALSE(h.controller->connected());
  EXPECT_TRUE(input->sources().empty());
  LBPeer* const gone = hub.peer;
  OtherApp third(h, "Linkbus-" + dbtest::uniqueName("three"), "127.0.0.1", ControllerHarness::appMetadata());
  EXPECT_EQ(third.peer, gone);
}

// 200 apps that come and go make room for new ones: a gone app leaves the
// controller's peers with its place in the registry, its icon still loading
// or not, unless the connections name it; one that returns is a new peer.
TEST_F(LBControllerGraph, GoneAppsMakeRoomUnlessTheConnectionsNameThem) {
  OtherApp hub(h, dbtest::uniqueName("hub"), "127.0.0.1", ControllerHarness::appMetadata());
  OtherApp app(h, dbtest::uniqueName("app"), "127.0.0.1", appWithPortsAndFilter());
  ASSERT_EQ(answer(hub, signedUpdate(peers({app.name}),
                                     {{0, id("Zelvo Output", LBPortTypeOutput), 1, id("In", LBPortTypeInput)}})),
            LBConnectionStateAccepted);
  const std::shared_ptr<LBPort> appInput = app.peer->inputPorts().at(0);
  h.discovery->removed(app.name + " (other)");
  h.run(4.1);
  std::weak_ptr<LBPeer> first;
  uint16_t port = 41000;
  for (int batch = 0; batch < 4; ++batch) {
    auto name = [batch](int i) { return "Gone" + std::to_string(batch) + "." + std::to_string(i); };
    for (int i = 0; i < 50; ++i) {
      if (batch != 1) ControllerHarness::cacheIcon(name(i));  // batch 1 goes while its icons load
      h.offer(name(i), "127.0.0.1", port++, ControllerHarness::appMetadata());
    }
    for (const auto& peer : h.controller->peers())
      if (batch == 0 && peer->name() == name(0)) first = peer;
    for (int i = 0; i < 50; ++i) h.discovery->removed(name(i) + " (other)");
    h.run(4.1);
  }
  h.run(12);  // the last icon loads end, the peers let go are released
  EXPECT_LE(h.controller->peers().size() + h.controller->initializingPeers().size(), DBRegistry::kMaxPeers);
  EXPECT_LE(h.controller->registry().peers().size(), DBRegistry::kMaxPeers);
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(h.peerNamed(app.name), app.peer);
  EXPECT_EQ(output->destinations(), std::vector<std::shared_ptr<LBPort>>{appInput});
  EXPECT_EQ(h.controller->controllerPeer(), hub.peer);

  ControllerHarness::cacheIcon("New");
  h.offer("New", "127.0.0.1", 40001, ControllerHarness::appMetadata());
  // Announced at once, and told again once its icon is decoded from the file.
  ASSERT_GE(h.events.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(h.events.end() - 2, h.events.end()), (std::vector<std::string>{"+New", "~New"}));
  h.offer("Gone0.0", "127.0.0.1", 40002, ControllerHarness::appMetadata());
  EXPECT_EQ(h.events.back(), "+Gone0.0");
  EXPECT_EQ(h.controller->peers().back()->name(), "Gone0.0");  // a new peer
}

// A message of a gone app still queued when the app gives up its place
// is not carried out: its graph neither makes it the hub nor is answered.
TEST_F(LBControllerGraph, WorkQueuedForAnAppLetGoIsDropped) {
  OtherApp gone(h, dbtest::uniqueName("gone"), "127.0.0.1", ControllerHarness::appMetadata());
  h.discovery->removed(gone.name + " (other)");
  h.run(4.1);
  for (size_t i = 1; i < DBRegistry::kMaxPeers; ++i)
    h.offer("Fill." + std::to_string(i), "127.0.0.1", uint16_t(41000 + i), ControllerHarness::appMetadata());
  ASSERT_EQ(h.controller->registry().peers().size(), DBRegistry::kMaxPeers);
  // The new app is found first; the update is queued behind it.
  h.discovery->records["New (other)"] = {"New (other)", 40001,
                                         {*plat::SocketAddress::fromNumericHost("127.0.0.1", 40001)},
                                         DBTXTRecordFromMetadata(ControllerHarness::appMetadata()).value()};
  h.discovery->found("New (other)");
  h.controller->handleMessage(signedUpdate(peers({}), {}), *gone.peer);
  h.run(2);
  EXPECT_EQ(h.peerNamed(gone.name), nullptr);
  EXPECT_NE(h.peerNamed("New"), nullptr);
  EXPECT_EQ(h.controller->controllerPeer(), nullptr);
  EXPECT_FALSE(h.controller->connected());
  EXPECT_TRUE(gone.received(LBMessageTypeConnectionStateAck).empty());
}

// A hub on another machine: the user is asked once, and the answer holds.
class LBControllerGraphConsent : public LBControllerGraph {
 protected:
  LBControllerGraphConsent() : LBControllerGraph(false) {}
  void SetUp() override {
    LBControllerGraph::SetUp();
    plat::AlertPresenter::install(&presenter);
  }
  void TearDown() override {
    plat::AlertPresenter::install(nullptr);
    LBLinkbusController::resetAllPeeredConnections();
    LBControllerGraph::TearDown();
  }
  plat::AlertPresenter presenter;
};

TEST_F(LBControllerGraphConsent, AcceptIsRememberedDenyHoldsUntilRestartAndResetAsksAgain) {
  OtherApp hub(h, dbtest::uniqueName("hub"), "127.0.0.1", ControllerHarness::appMetadata());
  ASSERT_EQ(hub.peer->type(), DBPeer::TypeNetwork);
  dbtest::LogCapture log;
  EXPECT_EQ(answer(hub, signedUpdate(peers({}), {})), LBConnectionStateAwaitingConsent);
  ASSERT_EQ(presenter.visibleAlerts().size(), 1u);
  const auto alert = presenter.visibleAlerts()[0];
  EXPECT_EQ(alert->title(), "Linkbus connection");
  EXPECT_EQ(alert->message(), "Accept incoming Linkbus connection from " + hub.peer->deviceName() + "?");
  EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"Deny", "Accept"}));
  EXPECT_EQ(log.countContaining("Linkbus connection"), 1u);
  EXPECT_EQ(answer(hub, signedUpdate(peers({}), {})), LBConnectionStateAwaitingConsent);
  EXPECT_EQ(presenter.visibleAlerts().size(), 1u);
  EXPECT_FALSE(h.controller->connected());

  ASSERT_TRUE(presenter.pressButton(1));
  const plat::Value stored =
      plat::UserDefaults::standardUserDefaults().arrayForKey(LBPeeredLinkbusIdentifiersKey);
  ASSERT_TRUE(stored.isArray());
  ASSERT_EQ(stored.arrayValue().size(), 1u);
  EXPECT_EQ(stored.arrayValue()[0].stringValue(), "AB010203-0405-0607-0809-0A0B0C0D0E0F");
  EXPECT_EQ(answer(hub, signedUpdate(peers({}), {})), LBConnectionStateAccepted);
  EXPECT_TRUE(h.controller->connected());

  // Forgotten: asked again; denied: 2 from then on.
  h.controller->resetConnectionGraph();
  LBLinkbusController::resetAllPeeredConnections();
  EXPECT_EQ(answer(hub, signedUpdate(peers({}), {})), LBConnectionStateAwaitingConsent);
  ASSERT_EQ(presenter.visibleAlerts().size(), 1u);
  ASSERT_TRUE(presenter.pressButton(0));
  EXPECT_EQ(answer(hub, signedUpdate(peers({}), {})), LBConnectionStateDenied);
  EXPECT_EQ(answer(hub, signedUpdate(peers({}), {})), LBConnectionStateDenied);
  EXPECT_TRUE(presenter.visibleAlerts().empty());
  EXPECT_EQ(h.controller->rejectedIdentifiers().size(), 1u);
}

}  // namespace
