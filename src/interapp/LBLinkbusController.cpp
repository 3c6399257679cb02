/*
 * Publishes an app's own ports and triggers as one metadata record on its Data Bus endpoint and
 * tracks the other apps the registry finds there. A found app waits in initializingPeers_ until
 * its icon load ends, then moves to peers_, is announced by notification, and stays until
 * letPeerGo finds nothing using it. Incoming messages are decoded where they are delivered and
 * carried out on the main run loop through onMain, which drops work of a destroyed controller or a
 * peer let go. Changes to own ports and triggers return through observers that rebuild the record.
 * Closures that outlive a call check a weak reference to alive_, so the destructor needs to expire
 * it early.
 */
#include "interapp/LBLinkbusController.h"

#include <algorithm>
#include <cstring>

#include "discovery/ServiceDiscovery.h"
#include "foundation/Bundle.h"
#include "foundation/LimitedLog.h"
#include "foundation/RunLoop.h"
#include "foundation/TextEncoding.h"
#include "foundation/Timer.h"
#include "foundation/URLOpener.h"
#include "interapp/LBConnectionGraphUpdate.h"
#include "interapp/LBControllerMessages.h"
#include "interapp/LBFilterPort.h"
#include "interapp/LBInputPort.h"
#include "interapp/LBLinkbus.h"
#include "interapp/LBOutputPort.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPeerResources.h"
#include "interapp/LBPort.h"
#include "interapp/LBRealTimeLog.h"
#include "interapp/LBTrigger.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBLog.h"
#include "interapp/databus/DBPeer.h"
#include "interapp/databus/DBRegistry.h"
#include "interapp/panel/LBLinkbusConnectionPanel.h"
#include "net/ServerTrust.h"
#include "sys/HostTime.h"
#include "sys/Thread.h"
#include "ui/Alert.h"
#include "ui/UIApplication.h"

namespace {

// Lines for --verbose: the peer's name and what it offers.
void logPeer(const LBPeer& peer, const char* what) {
  DBLog("Linkbus peer \"%s\" %s: display name \"%s\", %zu inputs, %zu outputs, %zu filters, %zu triggers",
        peer.name().c_str(), what, peer.displayName().c_str(), peer.inputPorts().size(), peer.outputPorts().size(),
        peer.filterPorts().size(), peer.triggers().size());
  // The three lists must have one common type for this braced list to compile, so ports of every
  // direction pass through the same loop.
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

// The result borrows its pointers from the shared ones in `ports`: use it at once and don't keep
// it past a change of that list.
template <class Port>
std::vector<LBPort*> plain(const std::vector<std::shared_ptr<Port>>& ports) {
  std::vector<LBPort*> out;
  for (const auto& port : ports) out.push_back(port.get());
  return out;
}

std::string localized(const char* english) {
  return plat::Bundle::mainBundle().localizedStringForKey(english, "");
}

// The hub and its helpers may call themselves "Linkbus" with anything after.
std::string_view normalisedPeerName(std::string_view name) {
  // Both sides of a comparison go through here, so "Linkbus" and "Linkbus 2" count as equal, while
  // "My Linkbus" stays itself because only the start is tested. The returned view may point into
  // `name`, which has to outlive it.
  constexpr std::string_view hub = "Linkbus";
  return name.starts_with(hub) ? hub : name;
}

// Rewind first, then play, record and the triggers without a system type.
int triggerRank(const LBTrigger& trigger) {
  // Lower ranks come first in the published list. Triggers that share rank 3 are told apart by
  // nothing here, so addTrigger relies on a stable sort to keep them in the order they were added.
  switch (trigger.systemType()) {
    case LBTriggerTypeRewind: return 0;
    case LBTriggerTypePlay: return 1;
    case LBTriggerTypeRecord: return 2;
    default: return 3;
  }
}

// Peers are compared by address, not by name, which works because each known app is represented by
// one LBPeer that is re-linked when the app comes back.
bool hasPeer(const std::vector<std::shared_ptr<LBPort>>& ports, const LBPeer* peer) {
  return std::any_of(ports.begin(), ports.end(), [peer](const auto& port) { return port->peer() == peer; });
}

// Changes under these keys reach ownTriggerChanged; a change under another key is dropped by the
// observer in addTrigger and neither republishes nor messages the peers.
constexpr const char* kTriggerKeys[] = {"state",          "title",          "selectedTitle",  "alternateTitle",
                                        "color",          "selectedColor",  "alternateColor", "icon",
                                        "selectedIcon",   "alternateIcon"};

}  // namespace

// The endpoint's delegate: every message from a known app goes to the
// controller's dispatch.
class LBLinkbusController::Dispatch : public DBLocalEndpointDelegate {
 public:
  explicit Dispatch(LBLinkbusController& controller) : controller_(controller) {}

  // The peer is found through the raw pointer in userInfo. A sender without one, such as an app
  // ignored for its lack of metadata, has its messages dropped here.
  void endpoint(DBLocalEndpoint&, std::span<const uint8_t> data, DBPeer& sender) override {
    // A peer lets go of its DBPeer's userInfo and waits out a delivery before
    // it is dropped, and the controller removes this delegate the same way.
    if (auto* peer = static_cast<LBPeer*>(sender.userInfo())) controller_.handleMessage(data, *peer);
  }

