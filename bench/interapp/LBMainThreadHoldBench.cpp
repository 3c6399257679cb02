// The longest single hold of the main thread that another app can cause
// with its pictures and its port: each figure is the longest one call took
// (longest_hold_ms), the target being well under the listener's 0.1 s
// between readings.
//   - BM_SendsToAnAppThatNeverReads: 96 resource requests (one per port
//     icon of an app with 32 ports of each kind) to an app that never reads
//     its message port, each with the log line naming the peer that a load
//     timing out writes, while a transmission thread keeps the same peer's
//     send lock busy waiting on it.
//   - BM_AnswersToAnAppAskingForTheIcon: a second of such an app asking for
//     this app's icon 50 times (the same transmission thread beside it).
//   - BM_IconsMissingTheMemoryCache: at each record change of an app, its
//     20 port icons of 512 x 512 pixels, read back from the file cache,
//     looked up, more than the memory cache's 16 MiB of pixels hold.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Home.h"
#include "foundation/RunLoop.h"
#include "foundation/SystemLog.h"
#include "foundation/UserDefaults.h"
#include "graphics/GraphicsContext.h"
#include "graphics/Image.h"
#include "interapp/LBPeer.h"
#include "interapp/LBPeerResourceHost.h"
#include "interapp/LBPeerResourceManager.h"
#include "interapp/LBResourceMessages.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBPeer.h"
#include "sys/MessagePort.h"
#include "sys/SocketAddress.h"

namespace {

using Clock = std::chrono::steady_clock;

void useFreshHome() {
  plat::setSystemLogHandler([](std::string_view) {});
  char pattern[] = "/tmp/zelvo-bench-XXXXXX";
  plat::setHomeDirectory(mkdtemp(pattern));
  plat::UserDefaults::resetStandardUserDefaults();
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// An app that never reads its message port, while a transmission thread
// keeps its send lock busy waiting on it.
struct AppThatNeverReads {
  AppThatNeverReads() {
    const std::string suffix = std::to_string(getpid());
    endpoint = DBLocalEndpoint::create("zelvo-hold-bench-" + suffix);
    const std::string deafName = "zelvo-deaf-" + suffix;
    deaf = plat::MessagePort::createLocal(deafName);
    if (!endpoint || !deaf) return;
    const DBResolvedService service{deafName + " (bench)", {*plat::SocketAddress::fromNumericHost("127.0.0.1", 4002)},
                                    {}};
    peer = DBPeer::createWithService(service, endpoint.get());
    app = LBPeer::peerWithDBPeer(peer);
    transmission = std::thread([this] {
      const std::vector<uint8_t> audio(8000, 1);
      while (!stop) DBPeerSendMessage(peer.get(), audio.data(), audio.size());
    });
  }
  ~AppThatNeverReads() {
    stop = true;
    if (transmission.joinable()) transmission.join();
  }
  std::unique_ptr<DBLocalEndpoint> endpoint;
  std::unique_ptr<plat::MessagePort> deaf;
  std::shared_ptr<DBPeer> peer;
  std::shared_ptr<LBPeer> app;
  std::atomic<bool> stop{false};
  std::thread transmission;
};

void BM_SendsToAnAppThatNeverReads(benchmark::State& state) {
  useFreshHome();
  AppThatNeverReads deaf;
  if (!deaf.app) {
    state.SkipWithError("no endpoint or port");
    return;
  }
  double longest = 0;
  for (auto _ : state) {
    for (uint32_t id = 0; id < 96; ++id) {
      const auto request = LBResourceRequestMessage(100 + id);
      const auto start = Clock::now();
      LBPeerSendMessage(deaf.app.get(), request.data(), request.size());
      // A load that timed out says so, naming the peer.
      benchmark::DoNotOptimize(deaf.app->description());
      longest = std::max(longest, millisecondsSince(start));
    }
  }
  state.counters["longest_hold_ms"] = longest;
}
BENCHMARK(BM_SendsToAnAppThatNeverReads)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

// A second of an app asking for this app's icon 50 times and never reading
// the answers: each request answered on the main thread.
void BM_AnswersToAnAppAskingForTheIcon(benchmark::State& state) {
  useFreshHome();
  AppThatNeverReads deaf;
  if (!deaf.app) {
    state.SkipWithError("no endpoint or port");
    return;
  }
  LBPeerResourceHost host;
  double longest = 0;
  for (auto _ : state) {
    for (int request = 0; request < 50; ++request) {
      const auto start = Clock::now();
      host.sendResource(1, deaf.app.get());
      longest = std::max(longest, millisecondsSince(start));
    }
  }
  state.counters["longest_hold_ms"] = longest;
}
BENCHMARK(BM_AnswersToAnAppAskingForTheIcon)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_IconsMissingTheMemoryCache(benchmark::State& state) {
  useFreshHome();
  LBPeerResourceManager manager;
  const auto app = LBPeer::localStandInPeerWithName("zelvo-icons-bench", "");
  std::filesystem::create_directories(manager.cachePath());
  constexpr int kSide = int(LBPeerResourceManager::kLargestPictureSide);
  plat::Image icon(kSide, kSide);
  {
    plat::GraphicsContext context(icon);
    context.setFillColor(plat::Color(0.2, 0.5, 0.8, 1));
    context.fillRect({0, 0, double(kSide), double(kSide)});
  }
  for (uint32_t id = 1; id <= 20; ++id) icon.writePNG(manager.pathForResourceWithID(id, *app));
  double longest = 0;
  for (auto _ : state) {
    app->updateValuesFromPeerMetadata();  // a record change
    for (uint32_t id = 1; id <= 20; ++id) {
      const auto start = Clock::now();
      benchmark::DoNotOptimize(manager.imageResourceWithID(id, app.get()));
      longest = std::max(longest, millisecondsSince(start));
    }
    // The decodes come back between frames; each hand-over is a hold too.
    const auto bound = Clock::now() + std::chrono::seconds(30);
    const auto decoding = [&] {
      for (uint32_t id = 1; id <= 20; ++id)
        if (manager.isDecodingFromFile(id, *app)) return true;
      return false;
    };
    while (decoding() && Clock::now() < bound) {
      const auto start = Clock::now();
      plat::RunLoop::main().runOnce(0);
      longest = std::max(longest, millisecondsSince(start));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  state.counters["longest_hold_ms"] = longest;
}
BENCHMARK(BM_IconsMissingTheMemoryCache)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
