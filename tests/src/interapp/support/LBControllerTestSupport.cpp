/*
 * Sets up a controller whose surroundings are replaced: virtual time, chosen interface addresses,
 * scripted discovery and a URL opener that only keeps a list. A test offers apps through the
 * scripted records, runs the main loop and reads the outcome from the event strings and peer
 * lists. OtherApp backs such a record with a real endpoint, so messages can pass both ways. The
 * replacements are process-wide: only one harness can stand at a time, and its destructor puts
 * them back.
 */
#include "LBControllerTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/RunLoop.h"
#include "foundation/URLOpener.h"
#include "interapp/LBConnectionGraphUpdate.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPeerResourceManager.h"
#include "interapp/LBPort.h"
#include "net/PrivateKey.h"
#include "net/ServerTrust.h"
#include "sys/HostTime.h"
#include "sys/Network.h"
#include "testsupport/RunLoopWait.h"
#include "ui/UIApplication.h"

namespace lbtest {

ControllerHarness::ControllerHarness(bool localHosts) {
  plat::Clock::useVirtualTime();
  // An empty list means that no address belongs to this machine; it is nullopt, used in the
  // destructor, that ends the override.
  plat::setInterfaceAddressesOverride(
      localHosts ? std::vector<plat::SocketAddress>{*plat::SocketAddress::fromNumericHost("127.0.0.1", 0)}
                 : std::vector<plat::SocketAddress>{});
  plat::UIApplication::sharedApplication().reset();
  // Both functions answer true and the second keeps the URL. It captures `this`, so the destructor
  // has to replace the backend.
  plat::URLOpener::shared().setBackend({[](const std::string&) { return true; }, [this](const std::string& url) {
                                          opened.push_back(url);
                                          return true;
                                        }});
  discovery = std::make_shared<plat::ScriptedServiceDiscovery>();
  plat::ServiceDiscovery::setShared(discovery);
  controller = LBLinkbusController::create("zel.linkbus://", {}, dbtest::uniqueName("controller"));
  auto& center = plat::NotificationCenter::defaultCenter();
  for (const auto& [name, mark] : {std::pair{LBPeerAppearedNotification, "+"}, {LBPeerDisappearedNotification, "-"},
                                   {LBPeerAttributesChangedNotification, "~"},
                                   {LBLinkbusControllerDidLoadPeerIconNotification, "icon "}}) {
    tokens_.push_back(center.addObserverForName(name, controller.get(), [this, mark](const plat::Notification& n) {
      // Without a peerIndex the -1 becomes a huge index and at() throws instead of naming a wrong
      // peer. The name is looked up when the observer runs, so a disappearing peer must still be
      // in the list then.
      const auto index = size_t(n.userInfo["peerIndex"].integerValue(-1));
      events.push_back(mark + controller->peers().at(index)->name());
    }));
  }
  run(0);
}

ControllerHarness::~ControllerHarness() {
  // Observers go first, so that nothing the controller posts while being destroyed reaches
  // `events` or a controller that is half gone.
  for (const auto& token : tokens_) plat::NotificationCenter::defaultCenter().removeObserver(token);
  controller.reset();
  // Lets work the controller left on the main loop finish while the scripted surroundings are
  // still in place.
  run(0);
  plat::ServiceDiscovery::setShared(nullptr);
  LBPeerResourceManager::sharedManager().memoryWarning();
  plat::URLOpener::shared().setBackend({});
  plat::UIApplication::sharedApplication().reset();
  plat::setInterfaceAddressesOverride(std::nullopt);
  plat::Clock::useRealTime();
}

std::vector<uint8_t> portRecord(const std::string& name, int32_t type, uint32_t attributes) {
  // A throwaway port without a peer writes the record, so the bytes have the format of the real
  // code; value() throws if there is none.
  LBPort port(nullptr, name, name, type);
  port.setAttributes(attributes);
  return port.dataRepresentationWithResourceHost(nullptr).value();
}

void ControllerHarness::run(double seconds) { plat::RunLoop::main().runFor(seconds); }

void ControllerHarness::offer(const std::string& name, const char* host, uint16_t port, const DBMetadata& metadata) {
  // An app "Amp" is listed as the service "Amp (other)", while peerNamed looks for plain "Amp".
  const std::string service = name + " (other)";
  // The record must be in place before found() announces the service, or there would be nothing to
  // resolve.
  discovery->records[service] = {service, port, {*plat::SocketAddress::fromNumericHost(host, port)},
                                 DBTXTRecordFromMetadata(metadata).value()};
  discovery->found(service);
  run(0);
  // A cached icon is decoded off the main thread; its notice comes before
  // the test goes on, in real time whatever the clock.
  EXPECT_TRUE(testsupport::runMainLoopUntilInRealTime([&] {
    // Resource 1 is the icon, the ID cacheIcon writes. If no peer has this name, the wait ends at
    // once.
    const LBPeer* peer = peerNamed(name);
    return !peer || !LBPeerResourceManager::sharedManager().isDecodingFromFile(1, *peer);
  })) << "the icon of " << name << " decoded from its file";
  run(0);
}

DBMetadata ControllerHarness::appMetadata(const std::string& launchURL) {
  // The version is the text character '1', not a byte of value 1.
  return {{"version", {'1'}}, {"launchURL", std::vector<uint8_t>(launchURL.begin(), launchURL.end())}};
}

void ControllerHarness::cacheIcon(const std::string& peerName) {
  auto& resources = LBPeerResourceManager::sharedManager();
  const auto stand = LBPeer::localStandInPeerWithName(peerName, "");
  std::filesystem::create_directories(resources.cachePath());
  std::filesystem::copy_file(std::string(ZELVO_FIXTURES_DIR) + "/interapp/button-icon.png", resources.pathForResourceWithID(1, *stand),
                             std::filesystem::copy_options::overwrite_existing);
}

LBPeer* ControllerHarness::peerNamed(const std::string& name) const {
  // Announced peers are searched first, then those still initializing. The controller owns the
  // result, so use it only while the peer is listed.
  for (const auto* list : {&controller->peers(), &controller->initializingPeers()})
    for (const auto& peer : *list)
      if (peer->name() == name) return peer.get();
  return nullptr;
}

OtherApp::OtherApp(ControllerHarness& harness, const std::string& appName, const char* host, DBMetadata metadata,
                   bool cacheIcon)
    : name(appName) {
  endpoint = DBLocalEndpoint::create(name);
  // After a failed create the pointers stay null; a test can tell by `endpoint`, and the
  // destructor checks it too.
  if (!endpoint) return;
  registry = std::make_shared<DBRegistry>(endpoint.get());
  endpoint->setRegistry(registry);
  endpoint->addDelegate(&inbox);
  DBLocalEndpoint& at = harness.controller->localEndpoint();
  // The app knows the controller and collects messages before it is offered, so even the
  // controller's first message finds it ready.
  controllerAtApp = registry->addResolvedService(dbtest::service(at.name(), host, uint16_t(at.socketPort())));
  if (cacheIcon) ControllerHarness::cacheIcon(name);
  harness.offer(name, host, uint16_t(endpoint->socketPort()), metadata);
  // Looked up once: null if the controller has no such peer by now, and not updated later.
  peer = harness.peerNamed(name);
}

OtherApp::~OtherApp() {
  if (!endpoint) return;
  // `inbox` is declared after `endpoint` and so is destroyed before it; the endpoint must not be
  // left with a pointer to it.
  endpoint->removeDelegate(&inbox);
  endpoint->setRegistry(nullptr);
  registry->setLocalEndpoint(nullptr);
}

void OtherApp::send(const std::vector<uint8_t>& message) {
  DBPeerSendMessage(controllerAtApp.get(), message.data(), message.size());
}

std::vector<dbtest::Bytes> OtherApp::received(uint8_t type) const {
  std::vector<dbtest::Bytes> out;
  // The type is the third byte; messages too short to have one are skipped.
  for (const auto& message : inbox.messages())
    if (message.data.size() >= 3 && message.data[2] == type) out.push_back(message.data);
  return out;
}

void trustHubKey(LBLinkbusController& controller, const plat::PrivateKey& hubKey) {
  const std::string der = hubKey.publicKeyDER();
  auto loaded = LBLoadHubPublicKey(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
  // If the key does not load, the controller keeps the one it had.
  if (loaded) controller.setHubPublicKey(std::make_unique<plat::PublicKey>(std::move(*loaded)));
}

}  // namespace lbtest