 private:
  LBLinkbusController& controller_;
};

// Only the strings are stored; create does the rest. Until it sets endpoint_, the destructor has
// nothing to undo.
LBLinkbusController::LBLinkbusController(std::string appLaunchURL, std::string apiKey)
    : appLaunchURL_(std::move(appLaunchURL)), apiKey_(std::move(apiKey)) {}

std::unique_ptr<LBLinkbusController> LBLinkbusController::create(std::string appLaunchURL, std::string apiKey,
                                                                 std::string endpointName) {
  // Both conditions are checked before anything is built, so a failed requirement leaves no
  // half-registered endpoint behind.
  DB_REQUIRE(plat::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleName").isString(),
             "Your app's Info.plist must have a CFBundleName value. Please add this to your Info.plist.");
  DB_REQUIRE(plat::isMainThread(), "You must initialise Linkbus on the main thread only");
  std::unique_ptr<LBLinkbusController> controller(
      new LBLinkbusController(std::move(appLaunchURL), std::move(apiKey)));
  // What the inter-app real-time threads log reaches the system log from
  // the main run loop.
  LBRealTimeLogStartDraining();
  controller->endpoint_ = endpointName.empty() ? DBLocalEndpoint::create() : DBLocalEndpoint::create(endpointName);
  // Returning null destroys the controller with endpoint_ still null, which makes the destructor
  // leave at its first line. Callers have to expect a null result.
  if (!controller->endpoint_) {
    auto alert = plat::Alert::create(
        plat::Alert::Style::Alert, localized("Linkbus initialization problem"),
        localized("There was a problem setting up Linkbus communication. Linkbus will be disabled."),
        localized("OK"), {}, nullptr);
    plat::logAlert(*alert);
    alert->show();
    return nullptr;
  }
  // The closures below capture this reference. It stays valid after the return because moving the
  // unique_ptr moves ownership, not the object.
  LBLinkbusController& self = *controller;
  // The first record is set before a registry is given the endpoint. Ports, triggers and the
  // resource host don't exist yet; adding them republishes the record later.
  self.endpoint_->metadata().set(self.registrationMetadata());
  self.registry_ = std::make_shared<DBRegistry>("linkbus", self.endpoint_.get(), plat::ServiceDiscovery::shared());
  self.endpoint_->setRegistry(self.registry_);
  // Own ports get this peer as their owner, so it has to exist before a port can be added.
  self.selfPeer_ = LBPeer::peerWithDBPeer(self.endpoint_->selfPeer());
  self.endpoint_->selfPeer()->setUserInfo(self.selfPeer_.get());
  self.resourceHost_ = std::make_unique<LBPeerResourceHost>();
  self.connectionPanel_ = std::make_unique<LBLinkbusConnectionPanel>(self);
  // hubKey_ stays null when no key could be loaded, and creation goes on all the same.
  if (auto key = LBLoadHubPublicKey()) self.hubKey_ = std::make_unique<plat::PublicKey>(std::move(*key));

  // Registry notifications name a peer by its index in peers(). A missing index reads as -1, and
  // with three peers an index of 3 is out of range; both give null, and the observers below then
  // do nothing.
  auto peerOf = [registry = self.registry_.get()](const plat::Notification& notification) {
    const auto peers = registry->peers();
    const int64_t index = notification.userInfo["peerIndex"].integerValue(-1);
    return index >= 0 && size_t(index) < peers.size() ? peers[size_t(index)] : nullptr;
  };
  auto& center = plat::NotificationCenter::defaultCenter();
  // Observing with this registry as the sender keeps out the notices of another controller's
  // registry. The tokens are kept because the closure refers to the controller and has to be
  // removed before it goes.
  self.registryTokens_.push_back(center.addObserverForName(
      DBRegistryPeerDidAppearNotification, self.registry_.get(), [&self, peerOf](const plat::Notification& note) {
        if (auto peer = peerOf(note)) self.peerDidAppear(peer);
      }));
  self.registryTokens_.push_back(center.addObserverForName(
      DBRegistryPeerDidDisappearNotification, self.registry_.get(), [&self, peerOf](const plat::Notification& note) {
        if (auto peer = peerOf(note)) self.peerDidDisappear(peer);
      }));
  // The registry asks before it drops a peer, and letPeerGo can refuse while the peer is still
  // referred to.
  self.registry_->setPeerRemovalHandler([&self](const std::shared_ptr<DBPeer>& peer) { return self.letPeerGo(peer); });
  // Added after the peers, the resource host and the panel exist, since a message may arrive as
  // soon as the endpoint knows the delegate.
  self.dispatch_ = std::make_unique<Dispatch>(self);
  self.endpoint_->addDelegate(self.dispatch_.get());
  LBPeerResourceManager::sharedManager().setLocalEndpoint(self.endpoint_.get());
  // A picture decoded from the file cache tells its peer as a load does.
  self.fileDecodeToken_ = LBPeerResourceManager::sharedManager().observeFileDecodes(
      [&self](const LBPeer* decodedFor, uint32_t) {
        // The decode reports a raw pointer, which is only compared against the known peers and not
        // followed; an unknown one is ignored.
        if (const auto peer = self.sharedPeer(decodedFor)) self.reportPeerAttributesChanged(*peer);
      });
  return controller;
}

// Teardown goes from the outside in: first the panel and the sources of new work, then the
// observers, then the back pointers held by ports and peers, and last the registry and endpoint
// those pointers lead to.
LBLinkbusController::~LBLinkbusController() {
  if (!endpoint_) return;  // creation failed: nothing was set up
  connectionPanel_->hide();
  connectionPanel_.reset();
  // No message is carried out from here on.
  endpoint_->removeDelegate(dispatch_.get());
  // Closures already queued on the run loop or waiting in a picture load hold a weak pointer to
  // this and return once it has expired, instead of using the destroyed controller.
  alive_.reset();
  auto& resources = LBPeerResourceManager::sharedManager();
  resources.removeFileDecodeObserver(fileDecodeToken_);
  // The resource manager is shared by the process. If another controller has put its own endpoint
  // there since, that one is left in place.
  if (resources.localEndpoint() == endpoint_.get()) resources.setLocalEndpoint(nullptr);
  if (requestTimeout_) requestTimeout_->invalidate();
  for (const auto& token : registryTokens_) plat::NotificationCenter::defaultCenter().removeObserver(token);
  // The registry is shared and may outlive this object through another holder, so the handler that
  // captures the controller is taken out explicitly.
  registry_->setPeerRemovalHandler(nullptr);
  // Covers the delayed attribute reports, which capture the controller without checking alive_.
  plat::RunLoop::main().cancelPreviousPerformRequests(this);
  // The engine may keep the ports a while longer: they forget this
  // controller and its self peer.
  for (const OwnPort& own : ownPorts_) {
    own.port->observers().removeObserver(own.token);
    own.port->setPeer(nullptr);
  }
  for (const OwnTrigger& own : ownTriggers_) own.trigger->observers().removeObserver(own.token);
  for (const auto& [peer, token] : peerTokens_) peer->observers().removeObserver(token);
  for (const auto& port : outputs_) port->detachFromEndpoint();
  for (const auto& port : inputs_) port->detachFromEndpoint();
  // ownPorts_ holds the filter port itself but not the input and output ports inside it, so their
  // peer pointers are cleared here separately.
  for (const auto& port : filters_) {
    for (LBPort* inner : {static_cast<LBPort*>(&port->input()), static_cast<LBPort*>(&port->output())})
      inner->setPeer(nullptr);
    port->input().detachFromEndpoint();
    port->output().detachFromEndpoint();
  }
  // The DBPeers are shared and may live on, so their raw pointers to the LBPeers about to be
  // destroyed are cleared in both lists.
  for (const auto* list : {&peers_, &initializingPeers_}) {
    for (const auto& peer : *list)
      if (auto dbPeer = peer->peer()) dbPeer->setUserInfo(nullptr);
  }
  endpoint_->selfPeer()->setUserInfo(nullptr);
  // Endpoint and registry know each other. Both links are cut before either is released, so
  // neither can reach the other while it is being destroyed.
  endpoint_->setRegistry(nullptr);
  registry_->setLocalEndpoint(nullptr);
  registry_.reset();
  endpoint_.reset();
}

int32_t LBLinkbusController::connectionPanelPosition() const { return connectionPanel_->position(); }

void LBLinkbusController::setConnectionPanelPosition(int32_t position) { connectionPanel_->setPosition(position); }

bool LBLinkbusController::enableNetwork() const { return registry_->enableNetwork(); }

void LBLinkbusController::setEnableNetwork(bool enable) { registry_->setEnableNetwork(enable); }

void LBLinkbusController::setAllowsMultipleInstancesInConnectionGraph(bool allows) {
  // The flag is part of the published record, so it is stored first and the record rebuilt from
  // it.
  allowsMultipleInstancesInConnectionGraph_ = allows;
  republish();
}

// Builds the whole record from the current lists each time instead of patching it. A display name
// that is missing or not a string is passed as absent.
DBMetadata LBLinkbusController::registrationMetadata() const {
  const plat::Value displayName = plat::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleDisplayName");
  return LBPeer::registrationMetadata(
      appLaunchURL_, displayName.isString() ? std::optional(displayName.stringValue()) : std::nullopt, triggers_,
      plain(inputs_), plain(outputs_), plain(filters_), allowsMultipleInstancesInConnectionGraph_,
      resourceHost_.get());
}

// Call it after the lists have been changed: the record is read from them at this moment, so a
// port added afterwards would stay unpublished until the next call.
void LBLinkbusController::republish() { endpoint_->metadata().set(registrationMetadata()); }

// Ports

void LBLinkbusController::observePort(LBPort& port) {
  // The observer captures the port by reference, so forgetPort or the destructor has to remove it
  // before the port can go.
  const uint64_t token = port.observers().observe([this, &port](std::string_view key) {
    if (key == "icon") {
      const auto own = std::find_if(ownPorts_.begin(), ownPorts_.end(), [&](const OwnPort& o) { return o.port == &port; });
      if (own != ownPorts_.end()) {
        // The port already holds its new icon when this runs. The old one is known only from the
        // copy kept in OwnPort, which is why it is taken out of the host before that copy is
        // overwritten.
        if (!own->icon.isNull()) resourceHost_->removeCachedImage(own->icon);
        own->icon = port.icon();
        if (!own->icon.isNull()) resourceHost_->cacheImage(own->icon);
      }
    }
    // Runs after the icon swap above, so the record is built when the host already has the new
    // picture.
    if (key == "attributes" || key == "title" || key == "icon") republish();
  });
  // Remembers the icon the port has now, so the first change knows which picture to take out of
  // the host.
  ownPorts_.push_back({&port, token, port.icon()});
}

// The predicate also takes the observer off, so entry and observer go together. A port that isn't
// observed changes nothing.
void LBLinkbusController::forgetPort(const LBPort& port) {
  std::erase_if(ownPorts_, [&](const OwnPort& own) {
    if (own.port != &port) return false;
    own.port->observers().removeObserver(own.token);
    return true;
  });
}

// Name, title and peer are set before the port is observed, so setting the title doesn't
// republish. The caller adds the port to its list and republishes once.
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
  // The order matters: the record is read from outputs_, so the port has to be in the list first.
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
  // A filter port takes its name, title and peer in its constructor, so it skips adopt and needs
  // only the observer.
  auto port = std::make_shared<LBFilterPort>(endpoint_.get(), selfPeer_.get(), name, title, std::move(processBlock));
  observePort(*port);
  filters_.push_back(port);
  republish();
  return port;
}

