/*
 * Turns ports and triggers into byte records and back, and checks how a peer builds its lists from
 * a metadata record made of them. A record from outputRecord or from a trigger goes under an
 * indexed key such as "outputs[0]"; the fixture's publish sets the whole map on the Data Bus peer,
 * and the LBPeer over it answers from the new map at once. The registration test runs the other
 * way, from port objects to metadata and then through a second peer. Tests that count log lines
 * create their LogCapture before the call that writes them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graphics/Image.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPeerResources.h"
#include "interapp/LBPort.h"
#include "interapp/LBTrigger.h"
#include "interapp/databus/DBPeer.h"
#include "support/DBTestSupport.h"
#include "sys/HostTime.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The record holds no port type: the reader passes the type to portWithPeer, which is why these
// bytes also serve for the "inputs[…]" keys below. A port that can't be encoded gives an empty
// vector, and the size check keeps the icon patch within bounds.
Bytes outputRecord(const std::string& name, const std::string& title, uint8_t attributes = 0, uint32_t icon = 0) {
  LBPort port(nullptr, name, title, LBPortTypeOutput);
  port.setAttributes(attributes);
  auto record = port.dataRepresentationWithResourceHost(nullptr);
  Bytes bytes = record.value_or(Bytes{});
  if (icon && bytes.size() >= 8) {
    // The icon identifier sits in bytes 4 to 7, low byte first, so 7 becomes 7, 0, 0, 0.
    for (int i = 0; i < 4; ++i) bytes[4 + size_t(i)] = uint8_t(icon >> (8 * i));
  }
  return bytes;
}

TEST(LBPortRecord, BytesAsTheyAreLaidOut) {
  // Header length 9, name length 3, a two-byte title length, four icon bytes and the attributes,
  // then the name and title with no terminators.
  EXPECT_EQ(outputRecord("abc", "", 0x81), (Bytes{9, 3, 0, 0, 0, 0, 0, 0, 0x81, 'a', 'b', 'c'}));
  struct Case {
    const char* what;
    Bytes record;
    bool valid;
    std::optional<std::string> name, title;
  };
  // Lengths are checked against the record's real size: "title past the end" asks for 9 + 3 + 3 =
  // 15 bytes and has 14. The text starts where byte 0 says, so a header of 12 puts the name at
  // offset 12. A name that isn't UTF-8 (0x28 can't follow 0xC3) costs only the name: the port is
  // still made, and its title is read from 9 + 2 = 11.
  const std::vector<Case> cases = {
      {"plain", {9, 3, 2, 0, 7, 0, 0, 0, 1, 'a', 'b', 'c', 'h', 'i'}, true, "abc", "hi"},
      {"longer header skipped", {12, 3, 0, 0, 0, 0, 0, 0, 1, 0xEE, 0xEE, 0xEE, 'a', 'b', 'c'}, true, "abc", ""},
      {"title past the end", {9, 3, 3, 0, 0, 0, 0, 0, 1, 'a', 'b', 'c', 'h', 'i'}, false, {}, {}},
      {"shorter than the header", {9, 0, 0, 0, 0, 0, 0, 0}, false, {}, {}},
      {"name no UTF-8", {9, 2, 1, 0, 0, 0, 0, 0, 1, 0xC3, 0x28, 't'}, true, std::nullopt, "t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto port = LBPort::portWithPeer(nullptr, c.record, LBPortTypeInput);
    ASSERT_EQ(port != nullptr, c.valid);
    if (!port) continue;
    EXPECT_EQ(port->name(), c.name);
    EXPECT_EQ(port->title(), c.title);
    EXPECT_EQ(port->type(), LBPortTypeInput);
    EXPECT_EQ(port->attributes(), 1u);
  }
  EXPECT_EQ(LBPort::portWithPeer(nullptr, Bytes{9, 3, 2, 0, 7, 0, 0, 0, 1, 'a', 'b', 'c', 'h', 'i'}, 0)->iconID(), 7u);
}

// The name length has one byte and the title length two, so 255 and 65535 are the last lengths
// that fit. One more gives no record at all, not a shortened text.
TEST(LBPortRecord, TextsTooLongForTheLengthFieldsGiveNoRecord) {
  EXPECT_TRUE(LBPort(nullptr, std::string(255, 'n'), "", 0).dataRepresentationWithResourceHost(nullptr));
  EXPECT_FALSE(LBPort(nullptr, std::string(256, 'n'), "", 0).dataRepresentationWithResourceHost(nullptr));
  EXPECT_TRUE(LBPort(nullptr, "n", std::string(65535, 't'), 0).dataRepresentationWithResourceHost(nullptr));
  EXPECT_FALSE(LBPort(nullptr, "n", std::string(65536, 't'), 0).dataRepresentationWithResourceHost(nullptr));
}

TEST(LBPortIdentity, IdentifiersEqualityAndHash) {
  // The fixed hash every Zelvo computes, so that apps agree on identifiers.
  EXPECT_EQ(LBStringHash("Zelvo Output"), 1482941392u);
  // The type is added to the name's hash in steps of 2237: an output is two steps up, 1482941392 +
  // 4474 = 1482945866, and a filter one step less.
  EXPECT_EQ(LBPort::numericIdentifierForName("Zelvo Output", LBPortTypeOutput), 1482941392u + 2 * 2237u);
  EXPECT_EQ(LBPort::numericIdentifierForName("Zelvo Output", LBPortTypeOutput) -
                LBPort::numericIdentifierForName("Zelvo Output", LBPortTypeFilter),
            2237u);
  LBPort input(nullptr, "Same", "a", LBPortTypeInput), output(nullptr, "Same", "b", LBPortTypeOutput);
  // samePort holds here although title and type differ, while hashValue tells the two apart. The
  // pair therefore can't serve as equality and hash of one hash table.
  EXPECT_TRUE(input.samePort(output));
  EXPECT_NE(input.hashValue(), output.hashValue());
  EXPECT_NE(input.numericIdentifier(), output.numericIdentifier());
}

TEST(LBPortIdentity, TakingValuesTellsOnlyWhatChangedAndEndsAPlaceholder) {
  auto standin = LBPort::standinPortWithPeer(nullptr, LBPortTypeOutput);
  EXPECT_TRUE(standin->isStandin());
  EXPECT_EQ(standin->name(), "(Stand-in port)");
  // The source bears the placeholder's own name, so "name" is not among the keys told, yet the
  // placeholder state still ends. It can't be judged by the name.
  LBPort source(nullptr, "(Stand-in port)", "New title", LBPortTypeOutput);
  source.setIconID(4);
  std::vector<std::string> keys;
  standin->observers().observe([&](std::string_view key) { keys.emplace_back(key); });
  standin->takeValuesFrom(source);
  EXPECT_FALSE(standin->isStandin());
  // One change of the icon identifier is told under two keys, "iconID" and then "icon".
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "iconID", "icon"}));
}

TEST(LBTriggerRecord, RoundTripWithTitlesAndColours) {
  LBTrigger trigger(nullptr);
  // Four different bytes make the order visible: the record holds them as 4, 3, 2, 1 from offset
  // 2.
  trigger.setNumericIdentifier(0x01020304);
  trigger.setTitle("Go", LBTriggerStateNormal);
  trigger.setTitle("Stop", LBTriggerStateSelected);
  trigger.setColor(plat::Color{1.0, 0.0, 0.2, 1.0}, LBTriggerStateAlternate);
  trigger.setState(LBTriggerStateSelected);
  const auto record = trigger.dataRepresentationWithResourceHost(nullptr);
  ASSERT_TRUE(record);
  // Byte 6 is the kind of trigger and byte 7 its state. Three colours of three bytes start at 20
  // and three two-byte title lengths at 29, both in the order normal, selected, alternate. 0.5 ×
  // 255 = 127.5 is written as 127.
  const Bytes header = {35, 0, 4, 3, 2, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                        127, 127, 127,  // white 0.5
                        51, 51, 51,     // white 0.2
                        255, 0, 51,     // 0.2 × 255 = 51
                        2, 0, 4, 0, 0, 0};
  EXPECT_EQ(Bytes(record->begin(), record->begin() + 35), header);
  EXPECT_EQ(std::string(record->begin() + 35, record->end()), "GoStop");

  const auto remote = LBRemoteTrigger::remoteTriggerWithPeer(nullptr, *record);
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->numericIdentifier(), 0x01020304u);
  EXPECT_EQ(remote->state(), LBTriggerStateSelected);
  // title() stays the normal title even while the state is selected.
  EXPECT_EQ(remote->title(), "Go");
  EXPECT_EQ(remote->selectedTitle(), "Stop");
  // A title length of 0 reads back as no title, unlike a port's, which reads back as an empty
  // string.
  EXPECT_EQ(remote->alternateTitle(), std::nullopt);
  // Colours come back in steps of 1/255, hence 51 / 255.0 and not 0.2. The record has no alpha
  // byte; the colour read has alpha 1.
  EXPECT_EQ(remote->alternateColor(), (plat::Color{1.0, 0.0, 51 / 255.0, 1.0}));

  // An animated trigger keeps its colour apart: its record has none.
  LBAnimatedTrigger animated(nullptr);
  animated.setAnimatedColor(plat::Color::white(1));
  const auto animatedRecord = animated.dataRepresentationWithResourceHost(nullptr);
  ASSERT_TRUE(animatedRecord);
  EXPECT_EQ((*animatedRecord)[6], 1);
  // White would be 255 in these bytes; 128 shows that the animated colour did not reach them.
  EXPECT_EQ(Bytes(animatedRecord->begin() + 20, animatedRecord->begin() + 23), (Bytes{128, 128, 128}));
}

TEST(LBTriggerRecord, RejectedRecords) {
  LBTrigger trigger(nullptr);
  trigger.setTitle("abc", LBTriggerStateNormal);
  const Bytes good = *trigger.dataRepresentationWithResourceHost(nullptr);
  // The unchanged record must be accepted first, or the rejections below would prove nothing about
  // the single byte each one alters.
  ASSERT_TRUE(LBRemoteTrigger::remoteTriggerWithPeer(nullptr, good));
  // The good record has 35 + 3 = 38 bytes. 34 is less than the header, a title length of 4 needs
  // 39, and 2 in byte 6 is a kind that is refused.
  Bytes shortRecord(good.begin(), good.begin() + 34);
  Bytes overlong = good;
  overlong[29] = 4;
  Bytes control = good;
  control[6] = 2;
  for (const Bytes& bad : {shortRecord, overlong, control}) EXPECT_FALSE(LBRemoteTrigger::remoteTriggerWithPeer(nullptr, bad));
  Bytes noTitles = good;
  // Length 0 leaves "abc" as three bytes that no field claims; such a surplus doesn't make the
  // record invalid.
  noTitles[29] = 0;
  EXPECT_EQ(LBRemoteTrigger::remoteTriggerWithPeer(nullptr, noTitles)->title(), std::nullopt);
}

TEST(LBTrigger, SystemTriggersStatesAndIdentifiers) {
  dbtest::LogCapture log;
  EXPECT_FALSE(LBTrigger::triggerWithSystemType(0, nullptr));
  EXPECT_FALSE(LBTrigger::triggerWithSystemType(4, nullptr));
  const auto record = LBTrigger::triggerWithSystemType(LBTriggerTypeRecord, nullptr);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->alternateTitle(), "Recording Primed");
  // A title for the disabled state is dropped with a log line, and the normal title stays as it
  // was.
  record->setTitle("Nothing", LBTriggerStateDisabled);
  EXPECT_EQ(record->title(), "Start Recording");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Warning: No such Linkbus trigger type",
                                                   "Warning: No such Linkbus trigger type",
                                                   "Warning: Setting title for this trigger state not supported"}));

  // Without an assigned identifier a trigger keeps one of its own, which no
  // small assigned one (the bypass trigger's 1) meets.
  const uint32_t own = record->numericIdentifier();
  EXPECT_GT(own, 0xFFFFu);
  // Encoding draws no new identifier: the same trigger gives the same bytes each time, so a
  // receiver can match it by number.
  EXPECT_EQ(record->dataRepresentationWithResourceHost(nullptr), record->dataRepresentationWithResourceHost(nullptr));
  EXPECT_NE(LBTrigger(nullptr).numericIdentifier(), own);
}

// The number depends on the picture and not on the host: caching twice gives the same one, and the
// static resourceNumber finds it without a host. Removal is by picture, lookup by number.
TEST(LBPeerResourceHost, NumbersPicturesByTheirPixels) {
  LBPeerResourceHost host;
  plat::Image red(2, 2);
  const uint32_t a = host.cacheImage(red);
  EXPECT_EQ(host.cacheImage(red), a);
  EXPECT_EQ(LBPeerResourceHost::resourceNumber(red), a);
  EXPECT_GE(a, 2u);
  EXPECT_FALSE(host.cachedImage(a).isNull());
  host.removeCachedImage(red);
  EXPECT_TRUE(host.cachedImage(a).isNull());
}

// A peer over a Data Bus peer whose record the test writes.
class LBPeerMetadata : public testing::Test {
 protected:
  void SetUp() override {
    dbPeer_ = DBPeer::createWithService(dbtest::service("App", "127.0.0.1", 1, {{"version", {'1'}}}), nullptr);
    ASSERT_TRUE(dbPeer_);
    // The peer is made while the record holds only a version, so what the tests publish later
    // reaches it as a change.
    peer_ = LBPeer::peerWithDBPeer(dbPeer_);
  }
  // Replaces the whole record. Keys left out are gone, so a test must repeat "version" to keep it.
  void publish(DBMetadata metadata) { dbPeer_->metadata().set(std::move(metadata)); }

  std::shared_ptr<DBPeer> dbPeer_;
  std::shared_ptr<LBPeer> peer_;
};

TEST_F(LBPeerMetadata, ReadsPortsToTheFirstMissingIndexAndSkipsBadRecords) {
  EXPECT_EQ(peer_->displayName(), "App");
  EXPECT_EQ(peer_->linkbusProtocolVersion(), 1);
  dbtest::LogCapture log;
  // Index 1 is missing from the inputs, so reading ends there and "lost" is never seen. Among the
  // outputs index 1 exists but is malformed: it is skipped with one log line, and reading goes on
  // to "c" at index 2.
  publish({{"version", {'1'}},
           {"displayName", {'Z'}},
           {"inputs[0]", outputRecord("in", "In")},
           {"inputs[2]", outputRecord("lost", "Lost")},
           {"outputs[0]", outputRecord("a", "A")},
           {"outputs[1]", Bytes{9, 3}},
           {"outputs[2]", outputRecord("c", "C")}});
  ASSERT_EQ(peer_->inputPorts().size(), 1u);
  ASSERT_EQ(peer_->outputPorts().size(), 2u);
  EXPECT_EQ(peer_->outputPorts()[0]->name(), "a");
  EXPECT_EQ(peer_->outputPorts()[1]->name(), "c");
  EXPECT_EQ(peer_->outputPorts()[1]->type(), LBPortTypeOutput);
  EXPECT_EQ(peer_->outputPorts()[1]->peer(), peer_.get());
  EXPECT_EQ(peer_->displayName(), "Z");
  EXPECT_EQ(log.countContaining("Invalid data representation for port of peer"), 1u);

  // Without its keys the peer falls back to version 0 and to not allowing multiple instances,
  // rather than keeping earlier values.
  publish({{"outputs[0]", outputRecord("a", "A")}});
  EXPECT_EQ(peer_->linkbusProtocolVersion(), 0);
  EXPECT_FALSE(peer_->allowsMultipleInstancesInConnectionGraph());
}

TEST_F(LBPeerMetadata, PortsKeepTheirObjectsAndPlaceholdersAreFilled) {
  publish({{"outputs[0]", outputRecord("a", "A")}});
  const auto kept = peer_->outputPorts().at(0);
  publish({{"outputs[0]", outputRecord("a", "Renamed")}});
  // The new record has the same name, so the existing object takes the new title. Code that holds
  // a port sees the update and need not look it up again.
  EXPECT_EQ(peer_->outputPorts().at(0), kept);
  EXPECT_EQ(kept->title(), "Renamed");

  std::vector<std::shared_ptr<LBPort>> old = {LBPort::standinPortWithPeer(peer_.get(), LBPortTypeInput),
                                              LBPort::standinPortWithPeer(peer_.get(), LBPortTypeInput)};
  std::vector<std::shared_ptr<LBPort>> fresh = {LBPort::portWithPeer(peer_.get(), outputRecord("x", "X"), 0)};
  // Rewrites the fresh list in place. The first placeholder takes the values of "x" and replaces
  // the new object; the second finds no partner and is carried over, so the list grows from one
  // entry to two.
  LBPeer::replacePortsInArray(fresh, old);
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh[0], old[0]);
  EXPECT_EQ(old[0]->name(), "x");
  EXPECT_FALSE(old[0]->isStandin());
  EXPECT_EQ(fresh[1], old[1]);
  EXPECT_TRUE(old[1]->isStandin());
}

// Any app may publish a record full of ports and triggers (a 60 KB record
// holds some 2000): the first kMaxPortsPerKind of each kind and the first
// kMaxTriggers are read, the rest left out with a line.
TEST_F(LBPeerMetadata, PortsAndTriggersBeyondTheLimitsAreLeftOut) {
  constexpr int kPorts = LBPeer::kMaxPortsPerKind, kTriggers = LBPeer::kMaxTriggers;
  dbtest::LogCapture log;
  DBMetadata metadata{{"version", {'1'}}};
  for (int i = 0; i < 2000; ++i) metadata["inputs[" + std::to_string(i) + "]"] = outputRecord("in" + std::to_string(i), "");
  // Exactly the limit: all are read, and no line about outputs may appear.
  for (int i = 0; i < kPorts; ++i) metadata["outputs[" + std::to_string(i) + "]"] = outputRecord("out" + std::to_string(i), "");
  LBTrigger trigger(nullptr);
  for (int i = 0; i < kTriggers + 8; ++i) {
    // Identifiers run from 1, so the last trigger read, at index kTriggers - 1, has the number
    // kTriggers.
    trigger.setNumericIdentifier(uint32_t(i + 1));
    metadata["triggers[" + std::to_string(i) + "]"] = *trigger.dataRepresentationWithResourceHost(nullptr);
  }
  publish(metadata);
  ASSERT_EQ(peer_->inputPorts().size(), size_t(kPorts));
  // Ports are read by index, not by the text order of the keys, where "inputs[10]" would come
  // before "inputs[2]".
  EXPECT_EQ(peer_->inputPorts().back()->name(), "in" + std::to_string(kPorts - 1));
  EXPECT_EQ(peer_->outputPorts().size(), size_t(kPorts));
  ASSERT_EQ(peer_->triggers().size(), size_t(kTriggers));
  EXPECT_EQ(peer_->triggers().back()->numericIdentifier(), uint32_t(kTriggers));
  // One line covers all the inputs left out, not one line for each.
  EXPECT_EQ(log.countContaining("lists more than " + std::to_string(kPorts) + " inputs"), 1u);
  EXPECT_EQ(log.countContaining("outputs"), 0u);
}

TEST_F(LBPeerMetadata, ATriggerUpdatedByMessageKeepsItsStateForTenSeconds) {
  // The clock is switched by static calls that outlast this test, so the last line must return it
  // to real time.
  plat::Clock::useVirtualTime();
  LBTrigger own(nullptr);
  own.setNumericIdentifier(9);
  // Every record comes from the same trigger with identifier 9; a publish can then update the
  // existing object instead of making another.
  auto recordIn = [&](int32_t state) {
    own.setState(state);
    return *own.dataRepresentationWithResourceHost(nullptr);
  };
  publish({{"triggers[0]", recordIn(0)}});
  const auto trigger = peer_->triggers().at(0);
  // An update message: its record's values, stamped.
  trigger->takeValuesFrom(*LBRemoteTrigger::remoteTriggerWithPeer(peer_.get(), recordIn(1)));
  // takeValuesFrom is followed by an explicit stamp: it is this time that shields the state from
  // published records.
  trigger->setLastStateUpdate(plat::hostTimeSeconds());
  plat::Clock::advanceBy(9.0);
  // Nine seconds after the stamp, the published 3 is ignored and the state stays 1. At eleven
  // seconds the published 0 is taken, which also shows that the ignored record didn't restart the
  // wait.
  publish({{"triggers[0]", recordIn(3)}});
  EXPECT_EQ(peer_->triggers().at(0), trigger);
  EXPECT_EQ(trigger->state(), 1);
  plat::Clock::advanceBy(2.0);
  publish({{"triggers[0]", recordIn(0)}});
  EXPECT_EQ(peer_->triggers().at(0), trigger);
  EXPECT_EQ(trigger->state(), 0);
  plat::Clock::useRealTime();
}

TEST(LBPeerRegistrationMetadata, ARecordTooLongIsLeftOutAndTheRestNumberedOn) {
  LBPort first(nullptr, "first", "", LBPortTypeOutput);
  // 250 characters fit the one-byte name length, so the port does have a record. At 9 + 250 = 259
  // bytes it exceeds the 255 that a TXT entry can hold, key included.
  LBPort tooLong(nullptr, std::string(250, 'x'), "", LBPortTypeOutput);
  LBPort third(nullptr, "third", "", LBPortTypeOutput);
  dbtest::LogCapture log;
  const DBMetadata metadata =
      LBPeer::registrationMetadata("zel.linkbus://", std::nullopt, {}, {}, {&first, &tooLong, &third}, {}, false, nullptr);
  EXPECT_EQ(metadata.at("outputs[0]"), *first.dataRepresentationWithResourceHost(nullptr));
  // The third port moves up to index 1. A gap there would hide it, since a reader stops at the
  // first missing index.
  EXPECT_EQ(metadata.at("outputs[1]"), *third.dataRepresentationWithResourceHost(nullptr));
  EXPECT_FALSE(metadata.count("outputs[2]"));
  EXPECT_FALSE(metadata.count("displayName"));
  // The line quotes the name's start and its length, not all of it.
  EXPECT_EQ(log.countContaining(std::string("Leaving port \"").append(32, 'x').append("\u2026, 250 bytes\" out")), 1u);
  // The whole record makes a TXT record, and a reader gets both ports back.
  const auto txt = DBTXTRecordFromMetadata(metadata);
  ASSERT_TRUE(txt);
  // Here the ports are in the service from the start, so the new peer must read them when it is
  // made, without a later change.
  auto dbPeer = DBPeer::createWithService(dbtest::service("Me", "127.0.0.1", 1, metadata), nullptr);
  auto peer = LBPeer::peerWithDBPeer(dbPeer);
  ASSERT_EQ(peer->outputPorts().size(), 2u);
  EXPECT_EQ(peer->outputPorts()[1]->name(), "third");
  EXPECT_EQ(peer->launchURL(), "zel.linkbus://");
}

}  // namespace

namespace {

// A placeholder peer stands for an app without a Data Bus peer: it answers
// from what it was given and sends nothing.
TEST(LBPeerPlaceholder, AnswersFromItsOwnValuesAndSendsNothing) {
  const auto peer = LBPeer::localStandInPeerWithName("Hub", "hub://");
  EXPECT_EQ(peer->type(), LBPeer::kTypePlaceholder);
  EXPECT_FALSE(peer->present());
  EXPECT_EQ(peer->displayName(), "Hub");
  EXPECT_EQ(peer->launchURL(), "hub://");
  EXPECT_EQ(peer->linkbusProtocolVersion(), 0);
  const uint8_t message[] = {1, 3, 5};
  // Nothing is expected of these two calls but that they return, for a peer with no Data Bus peer
  // behind it and for a null one.
  LBPeerSendMessage(peer.get(), message, sizeof message);
  LBPeerSendMessage(nullptr, message, sizeof message);
}

}  // namespace
