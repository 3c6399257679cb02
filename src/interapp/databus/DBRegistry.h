#pragma once
// How the apps of the Data Bus find each other, and the map that tells the
// endpoint which peer a message came from.
//
// With a service type and a discovery back end, the registry publishes this
// app's endpoint as a service named "app (device)" with the endpoint's UDP
// port and its metadata as the TXT record (plus "deviceID" and a rising
// "sequence"), browses for the services of the same type, resolves each
// one, and keeps one DBPeer per app, entered under its endpoint name (apps
// on this machine; a name longer than a message-port header holds also
// under its cut form) or under each of its addresses (apps elsewhere). Apps
// that appear and go are announced by the two notifications below, whose
// user info holds "peerIndex" (the peer is peers()[peerIndex]) and
// "peerName". Without a back end the registry is only the map, fed through
// addResolvedService.
//
// Threads: peerMatchingAddress runs on the endpoint's listener thread for
// every message and takes the map's lock; everything else is main-thread
// work, discovery events included. When the application is about to
// terminate the service is withdrawn, for good.
//
// Places: the registry holds at most kMaxPeers peers, so that a flood of
// services cannot grow the map without end. An app present keeps its place;
// when a new one needs a place and all are taken, the oldest peer that has
// gone (its disappearance announced, its record not being resolved again)
// leaves the list and the map, unless the removal handler keeps it. An app
// that comes back after that is a new peer. A new app for which no place
// can be made waits (logged; the last kMaxPeers names at most) and is taken
// in once a peer goes, unless its record went meanwhile. Nothing leaves
// while a notification is being delivered: its "peerIndex" stays good.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interapp/databus/DBPeer.h"
#include "foundation/Observable.h"
#include "foundation/NotificationCenter.h"

class DBLocalEndpoint;
namespace plat {
class ServiceDiscovery;
class ServicePublication;
class ServiceOperation;
}  // namespace plat

inline constexpr const char* DBRegistryPeerDidAppearNotification = "DBRegistryPeerDidAppearNotification";
inline constexpr const char* DBRegistryPeerDidDisappearNotification = "DBRegistryPeerDidDisappearNotification";

class DBRegistry {
 public:
  static constexpr size_t kMaxPeers = 128;
  // The longest app name, in bytes of UTF-8, that every discovery back end
  // publishes on any machine: a DNS-SD instance name holds 63 bytes, and the
  // shortest registry name adds 12 to the app's (" (", one character of the
  // device name of up to 4 bytes, "…", a one-digit collision suffix " N" and
  // ")"). Within it the local back end's file names always fit. Programs
  // refuse a longer name before they start rather than run unfound.
  static constexpr size_t kMaxAppNameBytes = 51;

  // Only the map: `endpoint` (not owned, may be null) must outlive the
  // registry's use.
  explicit DBRegistry(DBLocalEndpoint* endpoint);
  // Publishes and browses through `discovery`. The service type is lower-case
  // letters only (a caller error otherwise).
  DBRegistry(std::string serviceType, DBLocalEndpoint* endpoint, std::shared_ptr<plat::ServiceDiscovery> discovery);
  ~DBRegistry();
  DBRegistry(const DBRegistry&) = delete;
  DBRegistry& operator=(const DBRegistry&) = delete;

  // Splits a service name "app (device)" at its last " (": the app name
  // before, the device name after without the closing parenthesis, with
  // "%28" and "%29" turned back into "(" and ")". False without " (".
  static bool parseRegistryName(std::string_view serviceName, std::string* peerName, std::string* deviceName);
  // "name (device)", the device's parentheses escaped, " N" before the
  // closing parenthesis from collision index 2 on; the device name is cut
  // by whole characters, with "…", until the name is below 64 bytes.
  static std::string registryName(const std::string& name, const std::string& deviceName, int collisionIndex);
  std::string registryNameForPeerWithName(const std::string& name, const std::string& deviceName) const {
    return registryName(name, deviceName, collisionIndex_);
  }

  // Stops publishing the old endpoint and publishes the new one (none: stop).
  void setLocalEndpoint(DBLocalEndpoint* endpoint);

