#pragma once
// The connection panel under test: a controller of the test's own whose
// connection state and apps the test sets, the app's own window below the
// panel's, apps made from metadata records (their icons in the peer
// resource cache), and fingers on the screen. Virtual clock; the status
// bar upright at the start and again at the end.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "graphics/Color.h"
#include "graphics/Image.h"
#include "interapp/panel/LBConnectionPanelController.h"
#include "interapp/panel/LBLinkbusConnectionPanel.h"
#include "DBTestSupport.h"
#include "ui/UIWindow.h"

class DBLocalEndpoint;
class LBPeer;
class LBTrigger;

namespace lbtest {

// Runs the main run loop for `seconds` (of the virtual clock).
void run(double seconds);

class PanelController : public LBConnectionPanelController {
 public:
  PanelController();
  bool connected() const override { return connectedFlag; }
  const std::vector<LBPeer*>& connectedPeers() const override { return peers; }
  const std::vector<std::shared_ptr<LBPort>>& connectedPorts() const override { return ports; }
  LBPeer& selfPeer() const override { return *self; }
  LBPeer* controllerPeer() const override { return hub; }
  void activatePeer(LBPeer& peer) override { activated.push_back(&peer); }
  const void* notificationObject() const override { return this; }

  // Sets the state and posts "LBConnectionsChangedNotification".
  void setConnected(bool connected);
  void post() const;
  void postAttributesChanged() const;

  bool connectedFlag = false;
  std::vector<LBPeer*> peers;
  std::vector<std::shared_ptr<LBPort>> ports;
  std::shared_ptr<LBPeer> self;
  LBPeer* hub = nullptr;
  std::vector<LBPeer*> activated;
};

// A trigger for an app's record: its identifier, colour and icon.
struct TriggerSpec {
  uint32_t identifier;
  plat::Color color;
  int32_t state = 0;
  plat::Image icon;  // null: a default one
  std::string title = "Trigger";
};

// Looks the peer's pictures up in the shared manager and waits until their
// files are decoded.
void awaitDecodedIcons(const LBPeer& peer, const std::vector<uint32_t>& ids);

class PanelFixture : public ::testing::Test {
 protected:
  PanelFixture();
  ~PanelFixture() override;

  // Connects (posting); with `settle`, runs the slide-in to its end.
  void connect(bool settle = true);
  // Pushes the panel off by a flick of its handle and lets it go.
  void pushAway();
  // A placeholder app (not on this device, not interactive), connected.
  LBPeer* addStandIn(const std::string& name);
  // An app on this device with the triggers, its icon cached; connected
  // unless `connected` is false. `endpoint` (may be null) sends for it.
  LBPeer* addLocalApp(const std::string& name, const std::vector<TriggerSpec>& triggers, bool connected = true,
                      DBLocalEndpoint* endpoint = nullptr, const std::string& endpointName = {}, uint16_t port = 0);
  // The app's record with new triggers, as if it published it again.
  void republish(LBPeer& peer, const std::vector<TriggerSpec>& triggers);
  static DBMetadata localAppRecord(const std::string& name, const std::vector<TriggerSpec>& triggers,
                                   std::vector<plat::Image>& icons, std::vector<uint32_t>& iconIDs);
  // Puts the app's icon (when it has none yet) and the icons in the cache.
  static void cacheIcons(const LBPeer& peer, const std::vector<plat::Image>& icons, const std::vector<uint32_t>& iconIDs);
  // An app on another machine with `outputs` output ports and no triggers.
  LBPeer* addRemoteApp(const std::string& name, int outputs);
  // A white disc with a notch, the shape of a trigger's icon.
  static plat::Image triggerIcon(double side = 30);
  static plat::Image appIcon(const plat::Color& color);

  // The button of the i-th app shown (in the panel's order).
  LBButton& peerButton(size_t index) const;
  void tapPeerButton(size_t index);
  // Taps through the window system at a point of the screen.
  void tapScreen(plat::CGPoint p);
  // The middle of the panel's handle, on the screen.
  plat::CGPoint handlePoint() const;
  plat::CGPoint screenPointOf(const plat::UIView& view, plat::CGPoint inView) const;
  // A finger on the screen, delivered to the window that takes it.
  void screenDown(plat::CGPoint p);
  void screenMove(plat::CGPoint p);
  void screenUp(plat::CGPoint p);
  void secondFingerDown(plat::CGPoint p);

  dbtest::HomeFixture home;
  PanelController controller;
  std::shared_ptr<plat::UIWindow> appWindow;
  std::unique_ptr<LBLinkbusConnectionPanel> panel;
  int shown = 0, hidden = 0;

 private:
  std::vector<std::shared_ptr<LBPeer>> peers_;
  std::vector<plat::NotificationCenter::Token> tokens_;
  plat::UIWindow* touching_ = nullptr;
};

}  // namespace lbtest
