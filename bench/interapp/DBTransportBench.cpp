// Send-to-delivery time of one Data Bus message: from DBPeerSendMessage on
// this thread until the receiving endpoint's delegate has it, over a
// message port (a peer on this machine) and over loopback UDP (a peer taken
// for one on another machine).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "interapp/databus/DBLocalEndpoint.h"
#include "foundation/SystemLog.h"
#include "interapp/databus/DBPeer.h"
#include "interapp/databus/DBRegistry.h"
#include "foundation/Home.h"
#include "foundation/UserDefaults.h"
#include "sys/Network.h"

namespace {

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
    receiverRegistry->addResolvedService(serviceOf(*sender));
  }
  ~Link() {
    receiver->removeDelegate(&arrivals);
    sender->setRegistry(nullptr);
    receiver->setRegistry(nullptr);
    peer.reset();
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
  std::shared_ptr<DBPeer> peer;
  Arrivals arrivals;
};

void sendAndWait(benchmark::State& state, bool network) {
  Link link(network);
  if (!link.peer || link.peer->type() != (network ? DBPeer::TypeNetwork : DBPeer::TypeLocal)) {
    state.SkipWithError("no peer for the receiver");
    return;
  }
  const std::vector<uint8_t> message(static_cast<size_t>(state.range(0)), 0x5A);
  uint64_t expected = 0;
  for (auto _ : state) {
    DBPeerSendMessage(link.peer.get(), message.data(), message.size());
    ++expected;
    while (link.arrivals.count.load(std::memory_order_acquire) < expected) {
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_MessagePortSendToDelivery(benchmark::State& state) { sendAndWait(state, false); }
void BM_UdpSendToDelivery(benchmark::State& state) { sendAndWait(state, true); }

BENCHMARK(BM_MessagePortSendToDelivery)->Arg(64)->Arg(1492)->Arg(16255)->UseRealTime();
BENCHMARK(BM_UdpSendToDelivery)->Arg(64)->Arg(1492)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
