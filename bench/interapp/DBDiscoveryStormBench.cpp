// What a storm of rewritten discovery records costs the program that
// listens: 300 records of the local back end, each carrying about 60 KB of
// port entries, and 43 of them rewritten per step (a same-user process can do
// that ten times a second). One step lasts until the listener has taken in
// every rewrite; its process CPU time, less that of the writer alone
// (BM_StormWriterAlone), is what the storm costs the listener. Measured for
// the browse alone, and with the registry and an LBPeer per app reading the
// ports of each rewritten record, as the programs do.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "discovery/LocalServiceDiscovery.h"
#include "foundation/RunLoop.h"
#include "foundation/SystemLog.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPort.h"
#include "interapp/databus/DBPeer.h"
#include "interapp/databus/DBRegistry.h"
#include "interapp/databus/DBTXTRecord.h"

namespace {

constexpr int kRecords = 300;
constexpr int kRewritten = 43;
constexpr size_t kPortBytes = 60000;

using Bytes = std::vector<uint8_t>;

double peakRSSMegabytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

Bytes text(const std::string& value) { return Bytes(value.begin(), value.end()); }

// An app's TXT record: its ports, about kPortBytes of them, and a sequence.
Bytes record(int app, uint32_t sequence) {
  DBMetadata metadata{{"version", text("1")},
                      {"deviceID", text("bench-" + std::to_string(app))},
                      {"sequence", text(std::to_string(sequence))}};
  size_t bytes = 0;
  for (int i = 0; bytes < kPortBytes; ++i) {
    LBPort port(nullptr, "Port " + std::to_string(i), "In " + std::to_string(i), LBPortTypeInput);
    const Bytes entry = port.dataRepresentationWithResourceHost(nullptr).value_or(Bytes{});
    bytes += entry.size() + 12;
    metadata["inputs[" + std::to_string(i) + "]"] = entry;
  }
  return DBTXTRecordFromMetadata(metadata).value_or(Bytes{});
}

std::string serviceName(int app) { return "Storm" + std::to_string(app) + " (bench)"; }

bool runMainUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    plat::RunLoop::main().runOnce(0.01);
  }
  return true;
}

// Runs the main loop until the listener has taken records in and their
// `count` stays put for half a second (it may take fewer than all).
void runMainUntilSettled(const std::function<size_t()>& count) {
  size_t last = 0;
  runMainUntil([&] {
    plat::RunLoop::main().runFor(0.5);
    const size_t now = count();
    const bool settled = now != 0 && now == last;
    last = now;
    return settled;
  });
}

