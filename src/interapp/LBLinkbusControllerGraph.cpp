// The controller's connection graphs: the hub's signed updates checked,
// consented to, applied to the own ports and acknowledged.

#include <algorithm>

#include "foundation/Bundle.h"
#include "foundation/LimitedLog.h"
#include "foundation/NotificationCenter.h"
#include "foundation/TextEncoding.h"
#include "foundation/Timer.h"
#include "foundation/UserDefaults.h"
#include "interapp/LBConnectionGraphUpdate.h"
#include "interapp/LBFilterPort.h"
#include "interapp/LBInputPort.h"
#include "interapp/LBLinkbus.h"
#include "interapp/LBLinkbusController.h"
#include "interapp/LBOutputPort.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPort.h"
#include "interapp/databus/DBLog.h"
#include "interapp/databus/DBPeer.h"
#include "net/ServerTrust.h"
#include "ui/Alert.h"

namespace {

std::string localizedInGraph(const char* english) {
  return plat::Bundle::mainBundle().localizedStringForKey(english, "");
}

// Both arguments must yield the same T, so a raw pointer has to match the list's element type
// exactly, constness included.
template <class T>
bool contains(const std::vector<T>& list, const T& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Searches from the back, so when two ports share an identifier the one added last wins. Null
// means that no port carries it.
template <class Port>
std::shared_ptr<LBPort> lastWithIdentifier(const std::vector<std::shared_ptr<Port>>& ports, uint32_t identifier) {
  for (auto port = ports.rbegin(); port != ports.rend(); ++port)
    if ((*port)->numericIdentifier() == identifier) return *port;
  return nullptr;
}

}  // namespace

// Before the first applied update the optional is unset and a shared empty list is returned, so
// callers may iterate without a check. The reference is to live state: the next graph change
// alters what it shows.
const std::vector<LBPeer*>& LBLinkbusController::connectedPeers() const {
  static const std::vector<LBPeer*> none;
  return connectedPeers_ ? *connectedPeers_ : none;
}

const std::vector<std::shared_ptr<LBPort>>& LBLinkbusController::connectedPorts() const {
  static const std::vector<std::shared_ptr<LBPort>> none;
  return connectedPorts_ ? *connectedPorts_ : none;
}

// Takes ownership of the key. While the key is null, connectionGraphUpdateReceived drops each
// update without an answer.
void LBLinkbusController::setHubPublicKey(std::unique_ptr<plat::PublicKey> key) { hubKey_ = std::move(key); }

// Echoes the update's sequence number so that the hub can match the answer to what it sent. Status
// comes first here but second in the message call; both are uint8_t, so the compiler would not
// notice a swap.
void LBLinkbusController::sendConnectionStateAck(uint8_t status, uint8_t sequence, LBPeer& peer) {
  const std::vector<uint8_t> message = LBConnectionStateAckMessage(sequence, status);
  LBPeerSendMessage(&peer, message.data(), message.size());
}

// The checks run from cheapest trust to consent: readable, signed, from the current controller,
// agreed to by the user. An unreadable or wrongly signed message gets no acknowledgement; each
// later outcome is answered with a status of its own.
void LBLinkbusController::connectionGraphUpdateReceived(std::span<const uint8_t> message, LBPeer& sender) {
  const std::optional<LBConnectionGraphUpdate> update = LBReadConnectionGraphUpdate(message);
  if (!update) return;
  if (!hubKey_ || !LBConnectionGraphSignatureIsValid(*update, *hubKey_)) {
    static plat::LimitedLog invalid("Invalid message from peer");
    invalid.log("Invalid message from peer %s", sender.description().c_str());
    return;
  }
  const uint8_t sequence = update->sequence;
  // One peer controls at a time. The current controller passes this test on its later updates, and
  // another sender is turned away before it can raise a consent alert.
  if (controllerPeer_ && controllerPeer_ != &sender) {
    sendConnectionStateAck(LBConnectionStateOtherController, sequence, sender);
    return;
  }
  // Local peers skip consent altogether. For others it is looked up again on each update, so
  // removing the stored identifiers also affects a hub that already controls this app.
  if (sender.type() != DBPeer::TypeLocal) {
    const std::string identifier = LBHubIdentifierString(update->hubIdentifier);
    // Tested before the stored list, so a denial made in this session wins and does not bring the
    // alert up again.
    if (rejectedIdentifiers_.contains(identifier)) {
      sendConnectionStateAck(LBConnectionStateDenied, sequence, sender);
      return;
    }
    bool peered = false;
    const plat::Value stored = plat::UserDefaults::standardUserDefaults().arrayForKey(LBPeeredLinkbusIdentifiersKey);
    if (stored.isArray()) {
      for (const plat::Value& item : stored.arrayValue()) peered |= item.isString() && item.stringValue() == identifier;
    }
    if (!peered) {
      // A second hub arriving while an alert is open is told to wait but gets no alert of its own.
      // The update itself is not kept: after consent, the graph is applied only when the hub sends
      // another one.
      if (!incomingIdentifier_) performLinkbusPeering(sender, identifier);
      sendConnectionStateAck(LBConnectionStateAwaitingConsent, sequence, sender);
      return;
    }
  }
  // Must precede the processing: an update that leaves this app out makes resetConnectionGraph
  // clear the controller, and setting it afterwards would undo that.
  controllerPeer_ = &sender;
  DBLog("Connection graph update from %s.", sender.description().c_str());
  // False means that something in the update could not be resolved, not that nothing was applied:
  // the resolved part is already in force.
  if (processConnectionGraphUpdate(*update)) {
    sendConnectionStateAck(LBConnectionStateAccepted, sequence, sender);
  } else {
    DBLog("Connection graph update from %s can't be processed yet.", sender.description().c_str());
    sendConnectionStateAck(LBConnectionStateIncomplete, sequence, sender);
  }
}

// Parses into locals first, so the current state stays whole until it is known whether this app is
// still part of the graph. Returns whether everything in the update was resolved.
bool LBLinkbusController::processConnectionGraphUpdate(const LBConnectionGraphUpdate& update) {
  Graph graph;
  std::vector<LBPeer*> peers;
  std::vector<std::shared_ptr<LBPort>> ports;
  const bool complete = parseConnectionGraphUpdate(update, graph, peers, ports);
  // An update that does not list this app's own peer means it has been disconnected, so all
  // connections are cleared instead of being replaced.
  if (!contains(peers, selfPeer_.get())) {
    resetConnectionGraph();
    if (requestPort_) finishPortConnectionRequest(false);
    DBLog("Disconnected from Linkbus");
    return complete;
  }
  graph_ = std::move(graph);
  bool changes = false;
  applyConnectionGraph(&*graph_, &changes);
  // Changed attribute bits alone do not count and send no notification. An unset optional differs
  // from any vector, so the first update gets in here; after a reset the stored peer list is empty
  // while this one holds at least the own peer, so connected_ is set again then too.
  if (changes || connectedPeers_ != peers || connectedPorts_ != ports) {
    connectedPeers_ = std::move(peers);
    connectedPorts_ = std::move(ports);
    connected_ = true;
    // Posted after the members are in place, so that observers who ask the controller see the new
    // state.
    plat::NotificationCenter::defaultCenter().post(LBConnectionsChangedNotification, this);
    connectionsChanged();
  }
  // Looks in the member because the local list may have been moved from above.
  if (requestPort_ && connectedPorts_ && contains(*connectedPorts_, requestPort_)) finishPortConnectionRequest(true);

  std::string portList, peerList;
  auto add = [](std::string& list, const std::string& item) {
    if (!list.empty()) list += ", ";
    list += item;
  };
  // A port reached through several own ports is logged once. Raw pointers are enough, as the set
  // lives only as long as this log line is being built.
  std::vector<const LBPort*> seen;
  auto addPorts = [&](const std::vector<std::shared_ptr<LBPort>>& list) {
    for (const auto& port : list) {
      if (contains(seen, static_cast<const LBPort*>(port.get()))) continue;
      seen.push_back(port.get());
      add(portList, port->description());
    }
  };
  for (const auto& port : inputs_) addPorts(port->sources());
  for (const auto& port : outputs_) addPorts(port->destinations());
  for (const auto& port : filters_) {
    addPorts(port->input().sources());
    addPorts(port->output().destinations());
  }
  for (const LBPeer* peer : connectedPeers()) add(peerList, peer->description());
  DBLog("Connected to Linkbus. Ports: {%s} Peers: (%s)", portList.c_str(), peerList.c_str());
  return complete;
}

// Turns the update's peer indices and port numbers into objects without touching the controller.
// Entries that cannot be resolved are left out and make the result false; the rest still reaches
// the out parameters.
bool LBLinkbusController::parseConnectionGraphUpdate(const LBConnectionGraphUpdate& update, Graph& graph,
                                                     std::vector<LBPeer*>& peers,
                                                     std::vector<std::shared_ptr<LBPort>>& ports) const {
  // A malformed entry ended the tables: what came before it is used.
  bool result = update.tablesComplete;
  // Null stands for a peer not seen yet, so that indices stay right.
  std::vector<LBPeer*> list;
  for (const LBConnectionGraphUpdate::Peer& entry : update.peers) {
    // The name alone identifies this app when the entry has no unique ID; with one, both must
    // match, so another instance of the same name is not mistaken for it.
    if (entry.name == endpoint_->name() &&
        (!entry.uniqueID || plat::equalIgnoringCaseAndDiacritics(*entry.uniqueID, selfPeer_->uniqueID()))) {
      list.push_back(selfPeer_.get());
      continue;
    }
    LBPeer* peer = peerWithName(entry.name, entry.uniqueID);
    if (!peer) {
      DBLog("Peer referenced that is not yet recognized: '%s'", entry.name.c_str());
      result = false;
    }
    list.push_back(peer);
  }

  for (const LBConnectionGraphUpdate::Connection& connection : update.connections) {
    // An index outside the peer table ends the reading: with three peers, index 3 stops here and
    // later connections are ignored. An unknown peer or port below costs only its own connection.
    if (connection.sourcePeer >= list.size() || connection.destinationPeer >= list.size()) {
      result = false;
      break;
    }
    LBPeer* sourcePeer = list[connection.sourcePeer];
    LBPeer* destinationPeer = list[connection.destinationPeer];
    if (!sourcePeer || !destinationPeer) {
      result = false;
      continue;
    }
    const bool sourceHere = sourcePeer == selfPeer_.get();
    // Own ports come from this controller's lists, others from the peer's. Outputs are tried first
    // and filters second, since a filter can also be the source of a connection.
    std::shared_ptr<LBPort> source =
        sourceHere ? lastWithIdentifier(outputs_, connection.sourcePort)
                   : lastWithIdentifier(sourcePeer->outputPorts(), connection.sourcePort);
    if (!source)
      source = sourceHere ? lastWithIdentifier(filters_, connection.sourcePort)
                          : lastWithIdentifier(sourcePeer->filterPorts(), connection.sourcePort);
    if (!source) {
      DBLog("Invalid source port referenced (%s:%u)", sourceHere ? "(local)" : sourcePeer->description().c_str(),
            connection.sourcePort);
      result = false;
      continue;
    }
    const bool destinationHere = destinationPeer == selfPeer_.get();
    // The mirror image of the source lookup: inputs first, then filters, which can receive as
    // well.
    std::shared_ptr<LBPort> destination =
        destinationHere ? lastWithIdentifier(inputs_, connection.destinationPort)
                        : lastWithIdentifier(destinationPeer->inputPorts(), connection.destinationPort);
    if (!destination)
      destination = destinationHere ? lastWithIdentifier(filters_, connection.destinationPort)
                                    : lastWithIdentifier(destinationPeer->filterPorts(), connection.destinationPort);
    if (!destination) {
      DBLog("Invalid destination port referenced (%s:%u)",
            destinationHere ? "(local)" : destinationPeer->description().c_str(), connection.destinationPort);
      result = false;
      continue;
    }
    for (const auto& port : {source, destination}) {
      // Keeps ports in order of first appearance. The caller compares this list element by
      // element, so the order matters for detecting changes.
      if (!contains(ports, port)) ports.push_back(port);
      // Leaves an existing node alone, so a filter that is the destination of one connection and
      // the source of another keeps both its lists in one node. It also has to come before the
      // indexing below, which would otherwise create nodes with a null port.
      graph.try_emplace(port.get(), GraphNode{port, {}, {}});
    }
    graph[source.get()].destinations.push_back(destination.get());
    graph[destination.get()].sources.push_back(source.get());
  }

  // Nulls were needed only while indices were being resolved; callers get the known peers alone.
  for (LBPeer* peer : list)
    if (peer) peers.push_back(peer);
  return result;
}

// Ors together the attributes of all ports reachable from the node in one direction, not just its
// neighbours. With A feeding filter F and F feeding B, the sources of B yield the bits of F and of
// A.
uint32_t LBLinkbusController::attributesOfConnections(const Graph& graph, const GraphNode& node, bool sources,
                                                      std::vector<const GraphNode*>& path) {
  path.push_back(&node);
  uint32_t total = 0;
  for (const LBPort* key : sources ? node.sources : node.destinations) {
    const auto next = graph.find(key);
    // The path holds the nodes between the start and here, so a loop of connections ends the
    // descent instead of recursing forever.
    if (next == graph.end() || contains(path, &next->second)) continue;
    uint32_t attributes = next->second.port->attributes();
    // The app's own port next to this one does not make it live.
    if ((attributes & LBPortAttributePlaysLiveAudio) && next->second.port->peer() == node.port->peer())
      attributes &= ~uint32_t(LBPortAttributePlaysLiveAudio);
    // Only the neighbour's own bit was masked. If X is fed by Y of the same peer and Y by a live
    // port Z of another, Y's live bit is dropped but Z's still reaches X.
    total |= attributes | attributesOfConnections(graph, next->second, sources, path);
  }
  // Popped so that a node can be visited again over another branch; only nodes on the current path
  // are barred.
  path.pop_back();
  return total;
}

// Brings the own ports in line with the graph, calling setters only where a value differs. A null
// graph, or a port without a node, gives empty lists and zero attributes, which is how a reset
// disconnects everything.
void LBLinkbusController::applyConnectionGraph(const Graph* graph, bool* changesMade) {
  bool changed = false;
  auto nodeOf = [graph](const LBPort* port) -> const GraphNode* {
    if (!graph) return nullptr;
    const auto node = graph->find(port);
    return node == graph->end() ? nullptr : &node->second;
  };
  auto portsOf = [](const Graph* graph, const std::vector<const LBPort*>* keys) {
    std::vector<std::shared_ptr<LBPort>> out;
    if (!graph || !keys) return out;
    for (const LBPort* key : *keys) {
      const auto node = graph->find(key);
      if (node != graph->end()) out.push_back(node->second.port);
    }
    return out;
  };
  // A node can only come from a graph that is not null, so the check on the node also covers the
  // dereference of the graph.
  auto attributes = [graph](const GraphNode* node, bool sources) -> uint32_t {
    std::vector<const GraphNode*> path;
    return node ? attributesOfConnections(*graph, *node, sources, path) : 0;
  };
  for (const auto& port : inputs_) {
    const GraphNode* node = nodeOf(port.get());
    auto sources = portsOf(graph, node ? &node->sources : nullptr);
    // Compares order as well as content: the same sources listed in another order count as a
    // change.
    if (sources != port->sources()) {
      port->setSources(std::move(sources));
      changed = true;
    }
    const uint32_t bits = attributes(node, true);
    // Does not set the changed flag, which covers the wiring only.
    if (bits != port->connectedPortAttributes()) port->setConnectedPortAttributes(bits);
  }
  for (const auto& port : outputs_) {
    const GraphNode* node = nodeOf(port.get());
    auto destinations = portsOf(graph, node ? &node->destinations : nullptr);
    if (destinations != port->destinations()) {
      port->setDestinations(std::move(destinations));
      changed = true;
    }
    const uint32_t bits = attributes(node, false);
    if (bits != port->connectedPortAttributes()) port->setConnectedPortAttributes(bits);
  }
  // A filter has both sides: its upstream bits go to its input, its downstream bits through the
  // filter's own setter.
  for (const auto& port : filters_) {
    const GraphNode* node = nodeOf(port.get());
    auto sources = portsOf(graph, node ? &node->sources : nullptr);
    if (sources != port->input().sources()) {
      port->setSources(std::move(sources));
      changed = true;
    }
    const uint32_t upstream = attributes(node, true);
    if (upstream != port->input().connectedPortAttributes()) port->input().setConnectedPortAttributes(upstream);
    auto destinations = portsOf(graph, node ? &node->destinations : nullptr);
    if (destinations != port->output().destinations()) {
      port->setDestinations(std::move(destinations));
      changed = true;
    }
    const uint32_t downstream = attributes(node, false);
    if (downstream != port->output().connectedPortAttributes()) port->setConnectedDownstreamPortAttributes(downstream);
  }
  if (changesMade) *changesMade = changed;
}

// Clears the wiring and gives up the controller, so another hub may take over. The notification is
// sent unconditionally, hence no change flag is asked for.
void LBLinkbusController::resetConnectionGraph() {
  graph_.reset();
  applyConnectionGraph(nullptr, nullptr);
  // Leaves an empty list rather than an unset optional.
  connectedPeers_.emplace();
  connectedPorts_.emplace();
  connected_ = false;
  controllerPeer_ = nullptr;
  plat::NotificationCenter::defaultCenter().post(LBConnectionsChangedNotification, this);
  connectionsChanged();
}

// Forgets stored consent only. The current graph and this session's denials stay; the next update
// from a hub that is not local asks the user again unless it was denied.
void LBLinkbusController::resetAllPeeredConnections() {
  auto& defaults = plat::UserDefaults::standardUserDefaults();
  defaults.removeObjectForKey(LBPeeredLinkbusIdentifiersKey);
  defaults.synchronize();
}

void LBLinkbusController::performLinkbusPeering(LBPeer& hub, const std::string& identifier) {
  // A set identifier means that an alert is open; peeringAnswered clears it.
  if (incomingIdentifier_) return;
  incomingIdentifier_ = identifier;
  std::string message = localizedInGraph("Accept incoming Linkbus connection from %@?");
  if (const size_t at = message.find("%@"); at != std::string::npos) message.replace(at, 2, hub.deviceName());
  consentAlert_ = plat::Alert::create(
      plat::Alert::Style::Alert, localizedInGraph("Linkbus connection"), std::move(message), localizedInGraph("Deny"),
      {localizedInGraph("Accept")},
      [this, alive = std::weak_ptr<int>(alive_), identifier](plat::Alert& alert, int button) {
        // The answer may come after the controller is gone; the weak pointer is checked before
        // anything is reached through this.
        if (alive.expired()) return;
        // Only button 1 counts as consent, and only if it is not the cancel button. Any other
        // outcome is recorded as a denial.
        peeringAnswered(identifier, button != alert.cancelButtonIndex() && button == 1);
      });
  plat::logAlert(*consentAlert_);
  consentAlert_->show();
}

void LBLinkbusController::peeringAnswered(const std::string& identifier, bool accepted) {
  if (accepted) {
    DBLog("Linkbus: Accepted incoming connection");
    auto& defaults = plat::UserDefaults::standardUserDefaults();
    const plat::Value stored = defaults.arrayForKey(LBPeeredLinkbusIdentifiersKey);
    // A missing or unsuitable stored value starts a new list; an existing one is extended, so
    // earlier hubs stay accepted.
    plat::Value::Array identifiers = stored.isArray() ? stored.arrayValue() : plat::Value::Array{};
    identifiers.emplace_back(identifier);
    defaults.setObject(plat::Value(std::move(identifiers)), LBPeeredLinkbusIdentifiersKey);
    defaults.synchronize();
  } else {
    DBLog("Linkbus: Denied incoming connection");
    // Held in the set rather than written to the user defaults, unlike an acceptance.
    rejectedIdentifiers_.insert(identifier);
  }
  // Lets the next hub that lacks consent raise its alert.
  incomingIdentifier_.reset();
  consentAlert_.reset();
}
