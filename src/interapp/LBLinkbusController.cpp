#include "interapp/LBLinkbusController.h"

#include <algorithm>
#include <cstring>

#include "discovery/ServiceDiscovery.h"
#include "foundation/Bundle.h"
#include "foundation/RunLoop.h"
#include "interapp/LBFilterPort.h"
#include "interapp/LBInputPort.h"
#include "interapp/LBLinkbus.h"
#include "interapp/LBOutputPort.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPeerResources.h"
#include "interapp/LBPort.h"
#include "interapp/LBTrigger.h"
#include "interapp/LBRealTimeLog.h"
#include "interapp/LBResourceRequestResponder.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBLog.h"
#include "interapp/databus/DBPeer.h"
#include "interapp/databus/DBRegistry.h"
#include "ui/Alert.h"

namespace {

// Lines for --verbose: the peer's name and what it offers.
void logPeer(const LBPeer& peer, const char* what) {
  DBLog("Linkbus peer \"%s\" %s: display name \"%s\", %zu inputs, %zu outputs, %zu filters, %zu triggers",
        peer.name().c_str(), what, peer.displayName().c_str(), peer.inputPorts().size(), peer.outputPorts().size(),
        peer.filterPorts().size(), peer.triggers().size());
  for (const auto* list : {&peer.inputPorts(), &peer.outputPorts(), &peer.filterPorts()}) {
    for (const auto& port : *list) {
      const char* kind = port->type() == LBPortTypeInput ? "input" : port->type() == LBPortTypeFilter ? "filter"
                                                                                                      : "output";
      DBLog("Linkbus peer \"%s\" %s port \"%s\" titled \"%s\", identifier %u", peer.name().c_str(), kind,
            port->name().value_or(std::string()).c_str(), port->title().value_or(std::string()).c_str(),
            port->numericIdentifier());
    }
  }
  for (const auto& trigger : peer.triggers()) {
    DBLog("Linkbus peer \"%s\" trigger %u \"%s\", state %d", peer.name().c_str(), trigger->numericIdentifier(),
          trigger->title().value_or(std::string()).c_str(), trigger->state());
  }
}

template <class Port>
std::vector<LBPort*> plain(const std::vector<std::shared_ptr<Port>>& ports) {
  std::vector<LBPort*> out;
  for (const auto& port : ports) out.push_back(port.get());
  return out;
}

}  // namespace

LBLinkbusController::LBLinkbusController(std::string appLaunchURL, std::string apiKey)
    : appLaunchURL_(std::move(appLaunchURL)),
      apiKey_(std::move(apiKey)),
      resourceHost_(std::make_unique<LBPeerResourceHost>()) {}

