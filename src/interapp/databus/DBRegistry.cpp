/*
 * Finds other apps through service discovery, keeps a peer for each service name it accepts, and
 * publishes this app's own service. A browse event starts a resolve, whose answer creates or
 * updates a peer, enters it in the address map and may announce it by notification. A removed
 * service is announced only after a grace period, and its peer stays listed until the place is
 * needed. The lists are worked on from run-loop callbacks without a lock; the address map has its
 * own, so a message's sender can be looked up on other threads. peers_ and serviceNames_ run in
 * parallel and must change together.
 */
#include "interapp/databus/DBRegistry.h"

#include <algorithm>

#include "discovery/ServiceDiscovery.h"
#include "foundation/ApplicationNotifications.h"
#include "foundation/LimitedLog.h"
#include "foundation/RunLoop.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBLog.h"
#include "sys/Device.h"

namespace {

constexpr double kMetadataCoalescing = 0.1;
constexpr double kResolveTimeout = 5.0;
// A service that is removed and resolved again within this time causes neither a disappearance nor
// an appearance notification.
constexpr double kDisappearanceGrace = 4.0;
// In bytes, and exclusive: registryName shortens until the result has at most 63.
constexpr size_t kRegistryNameLimit = 64;
constexpr int kPublishAttempts = 4;
constexpr const char* kDeprecatedDeviceID = "02:00:00:00:00:00";
constexpr const char* kEllipsis = "\u2026";

std::string unescape(std::string_view text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 3) == "%28") {
      result += '(';
      // Together with the loop's own step this passes over all three characters of the escape.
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

// Keeps parentheses out of the device part, so that the last " (" in a service name is the
// separator. "Mac (2)" becomes "Mac %282%29".
std::string escape(std::string_view text) {
  std::string result;
  for (const char c : text) {
    if (c == '(') {
      result += "%28";
    } else if (c == ')') {
      result += "%29";
    } else {
      result += c;
    }
  }
  return result;
}

// Drops the last UTF-8 character of `text`.
void dropLastCharacter(std::string& text) {
  if (text.empty()) return;
  size_t at = text.size() - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  text.resize(at);
}

size_t characterCount(const std::string& text) {
  return size_t(std::count_if(text.begin(), text.end(),
                              [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Message-port frames carry a sender's name cut to the header's name field,
// so a longer name is entered under its cut form as well.
void enterName(std::map<DBPeerAddress, std::shared_ptr<DBPeer>>& map, const std::string& name,
               const std::shared_ptr<DBPeer>& peer) {
  map[name] = peer;
  if (name.size() > kMessagePortNameLength) map[name.substr(0, kMessagePortNameLength)] = peer;
}

std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

// One publication with the name and port it was made under. They let the registry recognise its
// own service in a resolve and restart with the same port.
struct DBRegistry::Published {
  std::unique_ptr<plat::ServicePublication> publication;
  std::string name;
  int32_t port = 0;
};

// Without a discovery back end nothing is browsed or published; peers then come in through
// addResolvedService.
DBRegistry::DBRegistry(DBLocalEndpoint* endpoint) : endpoint_(endpoint) {
  if (endpoint_) enterName(addressesToPeers_, endpoint_->name(), endpoint_->selfPeer());
}

DBRegistry::DBRegistry(std::string serviceType, DBLocalEndpoint* endpoint,
                       std::shared_ptr<plat::ServiceDiscovery> discovery)
    : serviceType_(std::move(serviceType)), discovery_(std::move(discovery)), deviceName_(plat::deviceName()) {
  DB_REQUIRE(!serviceType_.empty() && std::all_of(serviceType_.begin(), serviceType_.end(),
                                                  [](char c) { return c >= 'a' && c <= 'z'; }),
             "Service type must be lowercase letters only");
  restartServiceBrowser();
  setLocalEndpoint(endpoint);
  activeToken_ = plat::NotificationCenter::defaultCenter().addObserverForName(
      plat::UIApplicationDidBecomeActiveNotification, nullptr,
      [this](const plat::Notification&) { applicationDidBecomeActive(); });
  terminateToken_ = plat::NotificationCenter::defaultCenter().addObserverForName(
      plat::UIApplicationWillTerminateNotification, nullptr,
      [this](const plat::Notification&) { applicationWillTerminate(); });
}

// The endpoint, if one is set, must still be alive here, because its observers are removed from
// it.
DBRegistry::~DBRegistry() {
  if (activeToken_) plat::NotificationCenter::defaultCenter().removeObserver(activeToken_);
  if (terminateToken_) plat::NotificationCenter::defaultCenter().removeObserver(terminateToken_);
  // The delayed calls hold a plain pointer to this registry, so none may stay pending after it is
  // gone.
  plat::RunLoop::main().cancelPreviousPerformRequests(this);
  if (discovery_) setLocalEndpoint(nullptr);
  browser_.reset();
  resolving_.clear();
}

bool DBRegistry::parseRegistryName(std::string_view serviceName, std::string* peerName, std::string* deviceName) {
  // Searching from the end lets an app name contain parentheses itself: "Foo (beta) (Mac)" gives
  // the peer "Foo (beta)" and the device "Mac".
  const size_t separator = serviceName.rfind(" (");
  if (separator == std::string_view::npos) return false;
  std::string_view device = serviceName.substr(separator + 2);
  if (!device.empty()) device.remove_suffix(1);
  if (peerName) *peerName = std::string(serviceName.substr(0, separator));
  if (deviceName) *deviceName = unescape(device);
  return true;
}

std::string DBRegistry::registryName(const std::string& name, const std::string& deviceName, int collisionIndex) {
  // Appended piece by piece: the optimiser warns falsely of overlapping
  // copies in a chain of string sums.
  std::string suffix;
  // An index below 2 adds nothing; 2 turns "App (Mac)" into "App (Mac 2)". The number sits inside
  // the parentheses, so parsing returns it as part of the device name.
  if (collisionIndex >= 2) suffix.append(" ").append(std::to_string(collisionIndex));
  auto build = [&](const std::string& device) {
    std::string out = name;
    out.append(" (").append(escape(device)).append(suffix).append(")");
    return out;
  };
  std::string device = deviceName;
  std::string result = build(device);
  bool cut = false;
  // Only the device name is shortened, one character at a time and measured after escaping. For
  // the name "App" and a device of 60 ASCII letters, the full form has 66 bytes; the loop ends
  // with 54 letters and the 3-byte ellipsis, 63 bytes in all. A long app name can still leave the
  // result above the limit, because one device character is kept.
  while (result.size() >= kRegistryNameLimit && characterCount(device) > 1) {
    dropLastCharacter(device);
    cut = true;
    result = build(device + kEllipsis);
  }
  if (cut && characterCount(device) <= 1) result = build(device + kEllipsis);
  return result;
}

void DBRegistry::setLocalEndpoint(DBLocalEndpoint* endpoint) {
  if (endpoint_ && discovery_) {
    // A change still pending from the old endpoint would otherwise be carried out against the new
    // one.
    plat::RunLoop::main().cancelPreviousPerformRequests(this, "propagateMetadataChange", nullptr);
    endpoint_->metadata().removeObserver(metadataToken_);
    endpoint_->socketPortProperty().removeObserver(portToken_);
    published_.reset();
    std::lock_guard lock(mapMutex_);
    // Takes out the old endpoint's name in its full and its cut form; entries under other names or
    // socket addresses stay.
    std::erase_if(addressesToPeers_, [&](const auto& entry) {
      const auto* name = std::get_if<std::string>(&entry.first);
      return name && (*name == endpoint_->name() || *name == endpoint_->name().substr(0, kMessagePortNameLength));
    });
  }
  endpoint_ = endpoint;
  if (!endpoint_) return;
  if (discovery_) {
    publish(true, endpoint_->socketPort());
    metadataToken_ = endpoint_->metadata().observe(
        [this](const std::optional<DBMetadata>& old, const std::optional<DBMetadata>& now) {
          if (old == now) return;
          // Each change restarts the 0.1 second wait, so a burst ends in one record update, 0.1
          // seconds after its last change.
          plat::RunLoop::main().cancelPreviousPerformRequests(this, "propagateMetadataChange", nullptr);
          plat::RunLoop::main().performAfterDelay(
              kMetadataCoalescing, this, [this] { propagateMetadataChange(); }, "propagateMetadataChange");
        });
    portToken_ = endpoint_->socketPortProperty().observe([this](const int32_t&, const int32_t& port) {
      if (published_ && port == published_->port) return;
      // A republished record carries "deviceID" and a new "sequence" like
      // every other: without them, apps that resolve it again would lose
      // this app's identifier.
      publish(true, port);
    });
  }
  std::lock_guard lock(mapMutex_);
  // The app's own name leads to its self peer, so messages it sends to itself also find a sender.
  enterName(addressesToPeers_, endpoint_->name(), endpoint_->selfPeer());
}

// Builds the record from the endpoint's metadata, which must have an endpoint set. The registry's
// two entries replace any of the same name in that metadata.
std::optional<std::vector<uint8_t>> DBRegistry::txtRecord(bool withRegistryEntries) {
  DBMetadata metadata = endpoint_->metadata().get().value_or(DBMetadata{});
  if (withRegistryEntries) {
    const std::string& id = endpoint_->uniqueID();
    metadata["deviceID"] = std::vector<uint8_t>(id.begin(), id.end());
    // The number is used up even if the record is then not built or not accepted. Gaps do no harm,
    // since receivers ask only whether a sequence is newer.
    const std::string sequence = std::to_string(metadataSequenceNumber_++);
    metadata["sequence"] = std::vector<uint8_t>(sequence.begin(), sequence.end());
  }
  return DBTXTRecordFromMetadata(metadata);
}

void DBRegistry::publish(bool withRegistryEntries, int32_t port) {
  if (!endpoint_ || !discovery_ || terminating_) return;
  // The old publication goes before the new one starts, so that the two do not compete for the
  // same name.
  published_.reset();
  auto published = std::make_unique<Published>();
  published->name = registryName(endpoint_->name(), deviceName_, collisionIndex_);
  published->port = port;
  auto record = txtRecord(withRegistryEntries);
  if (!record) {
    DBLog("Warning: Unable to update TXT record data");
    // An empty record is published instead, so the app can still be found, though without its
    // identifier and metadata.
    record.emplace();
  }
  published->publication = discovery_->publish(serviceType_, published->name, uint16_t(published->port), *record,
                                               [this](int errorCode) { publishOutcome(errorCode); });
  published_ = std::move(published);
}

// Changes the record of the running publication in place, so the service is not withdrawn and
// announced anew for a metadata change.
void DBRegistry::propagateMetadataChange() {
  if (!endpoint_ || !published_) return;
  const auto record = txtRecord(true);
  if (!record || !published_->publication->setTXTRecord(*record)) DBLog("Warning: Unable to update TXT record data");
}

void DBRegistry::restartServicePublisher() {
  // After a publication was given up there is no earlier port, so the endpoint's current one is
  // used.
  if (endpoint_) publish(true, published_ ? published_->port : endpoint_->socketPort());
}

void DBRegistry::publishOutcome(int errorCode) {
  if (errorCode == 0) {
    // A success gives later failures the full number of attempts again.
    restartCount_ = 0;
    return;
  }
  if (errorCode == plat::kServiceDiscoveryNameCollision) {
    // A collision is answered with a new name and is not counted as a failed attempt.
    ++collisionIndex_;
    DBLog("Linkbus name collision: Using suffix %d", collisionIndex_);
    restartServicePublisher();
    return;
  }
  std::string reason = published_ ? published_->publication->failureReason() : std::string();
  if (reason.empty()) reason = "the discovery back end refused it (" + std::to_string(errorCode) + ")";
  // With 4 attempts, failures met at counts 0, 1 and 2 each start another try, and the one met at
  // 3 gives up.
  if (restartCount_ >= kPublishAttempts - 1) {
    // Said once, whatever the attempts before it met: other programs
    // cannot find this one from here on.
    DBLog("Could not publish \"%s\" for the other programs to find: %s",
          published_ ? published_->name.c_str() : "", reason.c_str());
    published_.reset();
    return;
  }
  ++restartCount_;
  restartServicePublisher();
}

void DBRegistry::applicationDidBecomeActive() {
  // Acts only when nothing is published, which is how a publication that was given up gets a new
  // set of attempts.
  if (published_ || !endpoint_ || !discovery_) return;
  restartCount_ = 0;
  restartServicePublisher();
}

// A program that ends leaves no service behind for the others to find.
void DBRegistry::applicationWillTerminate() {
  terminating_ = true;
  published_.reset();  // a pending metadata change then finds nothing to update
}

std::string DBRegistry::publishedName() const { return published_ ? published_->name : std::string(); }

void DBRegistry::restartServiceBrowser() {
  if (!discovery_) return;
  // Resolves under way are dropped with the old browse, but known peers stay in peers_ and are
  // matched by name when found again.
  resolving_.clear();
  changedWhileResolving_.clear();
  waiting_.clear();  // the new browse finds them again
  browser_.reset();
  browser_ = discovery_->browse(serviceType_, [this](plat::ServiceDiscovery::BrowseEvent event,
                                                     const std::string& name, const std::vector<uint8_t>& txt) {
    switch (event) {
      case plat::ServiceDiscovery::BrowseEvent::Found: serviceFound(name); break;
      case plat::ServiceDiscovery::BrowseEvent::Removed: serviceRemoved(name); break;
      case plat::ServiceDiscovery::BrowseEvent::TXTChanged: serviceTXTChanged(name, txt); break;
      case plat::ServiceDiscovery::BrowseEvent::Failed:
        DBLog("Could not search: %s", name.c_str());
        // Posted instead of called, because the restart destroys the browser whose callback is
        // running now.
        plat::RunLoop::main().post([this] { restartServiceBrowser(); });
        break;
    }
  });
}

bool DBRegistry::makeRoomForAnotherPeer(const std::string& serviceName) {
  // At the limit, one peer that has gone must leave first. The name of a service that finds no
  // room is kept for admitWaiting.
  if (peers_.size() < kMaxPeers || removeGonePeer()) return true;
  static plat::LimitedLog full("Too many peers");
  full.log("Service %s waits: already %zu peers present or in use", serviceName.c_str(), kMaxPeers);
  // Without a back end nothing would find it again.
  if (!discovery_ || std::find(waiting_.begin(), waiting_.end(), serviceName) != waiting_.end()) return false;
  waiting_.push_back(serviceName);
  // When the waiting list itself is over its limit, the name that has waited longest is given up.
  if (waiting_.size() > kMaxPeers) waiting_.pop_front();
  return false;
}

bool DBRegistry::removeGonePeer() {
  // A notification being delivered names its peer by index.
  if (delivering_ > 0) return false;
  for (size_t i = 0; i < peers_.size(); ++i) {
    // Present (its grace not over included), or found again and resolving.
    if (peers_[i]->present() || resolving_.count(serviceNames_[i])) continue;
    // This copy keeps the peer alive past its removal from the list, for the handler, the log line
    // and the map comparison below.
    const std::shared_ptr<DBPeer> peer = peers_[i];
    // The handler can refuse a peer, and the search then goes on to the next one that has gone.
    if (removalHandler_ && !removalHandler_(peer)) continue;
    static plat::LimitedLog forgot("Peer left the registry");
    forgot.log("Peer %s left the registry to make room", peer->description().c_str());
    plat::RunLoop::main().cancelPreviousPerformRequests(this, "reportPeerDisappeared", peer.get());
    // Both vectors lose the same index; otherwise every later name would belong to the wrong peer.
    serviceNames_.erase(serviceNames_.begin() + i);
    peers_.erase(peers_.begin() + i);
    std::lock_guard lock(mapMutex_);
    // Compared by peer, not by key, since a network peer can be entered under several addresses.
    std::erase_if(addressesToPeers_, [&](const auto& entry) { return entry.second == peer; });
    return true;
  }
  return false;
}

// Starting a resolve does not fill a place yet, so one free place may let several names begin.
// addResolvedService checks the room again when the answers come, and a name that finds none goes
// back to waiting.
void DBRegistry::admitWaiting() {
  while (!waiting_.empty()) {
    if (peers_.size() >= kMaxPeers && !removeGonePeer()) return;
    const std::string name = waiting_.front();
    waiting_.pop_front();
    serviceFound(name);
  }
}

void DBRegistry::serviceFound(const std::string& name) {
  // A name already known passes even when the list is full, because it needs no new place.
  if (!peerMatchingServiceName(name) && !makeRoomForAnotherPeer(name)) return;
  // A new resolve reads the record as it is now.
  changedWhileResolving_.erase(name);
  // Storing the operation under the name replaces an earlier one for the same service, so at most
  // one is kept per name.
  resolving_[name] = discovery_->resolve(
      serviceType_, name, kResolveTimeout, [this, name](const std::optional<plat::ResolvedServiceRecord>& record) {
        std::optional<DBResolvedService> service;
        if (record) service = DBResolvedService{record->name, record->addresses, record->txtRecord};
        serviceResolved(name, service);
      });
}

void DBRegistry::serviceRemoved(const std::string& name) {
  // A service that has gone should not be resolved when a place comes free.
  std::erase(waiting_, name);
  const auto peer = peerMatchingServiceName(name);
  if (!peer) return;
  // A repeated removal starts the grace period over. The peer's pointer is part of the key, so
  // each peer has its own timer.
  plat::RunLoop::main().cancelPreviousPerformRequests(this, "reportPeerDisappeared", peer.get());
  plat::RunLoop::main().performAfterDelay(
      kDisappearanceGrace, this, [this, peer] { reportPeerDisappeared(peer); }, "reportPeerDisappeared", peer.get());
}

void DBRegistry::serviceTXTChanged(const std::string& name, const std::vector<uint8_t>& txt) {
  // A resolve under way may still answer with the record as it was (for a
  // peer found again, the ended program's): the change is taken once more
  // after it.
  if (resolving_.count(name)) changedWhileResolving_[name] = txt;
  if (const auto peer = peerMatchingServiceName(name)) peer->didUpdateTXTRecordData(txt);
}

void DBRegistry::reportPeerDisappeared(const std::shared_ptr<DBPeer>& peer) {
  DBLog("Peer %s went away", peer->description().c_str());
  // Cleared before the notification, so observers already see the peer as gone. From here
  // removeGonePeer may choose it.
  peer->setPresent(false);
  postPeerNotification(DBRegistryPeerDidDisappearNotification, peer);
  // A place may be free now, once this notification is over.
  if (!waiting_.empty()) {
    // Several peers that go at nearly the same time leave one admission pending, not one each.
    plat::RunLoop::main().cancelPreviousPerformRequests(this, "admitWaiting", nullptr);
    plat::RunLoop::main().performAfterDelay(
        0, this, [this] { admitWaiting(); }, "admitWaiting");
  }
}

void DBRegistry::serviceResolved(const std::string& name, const std::optional<DBResolvedService>& service) {
  const auto resolving = resolving_.find(name);
  std::optional<std::vector<uint8_t>> changed;
  if (const auto heard = changedWhileResolving_.find(name); heard != changedWhileResolving_.end()) {
    // Taken out before any early return, so that it cannot be applied to the answer of a later
    // resolve.
    changed = std::move(heard->second);
    changedWhileResolving_.erase(heard);
  }
  if (!service) {
    DBLog("Could not resolve: %s", name.c_str());
    if (resolving != resolving_.end()) plat::RunLoop::main().post([this, name] { resolving_.erase(name); });
    return;
  }
  // The operation is calling us: drop it once this call is over.
  if (resolving != resolving_.end()) {
    auto operation = std::shared_ptr<plat::ServiceOperation>(std::move(resolving->second));
    resolving_.erase(resolving);
    plat::RunLoop::main().post([operation] {});
  }
  const bool local = DBPeer::serviceIsLocal(*service);
  // With the network switched off, peers on this machine are still accepted.
  if (!enableNetwork_ && !local) return;
  const auto metadata = DBMetadataFromTXTRecord(service->txtRecord);
  if (metadata && !local) {
    const auto id = metadata->find("deviceID");
    // Only remote peers are turned away for this identifier; a local one that carries it goes on.
    if (id != metadata->end() && text(id->second) == kDeprecatedDeviceID) {
      DBLog("Ignoring remote peer %s with deprecated ID", service->name.c_str());
      return;
    }
  }
  // On this machine an equal port means the same endpoint. Port 0 identifies nothing, so that case
  // is left to the name test below. Without these two tests the app would list itself as another
  // peer.
  if (local && published_ && !service->addresses.empty() && service->addresses.front().port() == published_->port &&
      endpoint_ && published_->port != 0)
    return;  // this app's own service
  if (local && published_ && service->name == published_->name) return;

  const auto known = peerMatchingServiceName(service->name);
  // Read before addResolvedService, which marks the peer present and would hide that it had been
  // gone.
  const bool wasPresent = known && known->present();
  // Ends a running grace period: the peer is still present then, so its short absence goes
  // unannounced.
  if (known) plat::RunLoop::main().cancelPreviousPerformRequests(this, "reportPeerDisappeared", known.get());
  const auto peer = addResolvedService(*service);
  // Its sequence number keeps an older change from replacing what the
  // resolve brought.
  if (peer && changed) peer->didUpdateTXTRecordData(*changed);
  if (peer && !wasPresent) postPeerNotification(DBRegistryPeerDidAppearNotification, peer);
}

std::shared_ptr<DBPeer> DBRegistry::peerMatchingServiceName(const std::string& name) const {
  // The full service name is compared, device part included, because apps of the same name may run
  // on several machines.
  for (size_t i = 0; i < peers_.size(); ++i)
    if (serviceNames_[i] == name) return peers_[i];
  return nullptr;
}

void DBRegistry::postPeerNotification(const char* name, const std::shared_ptr<DBPeer>& peer) {
  const auto at = std::find(peers_.begin(), peers_.end(), peer);
  plat::Value::Dictionary info;
  info["peerIndex"] = plat::Value(int64_t(at - peers_.begin()));
  info["peerName"] = plat::Value(peer->name());
  // While this is above zero removeGonePeer refuses to work, so peerIndex stays right for the
  // observers. It counts instead of flagging because an observer may set off another notification
  // inside this one.
  ++delivering_;
  plat::NotificationCenter::defaultCenter().post(name, this, plat::Value(std::move(info)));
  --delivering_;
}

std::shared_ptr<DBPeer> DBRegistry::peerMatchingAddress(const DBPeerAddress& address) const {
  std::lock_guard lock(mapMutex_);
  const auto found = addressesToPeers_.find(address);
  // The shared pointer is copied under the lock, so the caller's peer stays alive even if the
  // registry removes it right after.
  return found == addressesToPeers_.end() ? nullptr : found->second;
}

std::shared_ptr<DBPeer> DBRegistry::addResolvedService(const DBResolvedService& service) {
  std::shared_ptr<DBPeer> peer = peerMatchingServiceName(service.name);
  if (peer) {
    const bool wasPresent = peer->present();
    // A failed update returns before the map is touched, so the earlier address entries keep
    // leading to this peer.
    if (!peer->setNetService(service)) return nullptr;
    if (!wasPresent) DBLog("Peer %s reappeared", peer->description().c_str());
    std::lock_guard lock(mapMutex_);
    // The old entries go before the new ones are made, so an address the app no longer has stops
    // leading to it.
    std::erase_if(addressesToPeers_, [&](const auto& entry) { return entry.second == peer; });
  } else {
    // Asked again here, because the list may have filled while the resolve was under way.
    if (!makeRoomForAnotherPeer(service.name)) return nullptr;
    peer = DBPeer::createWithService(service, endpoint_);
    if (!peer) return nullptr;
    peers_.push_back(peer);
    serviceNames_.push_back(service.name);
    DBLog("Peer %s appeared", peer->description().c_str());
  }
  std::lock_guard lock(mapMutex_);
  // Entered by what an incoming message carries: a sender's name on a message port, a source
  // address on UDP. Each resolved address is entered, and one already held by another peer passes
  // to this one.
  if (peer->type() == DBPeer::TypeLocal) {
    enterName(addressesToPeers_, peer->name(), peer);
  } else if (peer->type() == DBPeer::TypeNetwork) {
    for (const auto& address : service.addresses) addressesToPeers_[address] = peer;
  }
  return peer;
}

// Returns a copy, so the caller can go through it while peers come and go; an index into it may no
// longer fit the registry later.
std::vector<std::shared_ptr<DBPeer>> DBRegistry::peers() const { return peers_; }