void LBLinkbusController::removeOutputPort(const std::shared_ptr<LBOutputPort>& port) {
  // A port that isn't in the list ends here, so removing one twice does no harm and doesn't
  // republish.
  if (std::erase(outputs_, port) == 0) return;
  forgetPort(*port);
  republish();
}

void LBLinkbusController::removeInputPort(const std::shared_ptr<LBInputPort>& port) {
  if (std::erase(inputs_, port) == 0) return;
  forgetPort(*port);
  republish();
}

void LBLinkbusController::removeFilterPort(const std::shared_ptr<LBFilterPort>& port) {
  if (std::erase(filters_, port) == 0) return;
  forgetPort(*port);
  republish();
  // With the last filter gone there is nothing left to bypass, so the trigger is withdrawn too. It
  // is reset after removeTrigger, which still needs the pointer to find it in the lists.
  if (filters_.empty() && filterBypassTrigger_) {
    removeTrigger(filterBypassTrigger_);
    filterBypassTrigger_.reset();
  }
}

// Names aren't checked for duplicates when ports are added; the one added first wins. The pointer
// is borrowed from filters_, and null means no match.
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
  // A port without a name or title gives an empty string, so the list has one entry for each port.
  for (const LBPort* port : ports) names.push_back({port->name().value_or(""), port->title().value_or("")});
  return names;
}

