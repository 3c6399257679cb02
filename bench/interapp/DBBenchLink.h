#pragma once
// A sender and a receiver Data Bus endpoint in one benchmark program, each
// known to the other as a peer at a loopback address, and a delegate that
// counts what arrives at the receiver.

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Home.h"
#include "foundation/SystemLog.h"
#include "foundation/UserDefaults.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBPeer.h"
#include "interapp/databus/DBRegistry.h"
#include "sys/Network.h"

namespace dbbench {

class Arrivals : public DBLocalEndpointDelegate {
 public:
  void endpoint(DBLocalEndpoint&, std::span<const uint8_t>, DBPeer&) override {
    count.fetch_add(1, std::memory_order_release);
  }
  std::atomic<uint64_t> count{0};
};

// A sender and a receiver endpoint in this process, the receiver known to
// the sender as a peer at a loopback address.
struct Link {
  explicit Link(bool network) {
    plat::setSystemLogHandler([](std::string_view) {});  // keeps the report readable
    char pattern[] = "/tmp/zelvo-bench-XXXXXX";
    home = mkdtemp(pattern);
    plat::setHomeDirectory(home);
    plat::UserDefaults::resetStandardUserDefaults();
    if (network) plat::setInterfaceAddressesOverride(std::vector<plat::SocketAddress>{});
    const std::string prefix = "zelvo-bench-" + std::to_string(getpid());
    sender = DBLocalEndpoint::create(prefix + "-tx");
    receiver = DBLocalEndpoint::create(prefix + "-rx");
    senderRegistry = std::make_shared<DBRegistry>(sender.get());
    receiverRegistry = std::make_shared<DBRegistry>(receiver.get());
    sender->setRegistry(senderRegistry);
    receiver->setRegistry(receiverRegistry);
    receiver->addDelegate(&arrivals);
    const auto serviceOf = [](const DBLocalEndpoint& endpoint) {
      DBResolvedService service;
      service.name = endpoint.name() + " (bench)";
      service.addresses.push_back(
          *plat::SocketAddress::fromNumericHost("127.0.0.1", static_cast<uint16_t>(endpoint.socketPort())));
      return service;
    };
    peer = senderRegistry->addResolvedService(serviceOf(*receiver));
    senderAtReceiver = receiverRegistry->addResolvedService(serviceOf(*sender));
  }
  ~Link() {
    receiver->removeDelegate(&arrivals);
    sender->setRegistry(nullptr);
    receiver->setRegistry(nullptr);
    peer.reset();
    senderAtReceiver.reset();
    senderRegistry.reset();
    receiverRegistry.reset();
    sender.reset();
    receiver.reset();
    plat::setInterfaceAddressesOverride(std::nullopt);
    std::filesystem::remove_all(home);
  }
  std::string home;
  std::unique_ptr<DBLocalEndpoint> sender, receiver;
  std::shared_ptr<DBRegistry> senderRegistry, receiverRegistry;
  std::shared_ptr<DBPeer> peer;              // the receiver, as the sender knows it
  std::shared_ptr<DBPeer> senderAtReceiver;  // the sender, as the receiver knows it
  Arrivals arrivals;
};

}  // namespace dbbench
