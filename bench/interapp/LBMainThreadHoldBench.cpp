// The longest single hold of the main thread that another app can cause
// with its pictures and its port: each figure is the longest one call took
// (longest_hold_ms), the target being well under the listener's 0.1 s
// between readings.
//   - BM_SendsToAnAppThatNeverReads: 96 resource requests (one per port
//     icon of an app with 32 ports of each kind) to an app that never reads
//     its message port, while a transmission thread keeps the same peer's
//     send lock busy waiting on it.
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

void BM_SendsToAnAppThatNeverReads(benchmark::State& state) {
  useFreshHome();
  const std::string suffix = std::to_string(getpid());
  auto endpoint = DBLocalEndpoint::create("zelvo-hold-bench-" + suffix);
  const std::string deafName = "zelvo-deaf-" + suffix;
  const auto deaf = plat::MessagePort::createLocal(deafName);
  if (!endpoint || !deaf) {
    state.SkipWithError("no endpoint or port");
    return;
  }
  const DBResolvedService service{deafName + " (bench)", {*plat::SocketAddress::fromNumericHost("127.0.0.1", 4002)}, {}};
  const auto peer = DBPeer::createWithService(service, endpoint.get());
  const auto app = LBPeer::peerWithDBPeer(peer);
  std::atomic<bool> stop{false};
  const std::vector<uint8_t> audio(8000, 1);
  std::thread transmission([&] {
    while (!stop) DBPeerSendMessage(peer.get(), audio.data(), audio.size());
  });
  double longest = 0;
  for (auto _ : state) {
    for (uint32_t id = 0; id < 96; ++id) {
      const auto request = LBResourceRequestMessage(100 + id);
      const auto start = Clock::now();
      LBPeerSendMessage(app.get(), request.data(), request.size());
      longest = std::max(longest, millisecondsSince(start));
    }
  }
  stop = true;
  transmission.join();
  state.counters["longest_hold_ms"] = longest;
}
BENCHMARK(BM_SendsToAnAppThatNeverReads)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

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
