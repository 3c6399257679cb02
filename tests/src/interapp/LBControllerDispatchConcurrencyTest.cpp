// Messages from another app reach the controller on the endpoint's
// listener thread and are carried out on the main run loop.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "interapp/LBControllerMessages.h"
#include "interapp/LBFilterPort.h"
#include "interapp/LBLinkbusController.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPort.h"
#include "interapp/LBTrigger.h"
#include "support/LBControllerTestSupport.h"
#include "ui/UIApplication.h"

namespace {

using dbtest::Bytes;
using lbtest::ControllerHarness;

constexpr uint32_t kOwnTrigger = 5;
constexpr uint32_t kTheirTrigger = 42;

std::vector<uint8_t> triggerRecord(uint32_t identifier, int32_t state) {
  LBTrigger trigger([](LBTrigger&, const std::vector<LBPort*>&) {});
  trigger.setNumericIdentifier(identifier);
  trigger.setTitle("Theirs", LBTriggerStateNormal);
  trigger.setState(state);
  return trigger.dataRepresentationWithResourceHost(nullptr).value();
}

DBMetadata senderMetadata() {
  DBMetadata metadata = ControllerHarness::appMetadata("sender.app://");
  LBPort output(nullptr, "Out", "Out", LBPortTypeOutput), input(nullptr, "In", "In", LBPortTypeInput);
  metadata["outputs[0]"] = output.dataRepresentationWithResourceHost(nullptr).value();
  metadata["inputs[0]"] = input.dataRepresentationWithResourceHost(nullptr).value();
  metadata["triggers[0]"] = triggerRecord(kTheirTrigger, LBTriggerStateNormal);
  return metadata;
}

// The controller with an own trigger and two filter ports, one of them
// filtering the sender's audio (so the bypass trigger is listed), and the
// sender, an app on this machine.
class LBControllerDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(sender.peer, nullptr);
    ASSERT_TRUE(sender.peer->state() & LBPeer::kStateAppeared);
    auto process = [](AudioBufferList*, UInt32, const AudioTimeStamp&) {};
    filter = h.controller->addFilterPortNamed("F1", "F1", process);
    idle = h.controller->addFilterPortNamed("F2", "F2", process);
    filter->setSources({sender.peer->outputPorts().at(0)});
    filter->setDestinations({sender.peer->inputPorts().at(0)});
    h.controller->connectionsChanged();
    ASSERT_TRUE(h.controller->filterBypassTrigger());
    own = LBTrigger::triggerWithTitle("Own", {}, [this](LBTrigger&, const std::vector<LBPort*>& ports) {
      presses.push_back(ports);
    });
    own->setNumericIdentifier(kOwnTrigger);
    h.controller->addTrigger(own);
    // Told after the controller, so once it has a message the controller
    // has handed it on.
    h.controller->localEndpoint().addDelegate(&seen);
    plat::UIApplication::sharedApplication().becomeActive();
  }
  void TearDown() override {
    h.controller->localEndpoint().removeDelegate(&seen);
    filter->setSources({});
    filter->setDestinations({});
  }
  // Sends one message from the sender and runs what it asked for.
  void deliver(const Bytes& message) {
    const size_t before = seen.messages().size();
    sender.send(message);
    ASSERT_TRUE(seen.waitFor(before + 1));
    h.run(0);
  }

  ControllerHarness h;
  lbtest::OtherApp sender{h, dbtest::uniqueName("sender"), "127.0.0.1", senderMetadata()};
  dbtest::Collector seen;
  std::shared_ptr<LBFilterPort> filter, idle;
  std::shared_ptr<LBTrigger> own;
  std::vector<std::vector<LBPort*>> presses;
};

