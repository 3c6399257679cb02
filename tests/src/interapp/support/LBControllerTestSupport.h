#pragma once
// The inter-app audio controller under test, over the scripted discovery
// back end on the virtual clock, and other apps for it to meet: real
// endpoints of this test program that know the controller and are offered
// to it as discovery would.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "discovery/ScriptedServiceDiscovery.h"
#include "foundation/NotificationCenter.h"
#include "interapp/LBLinkbusController.h"
#include "interapp/databus/DBRegistry.h"
#include "DBTestSupport.h"

class LBPeer;
namespace plat {
class PrivateKey;
}

namespace lbtest {

// The record an app publishes for its port `name` of `type`.
std::vector<uint8_t> portRecord(const std::string& name, int32_t type, uint32_t attributes = 0);

struct ControllerHarness {
  // `localHosts`: whether 127.0.0.1 is this machine's (apps there are
  // reached through message ports) or not (over UDP, as apps elsewhere).
  explicit ControllerHarness(bool localHosts = true);
  ~ControllerHarness();
  ControllerHarness(const ControllerHarness&) = delete;
  ControllerHarness& operator=(const ControllerHarness&) = delete;

  static void run(double seconds);
  // Offers the app `name` at host:port with `metadata` as its TXT record.
  void offer(const std::string& name, const char* host, uint16_t port, const DBMetadata& metadata);
  // A record of an inter-app app: version 1 and a launch URL.
  static DBMetadata appMetadata(const std::string& launchURL = "other.app://");
  // Puts an icon for the app `peerName` in the peer resource cache.
  static void cacheIcon(const std::string& peerName);
  // The controller's peer with this name, announced or still seen.
  LBPeer* peerNamed(const std::string& name) const;

  dbtest::HomeFixture home;
  std::shared_ptr<plat::ScriptedServiceDiscovery> discovery;
  std::unique_ptr<LBLinkbusController> controller;
  // "+name" appeared, "-name" disappeared, "~name" attributes changed,
  // "icon name" icon load ended.
  std::vector<std::string> events;
  // URLs the program asked to open.
  std::vector<std::string> opened;

 private:
  std::vector<plat::NotificationCenter::Token> tokens_;
};

// Another app: a real endpoint named `name` whose registry knows the
// controller, offered to the controller with `metadata` (its icon cached
// first, so that it is announced at once, unless `cacheIcon` is false).
struct OtherApp {
  OtherApp(ControllerHarness& harness, const std::string& name, const char* host, DBMetadata metadata,
           bool cacheIcon = true);
  ~OtherApp();
  OtherApp(const OtherApp&) = delete;
  OtherApp& operator=(const OtherApp&) = delete;

  void send(const std::vector<uint8_t>& message);
  // Messages of one type that arrived, in order.
  std::vector<dbtest::Bytes> received(uint8_t type) const;

  std::string name;
  std::unique_ptr<DBLocalEndpoint> endpoint;
  std::shared_ptr<DBRegistry> registry;
  std::shared_ptr<DBPeer> controllerAtApp;
  dbtest::Collector inbox;
  LBPeer* peer = nullptr;  // the app as the controller sees it
};

// Makes `controller` trust the hub whose private key is `hubKey` (a key of
// the test's own) instead of the compiled-in one.
void trustHubKey(LBLinkbusController& controller, const plat::PrivateKey& hubKey);

}  // namespace lbtest