// Triggers

void LBLinkbusController::addTrigger(const std::shared_ptr<LBTrigger>& trigger) {
  // Null and repeated triggers are ignored. connectionsChanged relies on this, as it adds the
  // bypass trigger on each run while a filter is connected.
  if (!trigger || std::find(triggers_.begin(), triggers_.end(), trigger) != triggers_.end()) return;
  triggers_.push_back(trigger);
  // Sorting after each addition keeps the published order fixed. Adding play, then A and B without
  // a system type, then rewind gives rewind, play, A, B: A and B keep their order because the sort
  // is stable.
  std::stable_sort(triggers_.begin(), triggers_.end(),
                   [](const auto& a, const auto& b) { return triggerRank(*a) < triggerRank(*b); });
  republish();
  LBTrigger* raw = trigger.get();
  const uint64_t token = raw->observers().observe([this, raw](std::string_view key) {
    if (std::find(std::begin(kTriggerKeys), std::end(kTriggerKeys), key) != std::end(kTriggerKeys))
      ownTriggerChanged(*raw, key);
  });
  // The three icons are kept in the order ownTriggerChanged walks them: normal, selected,
  // alternate.
  ownTriggers_.push_back({raw, token, {raw->icon(), raw->selectedIcon(), raw->alternateIcon()}});
}

void LBLinkbusController::removeTrigger(const std::shared_ptr<LBTrigger>& trigger) {
  if (std::erase(triggers_, trigger) == 0) return;
  // The observer holds a raw pointer to the trigger, so it comes off here, while the caller's
  // shared pointer still keeps the trigger alive.
  std::erase_if(ownTriggers_, [&](const OwnTrigger& own) {
    if (own.trigger != trigger.get()) return false;
    own.trigger->observers().removeObserver(own.token);
    return true;
  });
  republish();
}

void LBLinkbusController::ownTriggerChanged(LBTrigger& trigger, std::string_view key) {
  const auto own =
      std::find_if(ownTriggers_.begin(), ownTriggers_.end(), [&](const OwnTrigger& o) { return o.trigger == &trigger; });
  if (own == ownTriggers_.end()) return;
  // This array, iconKeys and own->icons share one index order. A key that isn't an icon matches
  // none of them and leaves the host's pictures alone.
  const plat::Image* now[3] = {&trigger.icon(), &trigger.selectedIcon(), &trigger.alternateIcon()};
  const std::string_view iconKeys[3] = {"icon", "selectedIcon", "alternateIcon"};
  for (int i = 0; i < 3; ++i) {
    if (key != iconKeys[i]) continue;
    // As with ports, the old picture is known only from the remembered copy, so it leaves the host
    // before the copy is replaced.
    if (!own->icons[i].isNull()) resourceHost_->removeCachedImage(own->icons[i]);
    own->icons[i] = *now[i];
  }
  // An animated trigger's frames change too often to republish; the
  // update messages carry them.
  if (!dynamic_cast<LBAnimatedTrigger*>(&trigger)) republish();
  // Taken after the icon swap, so the record refers to pictures the host has by now. Without a
  // record no message is sent.
  const auto record = trigger.dataRepresentationWithResourceHost(resourceHost_.get());
  if (!record) return;
  const std::vector<uint8_t> message = LBTriggerUpdateMessage(*record);
  // Twice: between machines the Data Bus is datagrams that may be lost.
  for (const auto& peer : peers_) {
    LBPeerSendMessage(peer.get(), message.data(), message.size());
    LBPeerSendMessage(peer.get(), message.data(), message.size());
  }
}

void LBLinkbusController::connectionsChanged() {
  // A filter counts only when audio can pass through it, with at least one source and one
  // destination. One such filter is enough to offer the bypass trigger.
  const bool filtering = std::any_of(filters_.begin(), filters_.end(), [](const auto& filter) {
    return !filter->input().sources().empty() && !filter->output().destinations().empty();
  });
  if (!filtering) {
    // The trigger is withdrawn but the object is kept, so it comes back with the same state when a
    // filter is connected again.
    if (filterBypassTrigger_) removeTrigger(filterBypassTrigger_);
    return;
  }
  if (!filterBypassTrigger_) {
    filterBypassTrigger_ = LBTrigger::triggerWithTitle(
        localized("Bypass"), LBEmbeddedImageNamed("Bypass.png"), [this](LBTrigger& trigger, const std::vector<LBPort*>&) {
          if (filters_.empty()) return;
          // The filter added last decides for all. With states off and on, the last is on, so both
          // are switched off; the next press switches both on. This brings filters that differ
          // back in step.
          const bool bypassed = !filters_.back()->bypassed();
          for (const auto& filter : filters_) filter->setBypassed(bypassed);
          trigger.setState(bypassed ? LBTriggerStateSelected : LBTriggerStateNormal);
        });
    // The fixed identifier is set before addTrigger publishes the trigger, so other apps don't see
    // it under another number.
    filterBypassTrigger_->setNumericIdentifier(kBypassTriggerIdentifier);
  }
  // Does nothing when the trigger is already listed, so repeated graph changes don't republish it.
  addTrigger(filterBypassTrigger_);
}

// Peers

