#pragma once
// What the connection panel reads of the inter-app audio controller and
// asks of it. LBLinkbusController is the one in the program; the panel's
// tests give it one of their own. The controller's notifications
// ("LBConnectionsChangedNotification", "LBPeerAttributesChangedNotification")
// carry notificationObject() as their object. Main thread.

#include <memory>
#include <vector>

class LBPeer;
class LBPort;

class LBConnectionPanelController {
 public:
  virtual ~LBConnectionPanelController() = default;
  // True while the hub has this app in its connection graph.
  virtual bool connected() const = 0;
  // The apps of that graph, this app's own peer included.
  virtual const std::vector<LBPeer*>& connectedPeers() const = 0;
  // The ports its connections name.
  virtual const std::vector<std::shared_ptr<LBPort>>& connectedPorts() const = 0;
  virtual LBPeer& selfPeer() const = 0;
  // The hub, when known.
  virtual LBPeer* controllerPeer() const = 0;
  // Brings the peer's app to the front.
  virtual void activatePeer(LBPeer& peer) = 0;
  // The object the controller posts its notifications with.
  virtual const void* notificationObject() const = 0;
};