TEST_F(LBControllerDispatch, MalformedAndForeignMessagesAreDroppedQuietlyOrWithTheSendersName) {
  struct Case {
    const char* what;
    Bytes message;
    const char* line;  // the line naming the sender, or none
  };
  const Case cases[] = {
      {"two bytes", {1, 3}, nullptr},
      {"body offset past the end", {1, 9, 5, 5, kOwnTrigger, 0, 0, 0}, nullptr},
      {"type 0", {1, 3, 0, 5, kOwnTrigger, 0, 0, 0}, nullptr},
      {"type 1", {1, 3, 1, 5, kOwnTrigger, 0, 0, 0}, nullptr},
      {"type 14", {1, 3, 14, 5, kOwnTrigger, 0, 0, 0}, nullptr},
      {"type 255", {1, 3, 255, 5, kOwnTrigger, 0, 0, 0}, nullptr},
      {"short resource request", {1, 3, 2, 5, 1, 0, 0}, "Invalid resource request message from"},
      {"resource body length past the end", {1, 3, 2, 9, 1, 0, 0, 0}, "Invalid resource request message from"},
      {"short trigger activation", {1, 3, 5, 5, kOwnTrigger, 0, 0}, "Invalid trigger message from"},
      {"trigger body length past the end", {1, 3, 5, 6, kOwnTrigger, 0, 0, 0}, "Invalid trigger message from"},
      {"activation body offset at the end", {1, 3, 13}, nullptr},
      {"activation name offset below 2", {1, 3, 13, 1, 0}, nullptr},
      {"activation name past the end", {1, 3, 13, 2, 5, 'a'}, nullptr},
      {"trigger update that is no record", {1, 3, 6, 35, 0}, nullptr},
      {"activation of an unknown trigger", {1, 3, 5, 5, 99, 0, 0, 0}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The reader itself stays inside a message of exactly these bytes (the
    // sanitizer sees any read past them).
    LBReadControllerMessage(c.message);
    // A second apart: a kind of line is said once a second at most.
    h.run(1.0);
    dbtest::LogCapture log;
    deliver(c.message);
    h.run(0.1);
    if (c.line) {
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_NE(log.lines()[0].find(c.line), std::string::npos);
      EXPECT_NE(log.lines()[0].find(sender.name), std::string::npos);
    } else {
      EXPECT_TRUE(log.lines().empty()) << log.lines().at(0);
    }
    EXPECT_TRUE(presses.empty());
    EXPECT_TRUE(h.opened.empty());
    EXPECT_FALSE(filter->bypassed());
  }
}

TEST_F(LBControllerDispatch, TriggerActivationsRunTheOwnTriggerWithThePortsConnectedToTheSender) {
  deliver(LBTriggerActivationMessage(kOwnTrigger));
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0], (std::vector<LBPort*>{filter.get()}));

  // The bypass trigger flips every filter port, connected or not.
  deliver(LBTriggerActivationMessage(LBLinkbusController::kBypassTriggerIdentifier));
  EXPECT_TRUE(filter->bypassed());
  EXPECT_TRUE(idle->bypassed());
  EXPECT_EQ(h.controller->filterBypassTrigger()->state(), LBTriggerStateSelected);
  deliver(LBTriggerActivationMessage(LBLinkbusController::kBypassTriggerIdentifier));
  EXPECT_FALSE(filter->bypassed());
  EXPECT_FALSE(idle->bypassed());
  EXPECT_EQ(h.controller->filterBypassTrigger()->state(), LBTriggerStateNormal);
}

TEST_F(LBControllerDispatch, TriggerUpdatesChangeTheListedTriggerAndCoalesceIntoOneNotification) {
  const auto theirs = sender.peer->triggers().at(0);
  h.events.clear();
  deliver(LBTriggerUpdateMessage(triggerRecord(kTheirTrigger, LBTriggerStateSelected)));
  EXPECT_EQ(theirs->state(), LBTriggerStateSelected);
  h.run(0.009);
  EXPECT_TRUE(h.events.empty());
  h.run(0.002);
  EXPECT_EQ(h.events, (std::vector<std::string>{"~" + sender.name}));

  // A trigger the sender does not list changes nothing but is still told.
  h.events.clear();
  deliver(LBTriggerUpdateMessage(triggerRecord(kTheirTrigger + 1, LBTriggerStateSelected)));
  EXPECT_EQ(sender.peer->triggers().size(), 1u);
  h.run(0.011);
  EXPECT_EQ(h.events, (std::vector<std::string>{"~" + sender.name}));

  // Ten within 0.01 s: one notification.
  h.events.clear();
  for (int i = 0; i < 10; ++i) deliver(LBTriggerUpdateMessage(triggerRecord(kTheirTrigger, i % 2)));
  h.run(0.011);
  EXPECT_EQ(h.events, (std::vector<std::string>{"~" + sender.name}));
}

TEST_F(LBControllerDispatch, AnActivatePeerRequestOpensTheNamedAppOnlyWhileActive) {
  std::vector<uint8_t> request = LBActivatePeerMessage(sender.name).value();
  plat::UIApplication::sharedApplication().enterBackground();
  deliver(request);
  EXPECT_TRUE(h.opened.empty());
  plat::UIApplication::sharedApplication().enterForeground();
  plat::UIApplication::sharedApplication().becomeActive();
  deliver(request);
  EXPECT_EQ(h.opened, (std::vector<std::string>{"sender.app://"}));
}

}  // namespace
