#pragma once
// The program's inter-app audio controller: it puts the program on the
// Data Bus under its bundle name, publishes its metadata record (its ports
// and triggers) through the registry and republishes it on every change,
// keeps one LBPeer for every other app found there, announced by the
// notifications below (object: the controller; user info "peerIndex", the
// peer being peers()[peerIndex]), runs its triggers when another app
// presses them, tells the other apps of its triggers' changes, switches to
// another app, asks the hub to connect a port and connects its ports as
// the hub's signed connection graphs say (LBLinkbusControllerGraph.cpp).
//
// A peer is seen (its icon being fetched), then announced (in peers(), its
// appeared flag set) once its icon was found in the cache or its load
// ended, gone (flag cleared, still in peers()) and announced again when its
// app returns: a returning app is recognised by name and identifier (by
// name alone on this machine) and keeps its LBPeer, so that ports and
// triggers pointing at it stay valid. Only a gone peer is recognised so:
// two programs seen at once are two peers whatever their names (two hubs
// on one machine, each "Linkbus" to peerWithName). A gone peer leaves peers() when the
// registry lets its DBPeer go to make room for a new app, unless the
// connections still name it (it is the hub, in the connected peers or
// ports, a source or destination of an own port, or the port asked for);
// its app, should it return, is then a new peer. Nothing leaves peers()
// while one of the notifications below is being delivered.
//
// Threads: main thread only, but for the Data Bus messages, which are
// checked on the endpoint's listener thread and carried out on the main
// run loop (the peer pointer a DBPeer's userInfo holds stays valid until
// the work queued for it has run: a peer let go has its userInfo cleared,
// a delivery waited out, and is released behind that work).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/Types.h"
#include "foundation/NotificationCenter.h"
#include "graphics/Image.h"
#include "interapp/databus/DBTXTRecord.h"
#include "interapp/panel/LBConnectionPanelController.h"

class DBLocalEndpoint;
class DBPeer;
class DBRegistry;
class LBFilterPort;
class LBInputPort;
class LBLinkbusConnectionPanel;
class LBOutputPort;
class LBPeer;
class LBPeerResourceHost;
class LBPort;
class LBRemoteTrigger;
class LBTrigger;
struct LBConnectionGraphUpdate;
namespace plat {
class Alert;
class PublicKey;
class Timer;
}

// The user defaults key of the hubs on other machines the user accepted.
inline constexpr const char* LBPeeredLinkbusIdentifiersKey = "Peered Linkbus Identifiers";

inline constexpr const char* LBPeerAppearedNotification = "LBPeerAppearedNotification";
inline constexpr const char* LBPeerDisappearedNotification = "LBPeerDisappearedNotification";
inline constexpr const char* LBPeerAttributesChangedNotification = "LBPeerAttributesChangedNotification";
// A peer's icon load ended (LBPeer::icon has it when it came); user info
// "peerIndex".
inline constexpr const char* LBLinkbusControllerDidLoadPeerIconNotification =
    "LBLinkbusControllerDidLoadPeerIconNotification";

class LBLinkbusController : public LBConnectionPanelController {
 public:
  // The numeric identifier of the filter ports' bypass trigger.
  static constexpr uint32_t kBypassTriggerIdentifier = 1;
  // How long a port connection request waits for the hub.
  static constexpr double kPortConnectionRequestTimeout = 2.0;
  // Attribute changes of one peer within this time give one notification.
  static constexpr double kAttributesChangedDelay = 0.01;
  // Other apps' requests to activate a peer open one launch URL in this
  // time at most, whichever app sends them and whichever peer they name
  // (one process may pose as any number of apps).
  static constexpr double kActivationRequestInterval = 2.0;

  // A controller announcing `appLaunchURL`; the key is not used. The main
  // bundle must have a "CFBundleName" and the call must come on the main
  // thread (caller errors that stop the program). The endpoint is named
  // `endpointName`, or after the bundle name when that is empty. Null,
  // after an alert saying so, when the endpoint cannot be made (another
  // program holds the name): the program then runs without inter-app audio.
  static std::unique_ptr<LBLinkbusController> create(std::string appLaunchURL, std::string apiKey,
                                                     std::string endpointName = {});
  ~LBLinkbusController() override;
  LBLinkbusController(const LBLinkbusController&) = delete;
  LBLinkbusController& operator=(const LBLinkbusController&) = delete;

