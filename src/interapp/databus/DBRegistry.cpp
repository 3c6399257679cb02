#include "interapp/databus/DBRegistry.h"

#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBLog.h"

namespace {

std::string unescape(std::string_view text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 3) == "%28") {
      result += '(';
      i += 2;
    } else if (text.substr(i, 3) == "%29") {
      result += ')';
      i += 2;
    } else {
      result += text[i];
    }
  }
  return result;
}

// Message-port frames carry a sender's name cut to the header's name field,
// so a longer name is entered under its cut form as well.
void enterName(std::map<DBPeerAddress, std::shared_ptr<DBPeer>>& map, const std::string& name,
               const std::shared_ptr<DBPeer>& peer) {
  map[name] = peer;
  if (name.size() > kMessagePortNameLength) map[name.substr(0, kMessagePortNameLength)] = peer;
}

}  // namespace

DBRegistry::DBRegistry(DBLocalEndpoint* endpoint) : endpoint_(endpoint) {
  if (endpoint_) enterName(addressesToPeers_, endpoint_->name(), endpoint_->selfPeer());
}

bool DBRegistry::parseRegistryName(std::string_view serviceName, std::string* peerName, std::string* deviceName) {
  const size_t separator = serviceName.rfind(" (");
  if (separator == std::string_view::npos) return false;
  std::string_view device = serviceName.substr(separator + 2);
  if (!device.empty()) device.remove_suffix(1);
  if (peerName) *peerName = std::string(serviceName.substr(0, separator));
  if (deviceName) *deviceName = unescape(device);
  return true;
}

std::shared_ptr<DBPeer> DBRegistry::peerMatchingAddress(const DBPeerAddress& address) const {
  std::lock_guard lock(mapMutex_);
  const auto found = addressesToPeers_.find(address);
  return found == addressesToPeers_.end() ? nullptr : found->second;
}

std::shared_ptr<DBPeer> DBRegistry::addResolvedService(const DBResolvedService& service) {
  std::shared_ptr<DBPeer> peer;
  for (size_t i = 0; i < peers_.size() && !peer; ++i) {
    if (serviceNames_[i] == service.name) peer = peers_[i];
  }
  if (peer) {
    const bool wasPresent = peer->present();
    if (!peer->setNetService(service)) return nullptr;
    if (!wasPresent) DBLog("Peer %s reappeared", peer->description().c_str());
    std::lock_guard lock(mapMutex_);
    std::erase_if(addressesToPeers_, [&](const auto& entry) { return entry.second == peer; });
  } else {
    peer = DBPeer::createWithService(service, endpoint_);
    if (!peer) return nullptr;
    peers_.push_back(peer);
    serviceNames_.push_back(service.name);
    DBLog("Peer %s appeared", peer->description().c_str());
  }
  std::lock_guard lock(mapMutex_);
  if (peer->type() == DBPeer::TypeLocal) {
    enterName(addressesToPeers_, peer->name(), peer);
  } else if (peer->type() == DBPeer::TypeNetwork) {
    for (const auto& address : service.addresses) addressesToPeers_[address] = peer;
  }
  return peer;
}

std::vector<std::shared_ptr<DBPeer>> DBRegistry::peers() const { return peers_; }