LBPeer* LBLinkbusController::peerWithName(const std::string& name, const std::optional<std::string>& uniqueID) const {
  // The first peer that matches wins. Without a uniqueID the name alone decides, so with several
  // instances of one app the caller gets the one listed first.
  const std::string_view wanted = normalisedPeerName(name);
  for (const auto& peer : peers_) {
    if (normalisedPeerName(peer->name()) != wanted) continue;
    if (uniqueID && !plat::equalIgnoringCaseAndDiacritics(peer->uniqueID(), *uniqueID)) continue;
    return peer.get();
  }
  return nullptr;
}

// Works like peerWithName but passes over peers still present. With two peers of one name, one
// present and one gone, it finds the gone one even if it is listed second.
LBPeer* LBLinkbusController::gonePeerWithName(const std::string& name,
                                              const std::optional<std::string>& uniqueID) const {
  const std::string_view wanted = normalisedPeerName(name);
  for (const auto& peer : peers_) {
    if (peer->present() || normalisedPeerName(peer->name()) != wanted) continue;
    if (uniqueID && !plat::equalIgnoringCaseAndDiacritics(peer->uniqueID(), *uniqueID)) continue;
    return peer.get();
  }
  return nullptr;
}

// Turns a raw pointer into a shared one by comparing addresses. Null means that the peer is in
// neither list, for example because it has been let go.
std::shared_ptr<LBPeer> LBLinkbusController::sharedPeer(const LBPeer* peer) const {
  for (const auto* list : {&peers_, &initializingPeers_}) {
    for (const auto& known : *list)
      if (known.get() == peer) return known;
  }
  return nullptr;
}

void LBLinkbusController::peerDidAppear(const std::shared_ptr<DBPeer>& dbPeer) {
  auto* known = static_cast<LBPeer*>(dbPeer->userInfo());
  if (!known) {
    // Only a peer no longer seen can be the one that came back: while its
    // service is still there, an app or hub of the same name (every hub's
    // counts as "Linkbus") or the same identifier (programs of one home
    // share it) is another program, and taking it for the known one would
    // hand it the known one's connections.
    known = gonePeerWithName(dbPeer->name(), dbPeer->uniqueID());
    // For an app on this machine the name alone is enough on the second try, so it is recognized
    // even if its identifier changed. Elsewhere name and identifier must both match.
    if (!known && dbPeer->type() == DBPeer::TypeLocal) known = gonePeerWithName(dbPeer->name(), std::nullopt);
    if (known) {
      DBLog("Recognized peer %s", known->description().c_str());
      // Both directions are linked: the new DBPeer leads messages to the known peer, and the known
      // peer sends through the new DBPeer. Its ports and connections are kept.
      dbPeer->setUserInfo(known);
      known->setPeer(dbPeer);
    }
  }
  if (!known) {
    auto peer = LBPeer::peerWithDBPeer(dbPeer);
    // The peer made here is dropped on return and userInfo stays null, so the app's messages are
    // ignored and letPeerGo lets it go without further work.
    if (peer->linkbusProtocolVersion() == 0) {
      DBLog("Peer %s has no metadata - ignoring", peer->description().c_str());
      return;
    }
    DBLog("Saw new peer %s", peer->description().c_str());
    dbPeer->setUserInfo(peer.get());
    LBPeer* raw = peer.get();
    // The token is stored beside the peer, because the observer has to come off before the peer or
    // the controller goes.
    peerTokens_.emplace_back(raw, raw->observers().observe([this, raw](std::string_view) { peerListsChanged(*raw); }));
    // The peer waits here until its icon load ends. post finds peers in peers_ only, so nothing is
    // announced about it before then.
    initializingPeers_.push_back(std::move(peer));
    known = raw;
  }
  auto& resources = LBPeerResourceManager::sharedManager();
  // A picture in memory or in a file that is being decoded announces the
  // peer at once: the decode's notice redraws it.
  if (resources.hasResourceWithID(1, *known)) {
    // keep comes first: announce posts by index in peers_ and would mark the peer as appeared
    // without telling anyone if it weren't there yet.
    keep(*known);
    announce(*known);
    requestPeerImageResources(*known);
    return;
  }
  // The load is given a shared pointer, so the raw `known` in the closure stays valid even if the
  // peer is let go meanwhile.
  resources.startLoadOfResourceWithID(
      1, sharedPeer(known), [this, alive = std::weak_ptr<int>(alive_), known](plat::Image, std::optional<plat::Error> error) {
        if (alive.expired()) return;
        iconLoadEnded(*known, error ? std::optional(error->localizedDescription()) : std::nullopt);
      });
}

void LBLinkbusController::iconLoadEnded(LBPeer& peer, const std::optional<std::string>& error) {
  // A peer let go while its icon loaded lives on in its load only.
  if (peer.state() & LBPeer::kStateLetGo) return;
  // A failed icon load is only logged. The peer is kept and announced as usual, just without its
  // picture.
  if (error) DBLog("Error loading icon for peer: %s", error->c_str());
  keep(peer);
  // The hub shows itself; it is not one of the apps to list.
  if (peer.name() != "Linkbus") announce(peer);
  post(LBLinkbusControllerDidLoadPeerIconNotification, peer);
  requestPeerImageResources(peer);
}

// Moves the peer from the waiting list to peers_. A peer that came back is already there and stays
// at its place.
void LBLinkbusController::keep(LBPeer& peer) {
  const auto at = std::find_if(initializingPeers_.begin(), initializingPeers_.end(),
                               [&](const auto& p) { return p.get() == &peer; });
  if (at == initializingPeers_.end()) return;
  peers_.push_back(std::move(*at));
  initializingPeers_.erase(at);
}

void LBLinkbusController::announce(LBPeer& peer) {
  // The flag lets each appearance be announced once. peerDidDisappear clears it, so an app that
  // returns is announced again.
  if (peer.state() & LBPeer::kStateAppeared) return;
  peer.setState(peer.state() | LBPeer::kStateAppeared);
  logPeer(peer, "appeared");
  post(LBPeerAppearedNotification, peer);
}

