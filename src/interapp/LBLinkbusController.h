#pragma once
// The program's inter-app audio controller: it puts the program on the
// Data Bus under its bundle name, publishes its metadata record (its ports
// and triggers) through the registry, and keeps one LBPeer for every other
// app found there, announced by the notifications below (object: the
// controller; user info "peerIndex", the peer being peers()[peerIndex]).
//
// Output ports send to the destinations they are given, input ports take
// audio from the sources they are given. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/Types.h"
#include "foundation/NotificationCenter.h"
#include "interapp/databus/DBTXTRecord.h"

class DBLocalEndpoint;
class DBPeer;
class DBRegistry;
class LBFilterPort;
class LBInputPort;
class LBOutputPort;
class LBPeer;
class LBPeerResourceHost;
class LBPort;
class LBResourceRequestResponder;
class LBTrigger;

inline constexpr const char* LBPeerAppearedNotification = "LBPeerAppearedNotification";
inline constexpr const char* LBPeerDisappearedNotification = "LBPeerDisappearedNotification";
inline constexpr const char* LBPeerAttributesChangedNotification = "LBPeerAttributesChangedNotification";
// A peer's icon (LBPeer::icon) has arrived; user info "peerIndex".
inline constexpr const char* LBLinkbusControllerDidLoadPeerIconNotification =
    "LBLinkbusControllerDidLoadPeerIconNotification";

class LBLinkbusController {
 public:
  // A controller announcing `appLaunchURL`; the key is not used. The
  // endpoint is named `endpointName`, or after the main bundle's
  // "CFBundleName" when that is empty. Null, after an alert saying so, when
  // the endpoint cannot be made (another program holds the name).
  static std::unique_ptr<LBLinkbusController> create(std::string appLaunchURL, std::string apiKey,
                                                     std::string endpointName = {});
  ~LBLinkbusController();
  LBLinkbusController(const LBLinkbusController&) = delete;
  LBLinkbusController& operator=(const LBLinkbusController&) = delete;

  // Each port is published at once, and again whenever its title,
  // attributes or icon change.
  std::shared_ptr<LBOutputPort> addOutputPortNamed(const std::string& name, const std::string& title);
  std::shared_ptr<LBInputPort> addInputPortNamed(const std::string& name, const std::string& title);
  // A filter port runs `processBlock` (LBFilterPort::ProcessBlock) on the
  // audio of its sources on its way to its destinations.
  std::shared_ptr<LBFilterPort> addFilterPortNamed(
      const std::string& name, const std::string& title,
      std::function<void(AudioBufferList* audio, UInt32 frames, const AudioTimeStamp& timestamp)> processBlock);
  const std::vector<std::shared_ptr<LBOutputPort>>& outputPorts() const { return outputs_; }
  const std::vector<std::shared_ptr<LBInputPort>>& inputPorts() const { return inputs_; }
  const std::vector<std::shared_ptr<LBFilterPort>>& filterPorts() const { return filters_; }
  LBOutputPort* outputPortNamed(const std::string& name) const;
  LBInputPort* inputPortNamed(const std::string& name) const;
  LBFilterPort* filterPortNamed(const std::string& name) const;

  // True while an inter-app connection is live.
  bool connected() const { return connected_; }

  // Stand-ins for the hub's connection graphs: once the app named
  // `peerName` appears, this app's first output port sends to its first
  // input port (connectOutputTo), or this app's first input port takes
  // audio from its first output port (connectInputFrom); when it goes the
  // port is disconnected. Each change posts LBConnectionsChangedNotification.
  void connectOutputTo(std::string peerName);
  void connectInputFrom(std::string peerName);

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
  LBPeer& selfPeer() const { return *selfPeer_; }
  LBPeerResourceHost& resourceHost() const { return *resourceHost_; }
  // Every other app seen with metadata, in order of appearance; an app that
  // went away stays, its appeared flag cleared.
  const std::vector<std::shared_ptr<LBPeer>>& peers() const { return peers_; }
  // The known peer with this name and, when given, identifier.
  LBPeer* peerWithName(const std::string& name, const std::optional<std::string>& uniqueID) const;

  // Whether apps on other machines are looked for (the registry's setting).
  bool enableNetwork() const;
  void setEnableNetwork(bool enable);

  // The metadata record this app publishes about itself.
  DBMetadata registrationMetadata() const;

 private:
  LBLinkbusController(std::string appLaunchURL, std::string apiKey);
  void republish();
  void observePort(LBPort& port);
  // Names a new own port, makes it this app's and republishes on its changes.
  void adopt(LBPort& port, const std::string& name, const std::string& title);
  static std::vector<PortName> namesOf(const std::vector<LBPort*>& ports);
  void peerDidAppear(const std::shared_ptr<DBPeer>& dbPeer);
  void peerDidDisappear(const std::shared_ptr<DBPeer>& dbPeer);
  void announce(LBPeer& peer);
  void loadIcon(LBPeer& peer);
  void reportPeerAttributesChanged(LBPeer& peer);
  void post(const char* name, const LBPeer& peer);
  // Applies the stand-in connections to the peers as they are now.
  void applyStandInConnections();

  std::string appLaunchURL_;
  std::string apiKey_;
  bool connected_ = false;
  std::string connectOutputTo_;
  std::string connectInputFrom_;
  bool allowsMultipleInstancesInConnectionGraph_ = false;
  std::unique_ptr<DBLocalEndpoint> endpoint_;
  std::shared_ptr<DBRegistry> registry_;
  std::shared_ptr<LBPeer> selfPeer_;
  std::unique_ptr<LBPeerResourceHost> resourceHost_;
  std::vector<std::shared_ptr<LBOutputPort>> outputs_;
  std::vector<std::shared_ptr<LBInputPort>> inputs_;
  std::vector<std::shared_ptr<LBFilterPort>> filters_;
  std::vector<std::shared_ptr<LBTrigger>> triggers_;
  std::vector<std::pair<LBPort*, uint64_t>> portTokens_;
  std::vector<std::shared_ptr<LBPeer>> peers_;
  std::vector<plat::NotificationCenter::Token> registryTokens_;
  // Answers picture requests; outlives the endpoint's listener.
  std::unique_ptr<LBResourceRequestResponder> resourceResponder_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
