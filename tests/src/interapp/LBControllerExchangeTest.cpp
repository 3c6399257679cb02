#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "discovery/LocalServiceDiscovery.h"
#include "foundation/RunLoop.h"
#include "interapp/LBInputPort.h"
#include "interapp/LBLinkbusController.h"
#include "interapp/LBOutputPort.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPort.h"
#include "interapp/LBControllerMessages.h"
#include "interapp/LBTrigger.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBMessage.h"
#include "support/DBTestSupport.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempDir.h"

namespace {

using dbtest::runUntil;

// This program's controller over the local discovery back end, which the
// programs the tests start use too.
class LBControllerExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::ServiceDiscovery::setShared(std::make_shared<plat::LocalServiceDiscovery>(directory.path()));
    controller = LBLinkbusController::create("zel.linkbus://", {}, dbtest::uniqueName("here"));
    ASSERT_TRUE(controller);
  }
  void TearDown() override {
    controller.reset();
    plat::ServiceDiscovery::setShared(nullptr);
  }
  dbtest::HomeFixture home;
  testsupport::TempDir directory;
  testsupport::ScopedEnvironment variable{"ZELVO_DISCOVERY_DIR", directory.path()};
  // Messages this program's endpoint heard (a test adds it as delegate).
  dbtest::Collector updates;
  std::unique_ptr<LBLinkbusController> controller;
};

// Two programs with the inter-app audio controller see each other's ports
// from the published records.
TEST_F(LBControllerExchange, EachSeesTheOthersPortsAndTheirChanges) {
  controller->addOutputPortNamed("Zelvo Output", "Zelvo Output");
  controller->addInputPortNamed("Zelvo Input", "Zelvo Input");

  const std::string childName = dbtest::uniqueName("there");
  dbtest::ChildPeer child(childName, false, false, true);
  ASSERT_TRUE(child.started());

  std::shared_ptr<LBPeer> peer;
  ASSERT_TRUE(runUntil([&] {
    for (const auto& p : controller->peers())
      if (p->name() == childName && (p->state() & LBPeer::kStateAppeared)) peer = p;
    // Its ports follow its first record within the coalescing delay.
    return peer && peer->outputPorts().size() == 1 && peer->inputPorts().size() == 1;
  }));
  ASSERT_EQ(peer->outputPorts().size(), 1u);
  ASSERT_EQ(peer->inputPorts().size(), 1u);
  const auto output = peer->outputPorts()[0];
  EXPECT_EQ(output->name(), "Zelvo Output");
  EXPECT_EQ(output->numericIdentifier(), LBPort::numericIdentifierForName("Zelvo Output", LBPortTypeOutput));
  EXPECT_EQ(peer->inputPorts()[0]->numericIdentifier(),
            LBPort::numericIdentifierForName("Zelvo Input", LBPortTypeInput));
  EXPECT_EQ(peer->linkbusProtocolVersion(), 1);
  EXPECT_EQ(peer->launchURL(), "zel.linkbus://");

  // The other program lists this one's ports with the identifiers it
  // computes itself.
  const std::string here = controller->localEndpoint().name();
  const std::string expected =
      here + "/2/Zelvo Output/Zelvo Output/" +
      std::to_string(LBPort::numericIdentifierForName("Zelvo Output", LBPortTypeOutput));
  ASSERT_TRUE(runUntil([&] { return child.command("lbpeers").find(expected) != std::string::npos; }));
  EXPECT_NE(child.command("lbpeers").find(here + "/0/Zelvo Input/Zelvo Input/" +
                                           std::to_string(LBPort::numericIdentifierForName("Zelvo Input", 0))),
            std::string::npos);

  // A new title arrives on the same port object.
  ASSERT_EQ(child.command("title Zelvo Output Tuner Out"), "ok");
  ASSERT_TRUE(runUntil([&] { return output->title() == "Tuner Out"; }));
  EXPECT_EQ(peer->outputPorts().at(0), output);

}

// Another program's trigger, pressed from here, and its changes followed
// here: once, although each change comes twice.
TEST_F(LBControllerExchange, PressesAnotherProgramsTriggerAndFollowsItsState) {
  controller->localEndpoint().addDelegate(&updates);

  const std::string appName = dbtest::uniqueName("app");
  dbtest::ChildPeer app(dbtest::ChildPeer::testAppProgram(), {appName});
  ASSERT_TRUE(app.started());
  std::shared_ptr<LBPeer> peer;
  ASSERT_TRUE(runUntil([&] {
    for (const auto& p : controller->peers())
      if (p->name() == appName && (p->state() & LBPeer::kStateAppeared) && !p->triggers().empty()) peer = p;
    return peer != nullptr;
  }));
  const std::shared_ptr<LBRemoteTrigger> tap = peer->triggers()[0];
  EXPECT_EQ(tap->numericIdentifier(), 7u);
  EXPECT_EQ(tap->title(), "Tap");
  int stateChanges = 0;
  tap->observers().observe([&stateChanges](std::string_view key) { stateChanges += key == "state"; });
  // The app takes messages only from apps it knows.
  const std::string here = controller->localEndpoint().name();
  ASSERT_TRUE(runUntil([&] { return app.command("sees " + here) == "yes"; }));

  const std::vector<uint8_t> press = LBTriggerActivationMessage(7);
  ASSERT_EQ(press.size(), 8u);
  LBPeerSendMessage(peer.get(), press.data(), press.size());
  ASSERT_TRUE(runUntil([&] { return app.command("presses") == "presses 1"; }));

  ASSERT_EQ(app.command("state 1"), "ok");
  auto updatesFromApp = [&] {
    size_t count = 0;
    for (const auto& message : updates.messages())
      count += message.sender == appName && message.data.size() > 2 && message.data[2] == LBMessageTypeTriggerUpdate;
    return count;
  };
  ASSERT_TRUE(runUntil([&] { return updatesFromApp() == 2 && tap->state() == 1; }));
  // Both copies have been carried out on this loop by now.
  plat::RunLoop::main().runFor(0.05);
  EXPECT_EQ(stateChanges, 1);
  EXPECT_EQ(tap->state(), 1);

}

}  // namespace