// The graph is applied again before the report is scheduled, so observers of the report find the
// own ports already up to date.
void LBLinkbusController::peerListsChanged(LBPeer& peer) {
  // The own ports pick up the remote ports' new attributes, silently.
  if (graph_) applyConnectionGraph(&*graph_, nullptr);
  requestPeerImageResources(peer);
  scheduleReportPeerAttributesChanged(peer);
}

void LBLinkbusController::requestPeerImageResources(LBPeer& peer) {
  auto& resources = LBPeerResourceManager::sharedManager();
  // The loads need a shared pointer to keep the peer alive; a peer no longer in either list gets
  // no new ones.
  const std::shared_ptr<LBPeer> shared = sharedPeer(&peer);
  if (!shared) return;
  std::vector<uint32_t> named;
  for (const auto* list : {&peer.inputPorts(), &peer.outputPorts(), &peer.filterPorts()})
    for (const auto& port : *list) named.push_back(port->iconID());
  for (const auto& trigger : peer.triggers())
    named.insert(named.end(), {trigger->iconID(), trigger->selectedIconID(), trigger->alternateIconID()});
  // Loads of pictures the peer no longer names end here: an app that
  // renames its pictures at will cannot pile loads up.
  std::vector<uint32_t> sorted = named;
  // The loads are pruned against a sorted copy, while `named` keeps its order so that port
  // pictures are requested before trigger pictures.
  std::sort(sorted.begin(), sorted.end());
  resources.keepLoadsNamed(peer, sorted);
  for (const uint32_t id : named) {
    // An identifier of 0 starts no load. A picture already there or on its way is skipped too, so
    // the list may hold duplicates.
    if (id == 0 || resources.hasResourceWithID(id, peer) || resources.isLoading(id, peer)) continue;
    resources.startLoadOfResourceWithID(
        id, shared, [this, alive = std::weak_ptr<int>(alive_), raw = &peer](plat::Image, std::optional<plat::Error> error) {
          if (!alive.expired() && !error) reportPeerAttributesChanged(*raw);
        });
  }
}

void LBLinkbusController::peerDidDisappear(const std::shared_ptr<DBPeer>& dbPeer) {
  auto* peer = static_cast<LBPeer*>(dbPeer->userInfo());
  if (!peer) return;
  // The peer itself stays in peers_, where gonePeerWithName can find it if the app comes back.
  peer->setState(peer->state() & ~LBPeer::kStateAppeared);
  // The hub going takes the connections with it: observers of the notice
  // read connected() and the ports, so the graph is reset first.
  if (peer == controllerPeer_) resetConnectionGraph();
  post(LBPeerDisappearedNotification, *peer);
}

void LBLinkbusController::scheduleReportPeerAttributesChanged(LBPeer& peer) {
  // A burst of changes (one re-read of a record tells four) gives one report.
  LBPeer* raw = &peer;
  auto& loop = plat::RunLoop::main();
  // Cancelling is limited to this peer through `raw`. Each new change restarts its wait, and the
  // reports pending for other peers are left alone.
  loop.cancelPreviousPerformRequests(this, "reportPeerAttributesChanged", raw);
  loop.performAfterDelay(
      kAttributesChangedDelay, this, [this, raw] { reportPeerAttributesChanged(*raw); }, "reportPeerAttributesChanged",
      raw);
}

void LBLinkbusController::reportPeerAttributesChanged(LBPeer& peer) {
  if (peer.state() & LBPeer::kStateLetGo) return;  // while a picture of it loaded
  logPeer(peer, "changed");
  post(LBPeerAttributesChangedNotification, peer);
}

void LBLinkbusController::post(const char* name, const LBPeer& peer) {
  const auto at = std::find_if(peers_.begin(), peers_.end(), [&](const auto& p) { return p.get() == &peer; });
  // A peer still waiting for its icon isn't in peers_ and has no index to send, so nothing is
  // posted about it.
  if (at == peers_.end()) return;
  plat::Value::Dictionary info;
  info["peerIndex"] = plat::Value(int64_t(at - peers_.begin()));
  // A count rather than a flag, because an observer may cause another post: from 2 it falls back
  // to 1 and still protects the outer one. While it is above 0, letPeerGo refuses, so the index
  // sent stays valid.
  ++posting_;
  plat::NotificationCenter::defaultCenter().post(name, this, plat::Value(std::move(info)));
  --posting_;
}

// Checks the places that refer to a peer by raw pointer or through its ports: the hub, a pending
// request, the connection lists, the graph and the own ports. A new member that refers to peers
// has to be checked here too, or letPeerGo could free a peer still in use.
bool LBLinkbusController::peerInUse(const LBPeer& peer) const {
  if (&peer == controllerPeer_ || (requestPort_ && requestPort_->peer() == &peer)) return true;
  if (connectedPeers_ && std::find(connectedPeers_->begin(), connectedPeers_->end(), &peer) != connectedPeers_->end())
    return true;
  if (connectedPorts_ && hasPeer(*connectedPorts_, &peer)) return true;
  if (graph_) {
    for (const auto& [port, node] : *graph_)
      if (node.port->peer() == &peer) return true;
  }
  for (const auto& port : inputs_)
    if (hasPeer(port->sources(), &peer)) return true;
  for (const auto& port : outputs_)
    if (hasPeer(port->destinations(), &peer)) return true;
  for (const auto& port : filters_)
    if (hasPeer(port->input().sources(), &peer) || hasPeer(port->output().destinations(), &peer)) return true;
  return false;
}