  // Each port is published at once, and again whenever its title,
  // attributes or icon change. An empty name is a caller error.
  std::shared_ptr<LBOutputPort> addOutputPortNamed(const std::string& name, const std::string& title);
  std::shared_ptr<LBInputPort> addInputPortNamed(const std::string& name, const std::string& title);
  // A filter port runs `processBlock` (LBFilterPort::ProcessBlock) on the
  // audio of its sources on its way to its destinations.
  std::shared_ptr<LBFilterPort> addFilterPortNamed(
      const std::string& name, const std::string& title,
      std::function<void(AudioBufferList* audio, UInt32 frames, const AudioTimeStamp& timestamp)> processBlock);
  // Unpublishes the port; removing the last filter port also takes the
  // bypass trigger away for good.
  void removeOutputPort(const std::shared_ptr<LBOutputPort>& port);
  void removeInputPort(const std::shared_ptr<LBInputPort>& port);
  void removeFilterPort(const std::shared_ptr<LBFilterPort>& port);
  const std::vector<std::shared_ptr<LBOutputPort>>& outputPorts() const { return outputs_; }
  const std::vector<std::shared_ptr<LBInputPort>>& inputPorts() const { return inputs_; }
  const std::vector<std::shared_ptr<LBFilterPort>>& filterPorts() const { return filters_; }
  LBOutputPort* outputPortNamed(const std::string& name) const;
  LBInputPort* inputPortNamed(const std::string& name) const;
  LBFilterPort* filterPortNamed(const std::string& name) const;

  // Own triggers, kept in the order of their system type (rewind, play,
  // record, then the others; the order of adding among equals), which is
  // their order in the metadata record. Adding one already there, or
  // removing one that is not, does nothing. Every change of a trigger
  // republishes (but an animated trigger's) and is sent to every peer.
  void addTrigger(const std::shared_ptr<LBTrigger>& trigger);
  void removeTrigger(const std::shared_ptr<LBTrigger>& trigger);
  const std::vector<std::shared_ptr<LBTrigger>>& triggers() const { return triggers_; }
  // Listed while a filter port has both a source and a destination; its
  // action flips every filter port's bypass. Null until first needed.
  const std::shared_ptr<LBTrigger>& filterBypassTrigger() const { return filterBypassTrigger_; }
  // Lists or unlists the bypass trigger as the filter ports' connections
  // now are; run after every change of connections.
  void connectionsChanged();

  // True while the last accepted connection graph includes this app.
  bool connected() const override { return connected_; }
  // The apps of that graph (this app's self peer included) in its order,
  // apps not yet seen left out, and the ports its connections name, own and
  // remote, in the order first named. Empty while disconnected.
  const std::vector<LBPeer*>& connectedPeers() const override;
  const std::vector<std::shared_ptr<LBPort>>& connectedPorts() const override;

  // The key the hub's connection graphs must be signed with: the
  // compiled-in one unless replaced here; none (a key that did not load)
  // fails every update.
  void setHubPublicKey(std::unique_ptr<plat::PublicKey> key);
  // A connection-graph update (type 7) from `sender`, on the main thread:
  // checked (malformed: dropped; badly signed: logged, no answer), asked
  // about (a hub on another machine needs the user's consent, once), applied
  // and acknowledged (LBConnectionStateStatus).
  void connectionGraphUpdateReceived(std::span<const uint8_t> message, LBPeer& sender);
  // Forgets every connection: the own ports lose their sources and
  // destinations, the controller peer is cleared; always posts
  // LBConnectionsChangedNotification.
  void resetConnectionGraph();
  // Forgets which hubs on other machines the user accepted (they are asked
  // about again).
  static void resetAllPeeredConnections();
  // Hub identifiers denied since the controller was made.
  const std::set<std::string>& rejectedIdentifiers() const { return rejectedIdentifiers_; }

  // The hub whose connection graph was last accepted (not owned: one of
  // peers()); written by the graph handling.
  LBPeer* controllerPeer() const override { return controllerPeer_; }
  void setControllerPeer(LBPeer* peer) { controllerPeer_ = peer; }

  // Asks the hub to connect `port` (another app's); `completion` hears YES
  // once a graph lists the port, NO without a hub (before this returns),
  // when the port's app's name or identifier cannot be written (over 255
  // bytes), when the hub leaves this app out, or after 2.0 s of silence. A
  // new request drops the pending one without calling it.
  void connectToPort(const std::shared_ptr<LBPort>& port, std::function<void(bool connected)> completion);
  // Ends the pending request with `connected` (the graph handling's call).
  void finishPortConnectionRequest(bool connected);
  const std::shared_ptr<LBPort>& portConnectionRequestPort() const { return requestPort_; }

