// The connection panel's content: which apps show in which order and how,
// the open app's inset with its switch-to-app and trigger buttons, what
// leaves, the panel's size, the buttons' actions, the drawn images' cache,
// and pictures of the panel at each edge.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/RunLoop.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPort.h"
#include "interapp/LBTrigger.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBPeer.h"
#include "interapp/databus/DBRegistry.h"
#include "interapp/panel/LBButton.h"
#include "interapp/panel/LBLinkbusConnectionPanel.h"
#include "interapp/panel/LBLinkbusConnectionPanelWindow.h"
#include "support/LBPanelTestSupport.h"
#include "testsupport/ReferencePicture.h"
#include "ui/UIScrollView.h"
#include "ui/ViewRenderer.h"

namespace {

using lbtest::TriggerSpec;
using plat::CGRect;
using plat::CGSize;
using plat::Color;

using lbtest::run;

class LBConnectionPanelLayout : public lbtest::PanelFixture {
 protected:
  std::vector<LBButton*> shownButtons() const {
    std::vector<LBButton*> out;
    for (size_t i = 0; i < panel->peerButtons().size(); ++i) out.push_back(&peerButton(i));
    return out;
  }
  const LBLinkbusConnectionPanel::Inset& insetOf(const LBPeer& peer) const {
    return panel->peerInsets().at(LBLinkbusConnectionPanel::peerKey(peer));
  }
  static const TriggerSpec kTwoTriggers[2];
};

const TriggerSpec LBConnectionPanelLayout::kTwoTriggers[2] = {
    {11, Color{0.9, 0.3, 0.2, 1}, LBTriggerStateNormal, {}, "Play"},
    {12, Color{0.3, 0.8, 0.3, 1}, LBTriggerStateSelected, {}, "Record"},
};

TEST_F(LBConnectionPanelLayout, TheHubComesFirstThenTheAppsToOpenAndSelfNever) {
  LBPeer* zither = addStandIn("Zither");
  LBPeer* mixer = addRemoteApp("Mixer", 2);
  LBPeer* drums = addLocalApp("Drums", {});
  LBPeer* lone = addRemoteApp("Lone", 1);
  LBPeer* hub = addStandIn("Linkbus");
  controller.peers.insert(controller.peers.begin(), &controller.selfPeer());
  controller.peers.insert(controller.peers.begin(), zither);
  controller.peers.push_back(hub);
  controller.hub = hub;
  // One port of each remote app is connected: Mixer has two of that kind.
  controller.ports = {mixer->outputPorts().at(0), lone->outputPorts().at(0)};
  connect();

  struct Expected {
    LBPeer* peer;
    CGRect frame;
    bool takesTouches;
  };
  // Right edge: buttons (48) centred across the 50 points, tiles (42 x 43)
  // too; an app with controls sits a point higher and closer to the next.
  const Expected expected[] = {
      {hub, {4, 6, 42, 43}, false},      // not interactive, yet first
      {mixer, {1, 53, 48, 48}, false},   // two applicable ports: a button, but no controls
      {drums, {1, 104, 48, 48}, true},   // on this device
      {zither, {4, 155, 42, 43}, false},
      {lone, {4, 202, 42, 43}, false},  // one applicable port: a tile
  };
  const auto buttons = shownButtons();
  ASSERT_EQ(buttons.size(), std::size(expected));
  for (size_t i = 0; i < buttons.size(); ++i) {
    SCOPED_TRACE(expected[i].peer->name());
    EXPECT_EQ(buttons[i]->accessibilityLabel(), expected[i].peer->displayName());
    EXPECT_EQ(buttons[i]->accessibilityHint(), "Open controls for " + expected[i].peer->displayName());
    EXPECT_EQ(buttons[i]->frame(), expected[i].frame);
    EXPECT_EQ(buttons[i]->isUserInteractionEnabled(), expected[i].takesTouches);
    EXPECT_EQ(buttons[i]->superview(), panel->containerView().get());
  }
  EXPECT_FALSE(panel->peerButtons().count(LBLinkbusConnectionPanel::peerKey(controller.selfPeer())));
  // Content 243 long: the panel is 50 deep and 301 long, the scroll view
  // below its handle.
  EXPECT_EQ(panel->containerView()->contentSize(), (CGSize{50, 243}));
  EXPECT_EQ(panel->existingView()->bounds(), (CGRect{0, 0, 50, 301}));
  EXPECT_EQ(panel->containerView()->frame(), (CGRect{0, 50, 50, 247}));
  EXPECT_EQ(panel->containerView()->scrollIndicatorFlashes(), 0u);
}

struct InsetCase {
  const char* name;
  int32_t edge;
  CGRect inset;
  CGRect items[3];
  CGRect panelBounds;
};

class LBConnectionPanelInset : public LBConnectionPanelLayout, public ::testing::WithParamInterface<InsetCase> {};

TEST_P(LBConnectionPanelInset, OpeningAnAppWithTwoTriggersLaysOutItsSwitchAndTriggers) {
  const InsetCase& c = GetParam();
  panel->setPosition(c.edge);
  run(0);
  LBPeer* drums = addLocalApp("Drums", {kTwoTriggers[0], kTwoTriggers[1]});
  connect();
  tapPeerButton(0);
  EXPECT_TRUE(peerButton(0).isSelected());
  run(LBLinkbusConnectionPanel::kToggleDuration);
  const auto& inset = insetOf(*drums);
  ASSERT_TRUE(inset.container);
  EXPECT_EQ(inset.container->frame(), c.inset);
  EXPECT_EQ(inset.container->position(), c.edge);
  EXPECT_TRUE(inset.container->clipsToBounds());
  ASSERT_TRUE(inset.launch);
  EXPECT_EQ(inset.launch->frame(), c.items[0]);
  EXPECT_EQ(inset.launch->accessibilityLabel(), "Open Drums");
  ASSERT_EQ(inset.triggers.size(), 2u);
  EXPECT_EQ(inset.triggers.at(11)->frame(), c.items[1]);
  EXPECT_EQ(inset.triggers.at(12)->frame(), c.items[2]);
  for (const auto& button : {inset.launch, inset.triggers.at(11), inset.triggers.at(12)})
    EXPECT_EQ(button->superview(), inset.container.get());
  EXPECT_EQ(panel->existingView()->bounds(), c.panelBounds);

  // The switch-to-app button brings the app forward.
  inset.launch->sendActionsForControlEvents(plat::kControlEventTouchUpInside);
  EXPECT_EQ(controller.activated, std::vector<LBPeer*>{drums});
}

INSTANTIATE_TEST_SUITE_P(
    Edges, LBConnectionPanelInset,
    ::testing::Values(InsetCase{"Right", 0, {4, 56, 42, 153}, {{0, 12, 42, 42}, {0, 58, 42, 42}, {0, 104, 42, 42}}, {0, 0, 50, 265}},
                      InsetCase{"Left", 1, {4, 56, 42, 153}, {{0, 12, 42, 42}, {0, 58, 42, 42}, {0, 104, 42, 42}}, {0, 0, 50, 265}},
                      InsetCase{"Bottom", 2, {58, 4, 152, 43}, {{12, 0, 42, 42}, {58, 0, 42, 42}, {104, 0, 42, 42}}, {0, 0, 216, 50}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LBConnectionPanelLayout, TriggerButtonsFollowTheirStates) {
  const plat::Image icon = triggerIcon();
  LBPeer* drums = addLocalApp("Drums", {{1, Color{0.9, 0.3, 0.2, 1}, LBTriggerStateNormal, icon, "Normal"},
                                        {2, Color{0.9, 0.3, 0.2, 1}, LBTriggerStateSelected, icon, "Selected"},
                                        {3, Color{0.9, 0.3, 0.2, 1}, LBTriggerStateDisabled, icon, "Disabled"},
                                        {4, Color{0.9, 0.3, 0.2, 1}, LBTriggerStateAlternate, icon, "Alternate"}});
  connect();
  tapPeerButton(0);
  run(LBLinkbusConnectionPanel::kToggleDuration);
  const auto& triggers = insetOf(*drums).triggers;
  ASSERT_EQ(triggers.size(), 4u);
  LBButton& normal = *triggers.at(1);
  LBButton& selected = *triggers.at(2);
  LBButton& disabled = *triggers.at(3);
  LBButton& alternate = *triggers.at(4);
  EXPECT_FALSE(normal.isSelected());
  EXPECT_TRUE(selected.isSelected());
  EXPECT_EQ(disabled.alpha(), 0.5);
  EXPECT_FALSE(disabled.isEnabled());
  EXPECT_EQ(normal.alpha(), 1.0);
  EXPECT_TRUE(alternate.isEnabled());
  EXPECT_EQ(selected.accessibilityLabel(), "Selected");
  // The icon (60 pixels, read at scale 1) at half its size, engraved: 34.
  const plat::Image shown = normal.imageForState(plat::kControlStateNormal);
  EXPECT_EQ(shown.size(), (CGSize{34, 34}));
  // Same icon and colour: the same image; the alternate colour (the
  // record's own dark green) another; the selected state its own colour.
  EXPECT_EQ(selected.imageForState(plat::kControlStateNormal).surface(), shown.surface());
  EXPECT_NE(alternate.imageForState(plat::kControlStateNormal).surface(), shown.surface());
  EXPECT_GT(plat::largestDifference(alternate.imageForState(plat::kControlStateNormal), shown), 32);
  EXPECT_NE(normal.imageForState(plat::kControlStateSelected).surface(), shown.surface());
  // The images come from the cache on the next layout: nothing new is drawn.
  const size_t cached = panel->iconCacheCount();
  controller.postAttributesChanged();
  run(LBLinkbusConnectionPanel::kSlideDuration);
  EXPECT_EQ(panel->iconCacheCount(), cached);
  EXPECT_EQ(normal.imageForState(plat::kControlStateNormal).surface(), shown.surface());
}

// Colours whose components summed with weights (1000 red + 100 green + 10
// blue + alpha, truncated) meet: 13/255 red and 130/255 green both give 51.
TEST_F(LBConnectionPanelLayout, OneIconEngravedInTwoColoursGivesTwoImages) {
  const plat::Image icon = triggerIcon();
  LBPeer* drums = addLocalApp("Drums", {{1, Color{13.5 / 255, 0, 0, 1}, 0, icon, "Dark red"},
                                        {2, Color{0, 130.5 / 255, 0, 1}, 0, icon, "Green"}});
  LBPeer* bass = addLocalApp("Bass", {{1, Color{13.5 / 255, 0, 0, 1}, 0, icon, "Dark red"}});
  connect();
  tapPeerButton(0);
  tapPeerButton(1);
  run(LBLinkbusConnectionPanel::kToggleDuration);
  const plat::Image red = insetOf(*drums).triggers.at(1)->imageForState(plat::kControlStateNormal);
  const plat::Image green = insetOf(*drums).triggers.at(2)->imageForState(plat::kControlStateNormal);
  ASSERT_FALSE(red.isNull());
  EXPECT_NE(red.surface(), green.surface());
  EXPECT_GT(plat::largestDifference(red, green), 64);
  // Another app's icon, though of the same pixels, is another object.
  const plat::Image bassRed = insetOf(*bass).triggers.at(1)->imageForState(plat::kControlStateNormal);
  EXPECT_NE(bassRed.surface(), red.surface());
  EXPECT_EQ(plat::largestDifference(bassRed, red), 0);
}

TEST_F(LBConnectionPanelLayout, DepartedTriggersAndAppsLoseTheirButtons) {
  LBPeer* drums = addLocalApp("Drums", {kTwoTriggers[0], kTwoTriggers[1]});
  LBPeer* bass = addLocalApp("Bass", {});
  connect();
  tapPeerButton(0);
  run(LBLinkbusConnectionPanel::kToggleDuration);
  const std::shared_ptr<LBButton> gone = insetOf(*drums).triggers.at(12);
  republish(*drums, {kTwoTriggers[0]});
  controller.postAttributesChanged();
  run(LBLinkbusConnectionPanel::kSlideDuration);
  EXPECT_EQ(insetOf(*drums).triggers.size(), 1u);
  EXPECT_FALSE(gone->superview());
  // 46 x 2 + 14 long now.
  EXPECT_EQ(insetOf(*drums).container->frame(), (CGRect{4, 56, 42, 107}));

  const std::shared_ptr<LBButton> drumsButton = panel->peerButtons().at(LBLinkbusConnectionPanel::peerKey(*drums));
  const auto inset = insetOf(*drums).container;
  controller.peers = {bass};
  controller.post();
  run(LBLinkbusConnectionPanel::kSlideDuration);
  EXPECT_EQ(panel->peerButtons().size(), 1u);
  EXPECT_TRUE(panel->peerInsets().empty());
  EXPECT_FALSE(drumsButton->superview());
  EXPECT_FALSE(inset->superview());
  EXPECT_EQ(peerButton(0).frame(), (CGRect{1, 5, 48, 48}));
}

TEST_F(LBConnectionPanelLayout, PressingAnOpenAppsButtonClosesItsInsetIn02Seconds) {
  LBPeer* drums = addLocalApp("Drums", {kTwoTriggers[0]});
  connect();
  tapPeerButton(0);
  run(LBLinkbusConnectionPanel::kToggleDuration);
  const auto inset = insetOf(*drums).container;
  ASSERT_TRUE(inset);
  tapPeerButton(0);
  EXPECT_FALSE(peerButton(0).isSelected());
  EXPECT_TRUE(panel->peerInsets().empty());
  EXPECT_EQ(inset->frame(), (CGRect{4, 56, 42, 0}));  // shrinking in place
  EXPECT_TRUE(inset->superview());
  run(LBLinkbusConnectionPanel::kToggleDuration - 0.01);
  EXPECT_TRUE(inset->superview());
  run(0.02);
  EXPECT_FALSE(inset->superview());
  EXPECT_EQ(panel->existingView()->bounds(), (CGRect{0, 0, 50, 108}));
}

TEST_F(LBConnectionPanelLayout, TallContentMakesThePanelDeeperAndFlashesItsIndicators) {
  for (int i = 0; i < 9; ++i) controller.peers.push_back(addStandIn("App " + std::to_string(i)));
  connect();
  // Nine tiles: 9 x 47 = 423 of content; the panel stops 50 short of the
  // screen's 480 and scrolls.
  EXPECT_EQ(panel->existingView()->bounds(), (CGRect{0, 0, 58, 430}));
  EXPECT_EQ(panel->containerView()->frame(), (CGRect{0, 50, 58, 376}));
  EXPECT_EQ(panel->containerView()->contentSize(), (CGSize{50, 423}));
  EXPECT_EQ(panel->containerView()->scrollIndicatorFlashes(), 1u);
}

// The app's trigger pressed on the panel: one activation message to it, and
// nothing for a trigger shown as disabled.
TEST_F(LBConnectionPanelLayout, ATriggerPressSendsItsActivationUnlessDisabled) {
  const std::string senderName = dbtest::uniqueName("panel-sender");
  const std::string appName = dbtest::uniqueName("panel-app");
  auto sender = DBLocalEndpoint::create(senderName);
  auto app = DBLocalEndpoint::create(appName);
  ASSERT_TRUE(sender && app);
  auto registry = std::make_shared<DBRegistry>(app.get());
  app->setRegistry(registry);
  registry->addResolvedService(dbtest::service(senderName, "127.0.0.1", uint16_t(sender->socketPort())));
  dbtest::Collector inbox;
  const DBDelegateRegistration hearing(*app, inbox);  // also where an assertion ends the test

  LBPeer* peer = addLocalApp("Drums",
                             {{0x01020304, Color{0.9, 0.3, 0.2, 1}, LBTriggerStateDisabled, {}, "Off"},
                              {0xA0B0C0D0, Color{0.9, 0.3, 0.2, 1}, LBTriggerStateNormal, {}, "On"}},
                             true, sender.get(), appName, uint16_t(app->socketPort()));
  connect();
  tapPeerButton(0);
  run(LBLinkbusConnectionPanel::kToggleDuration);
  insetOf(*peer).triggers.at(0x01020304)->triggerAction();
  insetOf(*peer).triggers.at(0xA0B0C0D0)->triggerAction();
  ASSERT_TRUE(inbox.waitFor(1));
  const auto messages = inbox.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].data, (dbtest::Bytes{1, 3, 5, 5, 0xD0, 0xC0, 0xB0, 0xA0}));
  EXPECT_EQ(messages[0].sender, senderName);

  app->setRegistry(nullptr);
  registry->setLocalEndpoint(nullptr);
}

// The panel at each edge with three apps, the one on this device open with
// its two triggers, as the screen shows it.
TEST_F(LBConnectionPanelLayout, ThePanelAtEachEdgeMatchesItsReferencePicture) {
  LBPeer* hub = addStandIn("Linkbus");
  controller.peers.push_back(hub);
  controller.hub = hub;
  addLocalApp("Drums", {kTwoTriggers[0], kTwoTriggers[1]});
  LBPeer* mixer = addRemoteApp("Mixer", 1);
  controller.ports = {mixer->outputPorts().at(0)};
  connect();
  tapPeerButton(1);
  run(LBLinkbusConnectionPanel::kToggleDuration);
  for (int32_t edge : {0, 1, 2}) {
    panel->setPosition(edge);
    run(1);
    const plat::Image picture = plat::renderView(*panel->window(), 2.0);
    const std::string name = std::string("interapp/connection-panel-") + (edge == 0 ? "right" : edge == 1 ? "left" : "bottom") + ".png";
    bool wrote = false;
    const std::string problem = testsupport::compareWithReference(picture, name, wrote);
    if (wrote) std::printf("wrote the reference %s\n", name.c_str());
    EXPECT_EQ(problem, "") << name;
  }
}

}  // namespace