bool LBLinkbusController::letPeerGo(const std::shared_ptr<DBPeer>& dbPeer) {
  // A notification being delivered names its peer by index in peers().
  if (posting_ > 0) return false;
  auto* peer = static_cast<LBPeer*>(dbPeer->userInfo());
  if (!peer) return true;  // an app without metadata: never one of ours
  if (peer->peer() != dbPeer) {
    // Its app came back under another service, whose DBPeer it follows now.
    dbPeer->setUserInfo(nullptr);
    return true;
  }
  // Nothing has been changed up to this point, so a refusal leaves the peer fully working.
  if (peerInUse(*peer)) return false;
  // No message of it reaches the dispatch from here on; what the dispatch
  // queued for it before runs ahead of the release posted below.
  dbPeer->setUserInfo(nullptr);
  // A delivery already running may have read userInfo before it was cleared. After this wait it
  // has queued whatever it had to, which is what the release below depends on.
  endpoint_->waitForDelivery();
  // onMain, iconLoadEnded and reportPeerAttributesChanged test this flag, so work still queued for
  // the peer ends quietly.
  peer->setState(peer->state() | LBPeer::kStateLetGo);
  std::shared_ptr<LBPeer> held;
  for (auto* list : {&peers_, &initializingPeers_}) {
    const auto at = std::find_if(list->begin(), list->end(), [&](const auto& p) { return p.get() == peer; });
    if (at == list->end()) continue;
    // The list's share moves into `held`, which keeps the peer alive through the rest of this
    // function and until the delayed release.
    held = std::move(*at);
    list->erase(at);
  }
  std::erase_if(peerTokens_, [&](const std::pair<LBPeer*, uint64_t>& entry) {
    if (entry.first != peer) return false;
    peer->observers().removeObserver(entry.second);
    return true;
  });
  // The delayed report captures the peer's raw pointer without owning it, so it is cancelled
  // before the peer can be freed.
  plat::RunLoop::main().cancelPreviousPerformRequests(this, "reportPeerAttributesChanged", peer);
  // Released behind the work the dispatch queued for it (in posting order),
  // and a second after that, when no port's transmission thread can still
  // be sending through an older list of destinations. A load of its
  // pictures keeps it too, and ends without a word.
  plat::RunLoop::main().post([this, alive = std::weak_ptr<int>(alive_), held = std::move(held)] {
    if (!alive.expired())
      plat::RunLoop::main().performAfterDelay(
          1.0, this, [held] {}, "releasePeer");
  });
  return true;
}

// Messages

void LBLinkbusController::onMain(const LBPeer* sender, std::function<void(LBLinkbusController&)> work) {
  // Work is posted even when the caller is on the main thread already, so it runs in the order the
  // messages came. A null sender means that the work doesn't depend on one being around.
  plat::RunLoop::main().post([this, alive = std::weak_ptr<int>(alive_), sender, work = std::move(work)] {
    if (alive.expired()) return;
    // A peer let go meanwhile is still alive here, but no longer heard.
    if (sender && (sender->state() & LBPeer::kStateLetGo)) return;
    work(*this);
  });
}

// Runs on the thread that delivers the message, so it only decodes and leaves the controller's
// lists to work queued with onMain. `data` is borrowed for the call: whatever the queued work
// needs is copied first.
void LBLinkbusController::handleMessage(std::span<const uint8_t> data, LBPeer& sender) {
  LBPeer* peer = &sender;
  const LBControllerMessage message = LBReadControllerMessage(data);
  using Kind = LBControllerMessage::Kind;
  switch (message.kind) {
    case Kind::Ignored:
      return;
    case Kind::InvalidResourceRequest:
      return onMain(peer, [peer](LBLinkbusController&) {
        // The log is static, so its limit is shared by all senders and not counted for each peer.
        static plat::LimitedLog invalid("Invalid resource request message");
        invalid.log("Invalid resource request message from %s", peer->description().c_str());
      });
    case Kind::InvalidTriggerActivation:
      return onMain(peer, [peer](LBLinkbusController&) {
        static plat::LimitedLog invalid("Invalid trigger message");
        invalid.log("Invalid trigger message from %s", peer->description().c_str());
      });
    case Kind::ResourceRequest:
      return onMain(
          peer, [peer, id = message.identifier](LBLinkbusController& c) { c.resourceHost_->sendResource(id, peer); });
    case Kind::TriggerActivation:
      // The own triggers are read on the main thread only.
      return onMain(peer, [peer, id = message.identifier](LBLinkbusController& c) { c.triggerActivated(id, *peer); });
    case Kind::TriggerUpdate: {
      // Decoded here: the trigger keeps copies of its strings.
      std::shared_ptr<LBRemoteTrigger> update = LBRemoteTrigger::remoteTriggerWithPeer(peer, message.body);
      // A record that can't be decoded gives no trigger and ends here, before anything is queued.
      if (!update) return;
      return onMain(peer, [peer, update](LBLinkbusController& c) { c.triggerUpdated(update, *peer); });
    }
    case Kind::ConnectionGraph:
      // The graph's bytes are copied into the closure because the message buffer belongs to the
      // delivery.
      return onMain(peer, [peer, bytes = std::vector<uint8_t>(message.body.begin(), message.body.end())](
                              LBLinkbusController& c) { c.connectionGraphUpdateReceived(bytes, *peer); });
    case Kind::ActivatePeer:
      if (plat::UIApplication::sharedApplication().applicationState() != plat::UIApplication::State::Active) return;
      // The name is copied for the same reason. Null is passed as the sender, so the request is
      // still carried out if the app that asked is let go before it runs.
      return onMain(nullptr,
                    [name = std::string(message.name)](LBLinkbusController& c) { c.peerActivationAsked(name); });
  }
}