std::unique_ptr<LBLinkbusController> LBLinkbusController::create(std::string appLaunchURL, std::string apiKey,
                                                                 std::string endpointName) {
  std::unique_ptr<LBLinkbusController> controller(
      new LBLinkbusController(std::move(appLaunchURL), std::move(apiKey)));
  // What the inter-app real-time threads log reaches the system log from
  // the main run loop.
  LBRealTimeLogStartDraining();
  controller->endpoint_ = endpointName.empty() ? DBLocalEndpoint::create() : DBLocalEndpoint::create(endpointName);
  if (!controller->endpoint_) {
    plat::Alert::create(plat::Alert::Style::Alert, "Linkbus initialization problem",
                        "There was a problem setting up Linkbus communication. Linkbus will be disabled.", "OK", {},
                        nullptr)
        ->show();
    return nullptr;
  }
  LBLinkbusController& self = *controller;
  self.endpoint_->metadata().set(self.registrationMetadata());
  self.registry_ = std::make_shared<DBRegistry>("linkbus", self.endpoint_.get(), plat::ServiceDiscovery::shared());
  self.endpoint_->setRegistry(self.registry_);
  self.selfPeer_ = LBPeer::peerWithDBPeer(self.endpoint_->selfPeer());
  self.endpoint_->selfPeer()->setUserInfo(self.selfPeer_.get());
  self.resourceResponder_ = std::make_unique<LBResourceRequestResponder>(
      *self.resourceHost_, [&self](const DBPeer* sender) -> LBPeer* {
        for (const auto& peer : self.peers_)
          if (peer->peer().get() == sender) return peer.get();
        return nullptr;
      });
  self.endpoint_->addDelegate(self.resourceResponder_.get());
  LBPeerResourceManager::sharedManager().setLocalEndpoint(self.endpoint_.get());

  auto peerOf = [registry = self.registry_.get()](const plat::Notification& notification) {
    const auto peers = registry->peers();
    const int64_t index = notification.userInfo["peerIndex"].integerValue(-1);
    return index >= 0 && size_t(index) < peers.size() ? peers[size_t(index)] : nullptr;
  };
  auto& center = plat::NotificationCenter::defaultCenter();
  self.registryTokens_.push_back(center.addObserverForName(
      DBRegistryPeerDidAppearNotification, self.registry_.get(), [&self, peerOf](const plat::Notification& note) {
        if (auto peer = peerOf(note)) self.peerDidAppear(peer);
      }));
  self.registryTokens_.push_back(center.addObserverForName(
      DBRegistryPeerDidDisappearNotification, self.registry_.get(), [&self, peerOf](const plat::Notification& note) {
        if (auto peer = peerOf(note)) self.peerDidDisappear(peer);
      }));
  return controller;
}

LBLinkbusController::~LBLinkbusController() {
  // The engine may keep the ports a while longer: they forget this
  // controller and its self peer.
  for (const auto& [port, token] : portTokens_) {
    port->observers().removeObserver(token);
    port->setPeer(nullptr);
  }
  for (const auto& port : outputs_) port->detachFromEndpoint();
  for (const auto& port : inputs_) port->detachFromEndpoint();
  for (const auto& port : filters_) {
    for (LBPort* inner : {static_cast<LBPort*>(&port->input()), static_cast<LBPort*>(&port->output())})
      inner->setPeer(nullptr);
    port->input().detachFromEndpoint();
    port->output().detachFromEndpoint();
  }
  for (const auto& token : registryTokens_) plat::NotificationCenter::defaultCenter().removeObserver(token);
  plat::RunLoop::main().cancelPreviousPerformRequests(this);
  for (const auto& peer : peers_) {
    if (auto dbPeer = peer->peer()) dbPeer->setUserInfo(nullptr);
  }
  endpoint_->selfPeer()->setUserInfo(nullptr);
  auto& resources = LBPeerResourceManager::sharedManager();
  if (resources.localEndpoint() == endpoint_.get()) resources.setLocalEndpoint(nullptr);
  endpoint_->setRegistry(nullptr);
  registry_->setLocalEndpoint(nullptr);
  registry_.reset();
  endpoint_.reset();
}

bool LBLinkbusController::enableNetwork() const { return registry_->enableNetwork(); }

void LBLinkbusController::setEnableNetwork(bool enable) { registry_->setEnableNetwork(enable); }

DBMetadata LBLinkbusController::registrationMetadata() const {
  const plat::Value displayName = plat::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleDisplayName");
  return LBPeer::registrationMetadata(
      appLaunchURL_, displayName.isString() ? std::optional(displayName.stringValue()) : std::nullopt, triggers_,
      plain(inputs_), plain(outputs_), plain(filters_), allowsMultipleInstancesInConnectionGraph_,
      resourceHost_.get());
}

void LBLinkbusController::republish() { endpoint_->metadata().set(registrationMetadata()); }

void LBLinkbusController::observePort(LBPort& port) {
  portTokens_.emplace_back(&port, port.observers().observe([this](std::string_view key) {
    if (key == "attributes" || key == "title" || key == "icon") republish();
  }));
}

void LBLinkbusController::adopt(LBPort& port, const std::string& name, const std::string& title) {
  DB_REQUIRE(!name.empty(), "You must provide a port name");
  port.setName(name);
  port.setTitle(title);
  port.setPeer(selfPeer_.get());
  observePort(port);
}