  // The peer a sender name or a source address belongs to, or null. Any thread.
  std::shared_ptr<DBPeer> peerMatchingAddress(const DBPeerAddress& address) const;

  // Applies a resolved service: a new peer, or the known peer with the same
  // service name, re-entered in the map. Null when no peer can be made.
  std::shared_ptr<DBPeer> addResolvedService(const DBResolvedService& service);

  // Every peer holding a place, in order of first appearance.
  std::vector<std::shared_ptr<DBPeer>> peers() const;

  // Asked, on the main thread, before a gone peer leaves to make room:
  // false keeps it (it is still in use), true lets it go (whoever holds it
  // through its userInfo has let go of it). None: every gone peer may go.
  using PeerRemovalHandler = std::function<bool(const std::shared_ptr<DBPeer>& peer)>;
  void setPeerRemovalHandler(PeerRemovalHandler handler) { removalHandler_ = std::move(handler); }

  bool enableNetwork() const { return enableNetwork_; }
  void setEnableNetwork(bool enable) { enableNetwork_ = enable; }
  const std::string& serviceType() const { return serviceType_; }
  // The name this app is published under (or is being published under);
  // empty while nothing is, as after a publish given up. A publish is given
  // up after four failures other than a collision (which takes the next
  // suffix instead), said in one line with the back end's reason; the
  // application's becoming active tries again.
  std::string publishedName() const;
  uint32_t metadataSequenceNumber() const { return metadataSequenceNumber_; }

  // Builds the TXT record from the endpoint's metadata and publishes it.
  void propagateMetadataChange();
  void restartServicePublisher();
  void restartServiceBrowser();
  void reportPeerDisappeared(const std::shared_ptr<DBPeer>& peer);

 private:
  struct Published;

  void publish(bool withRegistryEntries, int32_t port);
  void publishOutcome(int errorCode);
  void applicationDidBecomeActive();
  void applicationWillTerminate();
  // Whether a service not seen yet may become a peer, a gone peer leaving
  // if need be; when not, the name waits (logged).
  bool makeRoomForAnotherPeer(const std::string& serviceName);
  // Removes the oldest gone peer that may go; false when none may.
  bool removeGonePeer();
  // Takes in the waiting names while there is room.
  void admitWaiting();
  void serviceFound(const std::string& name);
  void serviceRemoved(const std::string& name);
  void serviceTXTChanged(const std::string& name, const std::vector<uint8_t>& txt);
  void serviceResolved(const std::string& name, const std::optional<DBResolvedService>& service);
  std::shared_ptr<DBPeer> peerMatchingServiceName(const std::string& name) const;
  void postPeerNotification(const char* name, const std::shared_ptr<DBPeer>& peer);
  std::optional<std::vector<uint8_t>> txtRecord(bool withRegistryEntries);

  DBLocalEndpoint* endpoint_ = nullptr;
  std::string serviceType_;
  std::shared_ptr<plat::ServiceDiscovery> discovery_;
  std::string deviceName_;

  mutable std::mutex mapMutex_;
  std::map<DBPeerAddress, std::shared_ptr<DBPeer>> addressesToPeers_;
  std::vector<std::shared_ptr<DBPeer>> peers_;
  std::vector<std::string> serviceNames_;  // beside peers_
  // Services found while no place could be made, oldest first.
  std::deque<std::string> waiting_;
  PeerRemovalHandler removalHandler_;
  int delivering_ = 0;  // notifications being delivered

  std::unique_ptr<Published> published_;
  std::unique_ptr<plat::ServiceOperation> browser_;
  std::map<std::string, std::unique_ptr<plat::ServiceOperation>> resolving_;
  // The latest record change heard for a name still being resolved: the
  // resolve may hand over the record as it was before.
  std::map<std::string, std::vector<uint8_t>> changedWhileResolving_;
  uint32_t metadataSequenceNumber_ = 0;
  int restartCount_ = 0;
  int collisionIndex_ = 1;
  bool enableNetwork_ = true;
  bool terminating_ = false;
  plat::Observable<std::optional<DBMetadata>>::Token metadataToken_ = 0;
  plat::Observable<int32_t>::Token portToken_ = 0;
  plat::NotificationCenter::Token activeToken_;
  plat::NotificationCenter::Token terminateToken_;
};
