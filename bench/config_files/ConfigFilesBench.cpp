// What the configuration files cost as the content service's list grows
// to its 1 MB bound (about 13,000 entries): the longest the main loop is
// held while a manager is made over the last list's state and runs an
// update (the target: under 50 ms at the bound), and the read of that
// state, which the manager's queue does.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "foundation/Home.h"
#include "foundation/Json.h"
#include "foundation/RunLoop.h"
#include "foundation/Timer.h"
#include "services/KOVConfigFileManager.h"
#include "sys/HostTime.h"

namespace {

// A content service on loopback whose list names `entries` files of
// version 0: every entry is taken into the state, none is fetched.
class ListService {
 public:
  explicit ListService(int entries) {
    plat::Value::Array files;
    for (int i = 0; i < entries; ++i) {
      std::string name = std::to_string(i);
      name.insert(name.begin(), 'f');
      files.push_back(plat::Value::Dictionary{
          {"name", name}, {"url", "http://127.0.0.1:9/f"}, {"crc", "1"}, {"version", 0}});
    }
    list_ = plat::toJson(plat::Value::Dictionary{{"status", 1}, {"version", 1}, {"files", std::move(files)}});
    server_.Get(R"(/api/.*)", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(list_, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~ListService() {
    server_.stop();
    thread_.join();
  }
  std::string url() const {
    std::string url = "http://127.0.0.1:";
    url += std::to_string(port_);
    return url;
  }
  size_t listBytes() const { return list_.size(); }

 private:
  std::string list_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

std::string freshHome() {
  char pattern[] = "/tmp/zelvo-config-bench-XXXXXX";
  const char* dir = mkdtemp(pattern);
  plat::setHomeDirectory(dir);
  return dir;
}

// The longest stretch the main loop was held while one update ran, seen by
// a timer of 1 ms.
void BM_UpdateLongestMainThreadHold(benchmark::State& state) {
  const std::string home = freshHome();
  ListService service(static_cast<int>(state.range(0)));
  double longest = 0;
  for (auto _ : state) {
    double last = plat::hostTimeSeconds();
    double held = 0;
    auto tick = plat::Timer::create(0.001, true, [&](plat::Timer&) {
      const double now = plat::hostTimeSeconds();
      held = std::max(held, now - last);
      last = now;
    });
    plat::RunLoop::main().addTimer(tick);
    // From the second round on, over the state the last round saved.
    KOVConfigFileManager manager(service.url());
    manager.setUp();
    manager.update();
    while (manager.isUpdating()) plat::RunLoop::main().runOnce(0.01);
    const double now = plat::hostTimeSeconds();
    held = std::max(held, now - last);
    tick->invalidate();
    state.SetIterationTime(held);
    longest = std::max(longest, held);
  }
  state.counters["list_bytes"] = static_cast<double>(service.listBytes());
  state.counters["longest_ms"] = longest * 1000;
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_UpdateLongestMainThreadHold)->Arg(100)->Arg(1000)->Arg(13000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The state the last list left, read by a new manager's queue.
void BM_StateRead(benchmark::State& state) {
  const std::string home = freshHome();
  {
    ListService service(static_cast<int>(state.range(0)));
    KOVConfigFileManager manager(service.url());
    manager.setUp();
    manager.update();
    while (manager.isUpdating()) plat::RunLoop::main().runOnce(0.01);
  }
  for (auto _ : state) {
    KOVConfigFileManager manager;
    manager.setUp();
    benchmark::DoNotOptimize(manager.items().size());
  }
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_StateRead)->Arg(100)->Arg(1000)->Arg(13000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