std::shared_ptr<LBOutputPort> LBLinkbusController::addOutputPortNamed(const std::string& name,
                                                                      const std::string& title) {
  auto port = std::make_shared<LBOutputPort>(endpoint_.get());
  adopt(*port, name, title);
  outputs_.push_back(port);
  republish();
  return port;
}

std::shared_ptr<LBInputPort> LBLinkbusController::addInputPortNamed(const std::string& name, const std::string& title) {
  auto port = std::make_shared<LBInputPort>(endpoint_.get());
  adopt(*port, name, title);
  inputs_.push_back(port);
  republish();
  return port;
}

std::shared_ptr<LBFilterPort> LBLinkbusController::addFilterPortNamed(
    const std::string& name, const std::string& title,
    std::function<void(AudioBufferList*, UInt32, const AudioTimeStamp&)> processBlock) {
  DB_REQUIRE(!name.empty(), "You must provide a port name");
  auto port = std::make_shared<LBFilterPort>(endpoint_.get(), selfPeer_.get(), name, title, std::move(processBlock));
  observePort(*port);
  filters_.push_back(port);
  republish();
  return port;
}

LBFilterPort* LBLinkbusController::filterPortNamed(const std::string& name) const {
  for (const auto& port : filters_)
    if (port->name() == name) return port.get();
  return nullptr;
}

LBOutputPort* LBLinkbusController::outputPortNamed(const std::string& name) const {
  for (const auto& port : outputs_)
    if (port->name() == name) return port.get();
  return nullptr;
}

LBInputPort* LBLinkbusController::inputPortNamed(const std::string& name) const {
  for (const auto& port : inputs_)
    if (port->name() == name) return port.get();
  return nullptr;
}

std::vector<LBLinkbusController::PortName> LBLinkbusController::outputPortNames() const {
  return namesOf(plain(outputs_));
}

std::vector<LBLinkbusController::PortName> LBLinkbusController::inputPortNames() const {
  return namesOf(plain(inputs_));
}

std::vector<LBLinkbusController::PortName> LBLinkbusController::namesOf(const std::vector<LBPort*>& ports) {
  std::vector<PortName> names;
  for (const LBPort* port : ports) names.push_back({port->name().value_or(""), port->title().value_or("")});
  return names;
}

LBPeer* LBLinkbusController::peerWithName(const std::string& name, const std::optional<std::string>& uniqueID) const {
  for (const auto& peer : peers_) {
    if (peer->name() == name && (!uniqueID || peer->uniqueID() == *uniqueID)) return peer.get();
  }
  return nullptr;
}

void LBLinkbusController::peerDidAppear(const std::shared_ptr<DBPeer>& dbPeer) {
  auto* known = static_cast<LBPeer*>(dbPeer->userInfo());
  if (!known) {
    known = peerWithName(dbPeer->name(), dbPeer->uniqueID());
    if (!known && dbPeer->type() == DBPeer::TypeLocal) known = peerWithName(dbPeer->name(), std::nullopt);
    if (known) {
      DBLog("Recognized peer %s", known->description().c_str());
      dbPeer->setUserInfo(known);
      known->setPeer(dbPeer);
    }
  }
  if (!known) {
    auto peer = LBPeer::peerWithDBPeer(dbPeer);
    if (peer->linkbusProtocolVersion() == 0) {
      DBLog("Peer %s has no metadata - ignoring", peer->description().c_str());
      return;
    }
    DBLog("Saw new peer %s", peer->description().c_str());
    dbPeer->setUserInfo(peer.get());
    LBPeer* raw = peer.get();
    // A burst of list changes (one re-read tells four) gives one report.
    peer->observers().observe([this, raw](std::string_view) {
      plat::RunLoop::main().cancelPreviousPerformRequests(this, "reportPeerAttributesChanged", raw);
      plat::RunLoop::main().performAfterDelay(
          0.01, this, [this, raw] { reportPeerAttributesChanged(*raw); }, "reportPeerAttributesChanged", raw);
    });
    peers_.push_back(std::move(peer));
    known = raw;
  }
  announce(*known);
}

