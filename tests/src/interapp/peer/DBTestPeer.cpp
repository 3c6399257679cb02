// A second program on the Data Bus for the tests: it runs one endpoint and
// sends every message it receives straight back to its sender.
//
//   databus_test_peer NAME [--network] [--discover]
//
// With --network no address counts as this machine's, so peers at loopback
// addresses are reached over UDP. With --discover it publishes itself and
// finds others through the local discovery back end (ZELVO_DISCOVERY_DIR).
// It prints "ready PORT" once listening and then follows commands on
// standard input, one per line:
//   add SERVICE-NAME HOST PORT   learn an app ("added local|network")
//   id                           its identifier
//   metadata KEY VALUE           sets one metadata entry ("ok")
//   port N                       announces its UDP port as N ("ok")
//   peers                        "peers NAME:ID NAME:ID ..." of present peers
//   quit
// The application home comes from ZELVO_HOME.

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "discovery/LocalServiceDiscovery.h"
#include "foundation/RunLoop.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBPeer.h"
#include "interapp/databus/DBRegistry.h"
#include "sys/Network.h"

namespace {

class Echo : public DBLocalEndpointDelegate {
 public:
  void endpoint(DBLocalEndpoint&, std::span<const uint8_t> data, DBPeer& peer) override {
    DBPeerSendMessage(&peer, data.data(), data.size());
  }
};

}  // namespace

namespace {

// One command; false to end.
bool follow(const std::string& line, DBLocalEndpoint& endpoint, DBRegistry& registry) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  if (command == "quit") return false;
  if (command == "add") {
    // The service name may hold spaces: it is everything up to the last two words.
    const auto last = line.rfind(' ');
    const auto hostStart = line.rfind(' ', last - 1);
    DBResolvedService service;
    service.name = line.substr(4, hostStart - 4);
    const auto address = plat::SocketAddress::fromNumericHost(
        line.substr(hostStart + 1, last - hostStart - 1), static_cast<uint16_t>(std::stoi(line.substr(last + 1))));
    if (address) service.addresses.push_back(*address);
    const auto peer = registry.addResolvedService(service);
    std::printf("added %s\n", !peer ? "none" : peer->type() == DBPeer::TypeLocal ? "local" : "network");
  } else if (command == "id") {
    std::printf("%s\n", endpoint.uniqueID().c_str());
  } else if (command == "metadata") {
    std::string key, value;
    words >> key >> value;
    DBMetadata metadata = endpoint.metadata().get().value_or(DBMetadata{});
    metadata[key] = std::vector<uint8_t>(value.begin(), value.end());
    endpoint.metadata().set(metadata);
    std::printf("ok\n");
  } else if (command == "port") {
    int32_t port = 0;
    words >> port;
    endpoint.socketPortProperty().set(port);
    std::printf("ok\n");
  } else if (command == "peers") {
    std::string list = "peers";
    for (const auto& peer : registry.peers())
      if (peer->present()) list += " " + peer->name() + ":" + peer->uniqueID();
    std::printf("%s\n", list.c_str());
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s NAME [--network] [--discover]\n", argv[0]);
    return 2;
  }
  bool discover = false;
  for (int i = 2; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--network") plat::setInterfaceAddressesOverride(std::vector<plat::SocketAddress>{});
    if (flag == "--discover") discover = true;
  }
  auto endpoint = DBLocalEndpoint::create(argv[1]);
  if (!endpoint) return 1;
  std::shared_ptr<DBRegistry> registry;
  if (discover) {
    registry = std::make_shared<DBRegistry>(
        "linkbus", endpoint.get(),
        std::make_shared<plat::LocalServiceDiscovery>(plat::LocalServiceDiscovery::defaultDirectory()));
  } else {
    registry = std::make_shared<DBRegistry>(endpoint.get());
  }
  endpoint->setRegistry(registry);
  Echo echo;
  endpoint->addDelegate(&echo);
  std::printf("ready %d\n", endpoint->socketPort());
  std::fflush(stdout);

  // Commands are read on a thread of their own and carried out on the main
  // run loop, where discovery delivers its events.
  plat::RunLoop& main = plat::RunLoop::main();
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      bool more = true;
      std::mutex done;
      std::condition_variable answered;
      bool finished = false;
      main.post([&] {
        more = follow(line, *endpoint, *registry);
        std::lock_guard lock(done);
        finished = true;
        answered.notify_one();
      });
      std::unique_lock lock(done);
      answered.wait(lock, [&] { return finished; });
      if (!more) break;
    }
    main.post([&main] { main.stop(); });
  });
  main.run();
  reader.join();
  endpoint->removeDelegate(&echo);
  endpoint->setRegistry(nullptr);
  registry->setLocalEndpoint(nullptr);
  return 0;
}
