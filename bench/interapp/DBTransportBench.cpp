// Send-to-delivery time of one Data Bus message: from DBPeerSendMessage on
// this thread until the receiving endpoint's delegate has it, over a
// message port (a peer on this machine) and over loopback UDP (a peer taken
// for one on another machine).

#include <benchmark/benchmark.h>

#include <vector>

#include "DBBenchLink.h"

namespace {

using dbbench::Link;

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
