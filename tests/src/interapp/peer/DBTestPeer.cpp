// A second program on the Data Bus for the tests: it runs one endpoint and
// sends every message it receives straight back to its sender.
//
//   databus_test_peer NAME [--network]
//
// With --network no address counts as this machine's, so peers at loopback
// addresses are reached over UDP. It prints "ready PORT" once listening and
// then follows commands on standard input, one per line:
//   add SERVICE-NAME HOST PORT   learn an app ("added local|network")
//   quit
// The application home comes from ZELVO_HOME.

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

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

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s NAME [--network]\n", argv[0]);
    return 2;
  }
  if (argc > 2 && std::string(argv[2]) == "--network")
    plat::setInterfaceAddressesOverride(std::vector<plat::SocketAddress>{});
  auto endpoint = DBLocalEndpoint::create(argv[1]);
  if (!endpoint) return 1;
  auto registry = std::make_shared<DBRegistry>(endpoint.get());
  endpoint->setRegistry(registry);
  Echo echo;
  endpoint->addDelegate(&echo);
  std::printf("ready %d\n", endpoint->socketPort());
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "quit") break;
    if (command == "add") {
      // The service name may hold spaces: it is everything up to the last two words.
      const auto last = line.rfind(' ');
      const auto hostStart = line.rfind(' ', last - 1);
      DBResolvedService service;
      service.name = line.substr(4, hostStart - 4);
      const auto address = plat::SocketAddress::fromNumericHost(
          line.substr(hostStart + 1, last - hostStart - 1), static_cast<uint16_t>(std::stoi(line.substr(last + 1))));
      if (address) service.addresses.push_back(*address);
      const auto peer = registry->addResolvedService(service);
      std::printf("added %s\n", !peer ? "none" : peer->type() == DBPeer::TypeLocal ? "local" : "network");
      std::fflush(stdout);
    }
  }
  endpoint->removeDelegate(&echo);
  endpoint->setRegistry(nullptr);
  return 0;
}