  // Brings the peer's app to the front: an app on this machine (or a
  // placeholder) by opening its launch URL while this app is active; one on
  // another machine by asking the apps on its host to open it. A name over
  // 255 bytes is logged and nothing is sent.
  void activatePeer(LBPeer& peer) override;

  const std::string& appLaunchURL() const { return appLaunchURL_; }
  // Names and titles of the ports, in the order they were added.
  struct PortName {
    std::string name;
    std::string title;
  };
  std::vector<PortName> outputPortNames() const;
  std::vector<PortName> inputPortNames() const;

  DBLocalEndpoint& localEndpoint() const { return *endpoint_; }
  DBRegistry& registry() const { return *registry_; }
  LBPeer& selfPeer() const override { return *selfPeer_; }
  const void* notificationObject() const override { return this; }

  // The connection panel, made with the controller: it shows the other
  // connected apps at an edge of the screen while this app is connected.
  LBLinkbusConnectionPanel& connectionPanel() const { return *connectionPanel_; }
  // The panel's edge: 0 right, 1 left, 2 bottom.
  int32_t connectionPanelPosition() const;
  void setConnectionPanelPosition(int32_t position);
  LBPeerResourceHost& resourceHost() const { return *resourceHost_; }
  // Every other app announced at least once, in order of first
  // announcement; an app that went away stays, its appeared flag cleared,
  // until the registry needs its place.
  const std::vector<std::shared_ptr<LBPeer>>& peers() const { return peers_; }
  // Apps seen whose icon is still being fetched.
  const std::vector<std::shared_ptr<LBPeer>>& initializingPeers() const { return initializingPeers_; }
  // The first peer whose name equals `name` and, when given, whose
  // identifier equals `uniqueID` ignoring case and diacritics; a name that
  // begins with "Linkbus" counts as "Linkbus" on both sides.
  LBPeer* peerWithName(const std::string& name, const std::optional<std::string>& uniqueID) const;

  // Whether apps on other machines are looked for (the registry's setting).
  bool enableNetwork() const;
  void setEnableNetwork(bool enable);
  bool allowsMultipleInstancesInConnectionGraph() const { return allowsMultipleInstancesInConnectionGraph_; }
  void setAllowsMultipleInstancesInConnectionGraph(bool allows);

  // The metadata record this app publishes about itself.
  DBMetadata registrationMetadata() const;

  // A Data Bus message from `sender`, on the endpoint's listener thread:
  // checked there, allocating only what the work needs (a decoded trigger
  // update, a name), and carried out on the main run loop. Malformed
  // messages are dropped, those of types 2 and 5 with a line naming the
  // sender.
  void handleMessage(std::span<const uint8_t> message, LBPeer& sender);

 private:
  class Dispatch;
  struct OwnPort {
    LBPort* port;
    uint64_t token;
    plat::Image icon;  // the picture cached for it, to drop when it changes
  };
  struct OwnTrigger {
    LBTrigger* trigger;
    uint64_t token;
    plat::Image icons[3];  // icon, selected icon, alternate icon as cached
  };