void LBLinkbusController::triggerActivated(uint32_t identifier, LBPeer& sender) {
  // Own triggers are looked up by number when the work runs. One removed since the message was
  // sent isn't found, and the press is ignored.
  const auto trigger = std::find_if(triggers_.begin(), triggers_.end(),
                                    [&](const auto& t) { return t->numericIdentifier() == identifier; });
  if (trigger == triggers_.end()) return;
  // This app's ports connected to the app that pressed it.
  std::vector<LBPort*> ports;
  for (const auto& port : inputs_)
    if (hasPeer(port->sources(), &sender)) ports.push_back(port.get());
  for (const auto& port : outputs_)
    if (hasPeer(port->destinations(), &sender)) ports.push_back(port.get());
  for (const auto& port : filters_)
    if (hasPeer(port->input().sources(), &sender) || hasPeer(port->output().destinations(), &sender))
      ports.push_back(port.get());
  const std::shared_ptr<LBTrigger> held = *trigger;  // the action may remove it
  // The action is optional. It gets the ports connected to the sender, which may be none: the
  // trigger runs even when the two apps share no connection.
  if (held->block()) held->block()(*held, ports);
}

void LBLinkbusController::triggerUpdated(const std::shared_ptr<LBRemoteTrigger>& update, LBPeer& sender) {
  // The listed trigger takes over the values instead of being replaced, so pointers to it stay
  // valid. The first match ends the search.
  for (const auto& trigger : sender.triggers()) {
    if (!trigger->sameTrigger(*update)) continue;
    trigger->takeValuesFrom(*update);
    trigger->setLastStateUpdate(plat::hostTimeSeconds());
    // The update may name pictures not loaded yet, so they are requested before the report is due.
    requestPeerImageResources(sender);
    break;
  }
  scheduleReportPeerAttributesChanged(sender);
}

void LBLinkbusController::peerActivationAsked(const std::string& name) {
  // Only a name comes with the request, so of several instances the first one listed is used.
  const LBPeer* peer = peerWithName(name, std::nullopt);
  // Apps ask this only of apps at the named peer's host: an app elsewhere
  // on the network does not make this desktop open anything.
  if (!peer || peer->type() != DBPeer::TypeLocal) return;
  const std::string url = peer->launchURL();
  if (url.empty()) return;
  const double now = plat::hostTimeSeconds();
  // The interval runs from the last URL opened, not from the last request, so a stream of dropped
  // requests can't put off the next opening. The first request passes because no time is stored
  // yet.
  if (lastActivationOpen_ && now - *lastActivationOpen_ < kActivationRequestInterval) {
    static plat::LimitedLog flood("Activate-peer requests dropped");
    flood.log("Dropped a request to activate %s: a launch URL was opened less than %g s ago", peer->description().c_str(),
              kActivationRequestInterval);
    return;
  }
  lastActivationOpen_ = now;
  plat::URLOpener::shared().openURL(url);
}

// Opens the launch URL directly when this app is active and the peer is local or a placeholder.
// Otherwise it asks the other apps at the peer's host, and the active one among them opens it.
void LBLinkbusController::activatePeer(LBPeer& peer) {
  const bool active = plat::UIApplication::sharedApplication().applicationState() == plat::UIApplication::State::Active;
  if ((peer.type() == DBPeer::TypeLocal || peer.type() == LBPeer::kTypePlaceholder) && active) {
    const std::string url = peer.launchURL();
    if (!url.empty()) plat::URLOpener::shared().openURL(url);
    // Returns even when there is no URL: the other apps aren't asked in that case.
    return;
  }
  const std::string name = peer.name();
  const auto message = LBActivatePeerMessage(name);
  if (!message) {
    DBLog("Cannot ask to activate peer %s: its name is over 255 bytes", peer.description().c_str());
    return;
  }
  // Null for a peer without a service. No address can then be compared, and only the test for two
  // local peers can pick receivers.
  const std::shared_ptr<DBPeer> target = peer.peer();
  for (const auto& other : peers_) {
    if (other.get() == &peer) continue;
    const std::shared_ptr<DBPeer> otherPeer = other->peer();
    const bool bothHere = peer.type() == DBPeer::TypeLocal && other->type() == DBPeer::TypeLocal;
    if (bothHere || (target && otherPeer && otherPeer->isAtHostWithAddress(target->address())))
      LBPeerSendMessage(other.get(), message->data(), message->size());
  }
}

void LBLinkbusController::connectToPort(const std::shared_ptr<LBPort>& port, std::function<void(bool)> completion) {
  // A new request replaces the one pending. The old timeout is stopped first so it can't end the
  // new request, and the old completion is dropped without being called.
  if (requestTimeout_) requestTimeout_->invalidate();
  requestTimeout_.reset();
  requestCompletion_ = nullptr;
  requestPort_.reset();
  // Without a hub there is nobody to ask, so the caller hears false at once, before this function
  // returns.
  if (!controllerPeer_ || !port) {
    if (completion) completion(false);
    return;
  }
  // A port without a peer is sent with an empty identifier and name.
  const LBPeer* owner = port->peer();
  const auto message =
      LBPortConnectionRequestMessage(owner ? owner->uniqueID() : std::string(), owner ? owner->name() : std::string(),
                                     port->numericIdentifier(), port->type());
  if (!message) {
    DBLog("Cannot ask to connect port %s: its app's name or identifier is over 255 bytes",
          port->description().c_str());
    if (completion) completion(false);
    return;
  }
  requestCompletion_ = std::move(completion);
  // Holding the port also makes peerInUse count its app as used, so the app isn't let go while the
  // answer is pending.
  requestPort_ = port;
  // The request is stored and its timeout running before the message goes out, so an answer finds
  // them in place. If none comes, the completion hears false.
  requestTimeout_ = plat::RunLoop::main().performAfterDelay(kPortConnectionRequestTimeout, this,
                                                            [this] { finishPortConnectionRequest(false); });
  LBPeerSendMessage(controllerPeer_, message->data(), message->size());
}

void LBLinkbusController::finishPortConnectionRequest(bool connected) {
  if (requestTimeout_) requestTimeout_->invalidate();
  requestTimeout_.reset();
  // The completion is moved out and the request cleared before the call, so the completion may
  // start another connectToPort without having it wiped afterwards.
  auto completion = std::move(requestCompletion_);
  requestCompletion_ = nullptr;
  requestPort_.reset();
  if (completion) completion(connected);
}