void LBLinkbusController::announce(LBPeer& peer) {
  if (peer.state() & LBPeer::kStateAppeared) return;
  peer.setState(peer.state() | LBPeer::kStateAppeared);
  logPeer(peer, "appeared");
  post(LBPeerAppearedNotification, peer);
  loadIcon(peer);
  applyStandInConnections();
}

void LBLinkbusController::loadIcon(LBPeer& peer) {
  auto& resources = LBPeerResourceManager::sharedManager();
  if (!peer.icon().isNull()) return;
  const auto at = std::find_if(peers_.begin(), peers_.end(), [&](const auto& p) { return p.get() == &peer; });
  if (at == peers_.end()) return;
  resources.startLoadOfResourceWithID(
      1, *at, [this, alive = std::weak_ptr<int>(alive_), weakPeer = std::weak_ptr<LBPeer>(*at)](
                  plat::Image image, std::optional<plat::Error>) {
        const auto loaded = weakPeer.lock();
        if (alive.expired() || image.isNull() || !loaded) return;
        post(LBLinkbusControllerDidLoadPeerIconNotification, *loaded);
      });
}

void LBLinkbusController::peerDidDisappear(const std::shared_ptr<DBPeer>& dbPeer) {
  auto* peer = static_cast<LBPeer*>(dbPeer->userInfo());
  if (!peer) return;
  peer->setState(peer->state() & ~LBPeer::kStateAppeared);
  post(LBPeerDisappearedNotification, *peer);
  applyStandInConnections();
}

void LBLinkbusController::reportPeerAttributesChanged(LBPeer& peer) {
  logPeer(peer, "changed");
  post(LBPeerAttributesChangedNotification, peer);
  applyStandInConnections();
}

void LBLinkbusController::connectOutputTo(std::string peerName) {
  connectOutputTo_ = std::move(peerName);
  applyStandInConnections();
}

void LBLinkbusController::connectInputFrom(std::string peerName) {
  connectInputFrom_ = std::move(peerName);
  applyStandInConnections();
}

void LBLinkbusController::applyStandInConnections() {
  auto presentPeer = [this](const std::string& name) -> LBPeer* {
    if (name.empty()) return nullptr;
    for (const auto& peer : peers_)
      if (peer->name() == name && (peer->state() & LBPeer::kStateAppeared)) return peer.get();
    return nullptr;
  };
  bool changed = false;
  if (!outputs_.empty() && !connectOutputTo_.empty()) {
    const LBPeer* peer = presentPeer(connectOutputTo_);
    std::vector<std::shared_ptr<LBPort>> destinations;
    if (peer && !peer->inputPorts().empty()) destinations.push_back(peer->inputPorts().front());
    if (destinations != outputs_.front()->destinations()) {
      outputs_.front()->setDestinations(destinations);
      changed = true;
    }
  }
  if (!inputs_.empty() && !connectInputFrom_.empty()) {
    const LBPeer* peer = presentPeer(connectInputFrom_);
    std::vector<std::shared_ptr<LBPort>> sources;
    if (peer && !peer->outputPorts().empty()) sources.push_back(peer->outputPorts().front());
    if (sources != inputs_.front()->sources()) {
      inputs_.front()->setSources(sources);
      changed = true;
    }
  }
  if (!changed) return;
  connected_ = (!outputs_.empty() && !outputs_.front()->destinations().empty()) ||
               (!inputs_.empty() && !inputs_.front()->sources().empty());
  plat::NotificationCenter::defaultCenter().post(LBConnectionsChangedNotification, this);
}

void LBLinkbusController::post(const char* name, const LBPeer& peer) {
  const auto at = std::find_if(peers_.begin(), peers_.end(), [&](const auto& p) { return p.get() == &peer; });
  plat::Value::Dictionary info;
  info["peerIndex"] = plat::Value(int64_t(at - peers_.begin()));
  plat::NotificationCenter::defaultCenter().post(name, this, plat::Value(std::move(info)));
}