  LBLinkbusController(std::string appLaunchURL, std::string apiKey);
  void republish();
  void observePort(LBPort& port);
  void forgetPort(const LBPort& port);
  // Names a new own port, makes it this app's and republishes on its changes.
  void adopt(LBPort& port, const std::string& name, const std::string& title);
  void ownTriggerChanged(LBTrigger& trigger, std::string_view key);
  static std::vector<PortName> namesOf(const std::vector<LBPort*>& ports);
  std::shared_ptr<LBPeer> sharedPeer(const LBPeer* peer) const;
  // As peerWithName, among the peers whose service is no longer seen.
  LBPeer* gonePeerWithName(const std::string& name, const std::optional<std::string>& uniqueID) const;
  void peerDidAppear(const std::shared_ptr<DBPeer>& dbPeer);
  void peerDidDisappear(const std::shared_ptr<DBPeer>& dbPeer);
  void peerListsChanged(LBPeer& peer);
  // Moves a seen peer into peers() (once).
  void keep(LBPeer& peer);
  void announce(LBPeer& peer);
  void iconLoadEnded(LBPeer& peer, const std::optional<std::string>& error);
  void requestPeerImageResources(LBPeer& peer);
  void scheduleReportPeerAttributesChanged(LBPeer& peer);
  void reportPeerAttributesChanged(LBPeer& peer);
  void post(const char* name, const LBPeer& peer);
  // Whether the connections (or the pending port request) name the peer.
  bool peerInUse(const LBPeer& peer) const;
  // The registry's question before a gone DBPeer leaves: its LBPeer goes
  // with it (true) unless in use or a notification is being delivered.
  bool letPeerGo(const std::shared_ptr<DBPeer>& dbPeer);
  // The main-run-loop half of a message from `sender`.
  void triggerActivated(uint32_t identifier, LBPeer& sender);
  void triggerUpdated(const std::shared_ptr<LBRemoteTrigger>& update, LBPeer& sender);
  // Another app asked for the named peer's app to come to the front: opens
  // its launch URL when it is an app on this machine, unless a request
  // opened one less than kActivationRequestInterval ago.
  void peerActivationAsked(const std::string& name);
  // Connection graphs: a node per port a connection names, keyed by the
  // port; the ports that feed it and those it feeds, in connection order.
  struct GraphNode {
    std::shared_ptr<LBPort> port;
    std::vector<const LBPort*> sources, destinations;
  };
  using Graph = std::map<const LBPort*, GraphNode>;
  void sendConnectionStateAck(uint8_t status, uint8_t sequence, LBPeer& peer);
  bool processConnectionGraphUpdate(const LBConnectionGraphUpdate& update);
  bool parseConnectionGraphUpdate(const LBConnectionGraphUpdate& update, Graph& graph, std::vector<LBPeer*>& peers,
                                  std::vector<std::shared_ptr<LBPort>>& ports) const;
  // Brings the own ports in line with `graph` (none: no connections);
  // `changesMade` hears whether any sources or destinations changed.
  void applyConnectionGraph(const Graph* graph, bool* changesMade);
  static uint32_t attributesOfConnections(const Graph& graph, const GraphNode& node, bool sources,
                                          std::vector<const GraphNode*>& path);
  void performLinkbusPeering(LBPeer& hub, const std::string& identifier);
  void peeringAnswered(const std::string& identifier, bool accepted);
  // Runs `work` on the main run loop unless the controller is gone by then,
  // or `sender` (none: any) was let go meanwhile.
  void onMain(const LBPeer* sender, std::function<void(LBLinkbusController&)> work);

  std::string appLaunchURL_;
  std::string apiKey_;
  bool connected_ = false;
  bool allowsMultipleInstancesInConnectionGraph_ = false;
  std::unique_ptr<DBLocalEndpoint> endpoint_;
  std::shared_ptr<DBRegistry> registry_;
  std::shared_ptr<LBPeer> selfPeer_;
  LBPeer* controllerPeer_ = nullptr;
  std::unique_ptr<LBPeerResourceHost> resourceHost_;
  std::unique_ptr<LBLinkbusConnectionPanel> connectionPanel_;
  std::vector<std::shared_ptr<LBOutputPort>> outputs_;
  std::vector<std::shared_ptr<LBInputPort>> inputs_;
  std::vector<std::shared_ptr<LBFilterPort>> filters_;
  std::vector<std::shared_ptr<LBTrigger>> triggers_;
  std::shared_ptr<LBTrigger> filterBypassTrigger_;
  std::vector<OwnPort> ownPorts_;
  std::vector<OwnTrigger> ownTriggers_;
  std::vector<std::shared_ptr<LBPeer>> peers_;
  std::vector<std::shared_ptr<LBPeer>> initializingPeers_;
  std::vector<std::pair<LBPeer*, uint64_t>> peerTokens_;
  uint64_t fileDecodeToken_ = 0;
  // When a request of another app last opened a launch URL (host seconds).
  std::optional<double> lastActivationOpen_;
  std::vector<plat::NotificationCenter::Token> registryTokens_;
  std::unique_ptr<plat::PublicKey> hubKey_;
  std::optional<Graph> graph_;
  std::optional<std::vector<LBPeer*>> connectedPeers_;  // none: never set
  std::optional<std::vector<std::shared_ptr<LBPort>>> connectedPorts_;
  std::set<std::string> rejectedIdentifiers_;
  std::optional<std::string> incomingIdentifier_;
  std::shared_ptr<plat::Alert> consentAlert_;
  std::shared_ptr<plat::Timer> requestTimeout_;
  std::function<void(bool)> requestCompletion_;
  std::shared_ptr<LBPort> requestPort_;
  // The endpoint's delegate; removed (waiting out a delivery) before the
  // rest goes.
  std::unique_ptr<Dispatch> dispatch_;
  int posting_ = 0;  // notifications being delivered
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