// A discovery directory of its own with the 300 records published in it.
struct Storm {
  Storm() {
    char pattern[] = "/tmp/zelvo-storm-XXXXXX";
    directory = ::mkdtemp(pattern) ? pattern : "";
    discovery = std::make_shared<plat::LocalServiceDiscovery>(directory);
    for (int app = 0; app < kRecords; ++app)
      publications.push_back(discovery->publish("linkbus", serviceName(app), uint16_t(20000 + app), record(app, 1),
                                                [](int) {}));
    for (int app = 0; app < kRecords; ++app) rewrites.push_back(record(app, 2));
    plat::RunLoop::main().runOnce(0);
  }
  ~Storm() {
    publications.clear();
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
  // Rewrites the records of `apps`, each with a new sequence.
  void rewrite(const std::vector<int>& apps, uint32_t sequence) {
    for (int app : apps) {
      Bytes& txt = rewrites[size_t(app)];
      // The sequence's digits change in place: "sequence=N" is in the record.
      DBMetadata metadata = DBMetadataFromTXTRecord(txt).value_or(DBMetadata{});
      metadata["sequence"] = text(std::to_string(sequence));
      txt = DBTXTRecordFromMetadata(metadata).value_or(Bytes{});
      publications[size_t(app)]->setTXTRecord(txt);
    }
  }

  std::string directory;
  std::shared_ptr<plat::LocalServiceDiscovery> discovery;
  std::vector<std::unique_ptr<plat::ServicePublication>> publications;
  std::vector<Bytes> rewrites;
};

// The first kRewritten of the apps the listener took in.
std::vector<int> rewrittenApps(const std::vector<std::string>& seenNames) {
  std::vector<int> apps;
  for (const std::string& name : seenNames) {
    if (apps.size() == size_t(kRewritten)) break;
    apps.push_back(std::atoi(name.c_str() + 5));
  }
  return apps;
}

void BM_DiscoveryBrowseRewriteStorm(benchmark::State& state) {
  auto previous = plat::setSystemLogHandler([](std::string_view) {});
  Storm storm;
  std::map<std::string, Bytes> seen;
  std::vector<std::string> order;
  auto browse = storm.discovery->browse(
      "linkbus", [&](plat::ServiceDiscovery::BrowseEvent event, const std::string& name, const Bytes& txt) {
        if (event == plat::ServiceDiscovery::BrowseEvent::Removed) return;
        if (!seen.count(name)) order.push_back(name);
        seen[name] = txt;
      });
  runMainUntilSettled([&] { return seen.size(); });
  const std::vector<int> apps = rewrittenApps(order);
  const double rssBefore = peakRSSMegabytes();
  uint32_t sequence = 2;
  for (auto _ : state) {
    storm.rewrite(apps, ++sequence);
    const bool done = runMainUntil([&] {
      for (int app : apps)
        if (seen[serviceName(app)] != storm.rewrites[size_t(app)]) return false;
      return true;
    });
    if (!done) state.SkipWithError("the listener did not take the rewrites in");
  }
  state.counters["records_taken_in"] = double(seen.size());
  state.counters["peak_rss_growth_MB"] = peakRSSMegabytes() - rssBefore;
  browse.reset();
  plat::setSystemLogHandler(std::move(previous));
}

void BM_RegistryAndPeersRewriteStorm(benchmark::State& state) {
  auto previous = plat::setSystemLogHandler([](std::string_view) {});
  Storm storm;
  auto registry = std::make_unique<DBRegistry>("linkbus", nullptr, storm.discovery);
  runMainUntilSettled([&] { return registry->peers().size(); });
  std::vector<std::string> order;
  std::map<int, std::shared_ptr<DBPeer>> peers;
  std::vector<std::shared_ptr<LBPeer>> lbPeers;
  for (const auto& peer : registry->peers()) {
    order.push_back(peer->name());
    peers[std::atoi(peer->name().c_str() + 5)] = peer;
    lbPeers.push_back(LBPeer::peerWithDBPeer(peer));
  }
  const std::vector<int> apps = rewrittenApps(order);
  const double rssBefore = peakRSSMegabytes();
  uint32_t sequence = 2;
  for (auto _ : state) {
    storm.rewrite(apps, ++sequence);
    const bool done = runMainUntil([&] {
      for (int app : apps)
        if (peers[app]->metadataSequenceNumber() != sequence) return false;
      return true;
    });
    if (!done) state.SkipWithError("the listener did not take the rewrites in");
  }
  size_t ports = 0;
  for (const auto& peer : lbPeers) ports += peer->inputPorts().size();
  state.counters["peers"] = double(lbPeers.size());
  state.counters["ports_per_peer"] = lbPeers.empty() ? 0.0 : double(ports) / double(lbPeers.size());
  state.counters["peak_rss_growth_MB"] = peakRSSMegabytes() - rssBefore;
  lbPeers.clear();
  registry.reset();
  plat::setSystemLogHandler(std::move(previous));
}

// The storm's own share of the steps above (building and writing the 43
// records, in this process too): what is left of theirs is the listener's.
void BM_StormWriterAlone(benchmark::State& state) {
  Storm storm;
  std::vector<int> apps;
  for (int app = 0; app < kRewritten; ++app) apps.push_back(app);
  uint32_t sequence = 2;
  for (auto _ : state) storm.rewrite(apps, ++sequence);
}

BENCHMARK(BM_StormWriterAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_DiscoveryBrowseRewriteStorm)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_RegistryAndPeersRewriteStorm)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
