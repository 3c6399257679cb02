#pragma once
// The Data Bus's map of known apps: which peer a sender name or a datagram's
// source address belongs to.
//
// Until service discovery exists, apps come in as resolved-service records
// (addResolvedService); each becomes a DBPeer, entered under its endpoint
// name (apps on this machine; a name longer than a message-port header holds
// also under its cut form) or under each of its addresses (apps on other
// machines). The endpoint's own name maps to its self peer.
//
// Threads: peerMatchingAddress runs on the endpoint's listener thread for
// every message and takes the map's lock; everything else is main-thread
// work. Peers are never removed while the registry lives.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "interapp/databus/DBPeer.h"

class DBLocalEndpoint;

class DBRegistry {
 public:
  // `endpoint` is not owned and must outlive the registry's use.
  explicit DBRegistry(DBLocalEndpoint* endpoint);

  // Splits a service name "app (device)" at its last " (": the app name
  // before, the device name after without the closing parenthesis, with
  // "%28" and "%29" turned back into "(" and ")". False without " (".
  static bool parseRegistryName(std::string_view serviceName, std::string* peerName, std::string* deviceName);

  // The peer a sender name or a source address belongs to, or null.
  std::shared_ptr<DBPeer> peerMatchingAddress(const DBPeerAddress& address) const;

  // Applies a resolved service: a new peer, or the known peer with the same
  // service name, re-entered in the map. Null when no peer can be made.
  std::shared_ptr<DBPeer> addResolvedService(const DBResolvedService& service);

  // Every peer, in order of first appearance.
  std::vector<std::shared_ptr<DBPeer>> peers() const;

 private:
  DBLocalEndpoint* const endpoint_;
  mutable std::mutex mapMutex_;
  std::map<DBPeerAddress, std::shared_ptr<DBPeer>> addressesToPeers_;
  std::vector<std::shared_ptr<DBPeer>> peers_;
  std::vector<std::string> serviceNames_;  // beside peers_
};
