// What a flood of datagrams from strangers costs an endpoint's listener
// thread, the real-time "zelvo.databus": the share of one core it spends
// while a sender on this machine throws small UDP datagrams at the
// endpoint's port as fast as it can. No peer sent them, so each is read
// and dropped. The listener's processor time comes from its schedstat.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Home.h"
#include "foundation/SystemLog.h"
#include "foundation/UserDefaults.h"
#include "interapp/databus/DBLocalEndpoint.h"
#include "interapp/databus/DBRegistry.h"
#include "sys/SocketAddress.h"
#include "sys/UdpSocket.h"

namespace {

// The id of this process's one thread named `name`, or 0.
pid_t threadNamed(const std::string& name) {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return 0;
  pid_t found = 0;
  while (dirent* entry = readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) found = pid_t(std::atol(entry->d_name));
  }
  closedir(tasks);
  return found;
}

// Nanoseconds the thread has run so far.
uint64_t cpuNanoseconds(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/schedstat");
  uint64_t ran = 0;
  stat >> ran;
  return ran;
}

void BM_UdpFloodListenerCost(benchmark::State& state) {
  plat::setSystemLogHandler([](std::string_view) {});
  char pattern[] = "/tmp/zelvo-bench-XXXXXX";
  const std::string home = mkdtemp(pattern);
  plat::setHomeDirectory(home);
  plat::UserDefaults::resetStandardUserDefaults();
  {
    auto endpoint = DBLocalEndpoint::create("zelvo-flood-bench-" + std::to_string(getpid()));
    if (!endpoint) {
      state.SkipWithError("no endpoint");
      return;
    }
    auto registry = std::make_shared<DBRegistry>(endpoint.get());
    endpoint->setRegistry(registry);
    int error = 0;
    const auto stranger = plat::UdpSocket::create(AF_INET, &error);
    pid_t listener = 0;
    for (int attempt = 0; attempt < 1000 && listener == 0; ++attempt) {
      listener = threadNamed("zelvo.databus");
      if (listener == 0) usleep(1000);
    }
    if (!stranger || listener == 0) {
      state.SkipWithError("no stranger socket or no listener thread");
      return;
    }
    const auto to = *plat::SocketAddress::fromNumericHost("127.0.0.1", uint16_t(endpoint->socketPort()));
    const std::vector<uint8_t> datagram(size_t(state.range(0)), 0x5A);
    const auto wallStart = std::chrono::steady_clock::now();
    const uint64_t cpuStart = cpuNanoseconds(listener);
    uint64_t sent = 0;
    for (auto _ : state) {
      // One iteration: 10 ms of flood.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
      while (std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < 64; ++i) sent += stranger->sendTo(datagram.data(), datagram.size(), to) == 0;
      }
    }
    const double wall = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - wallStart).count();
    const double cpu = double(cpuNanoseconds(listener) - cpuStart);
    state.counters["listener_core_share"] = cpu / wall;
    state.counters["sent_per_s"] = double(sent) / wall * 1e9;
    state.counters["listener_ns_per_sent"] = sent ? cpu / double(sent) : 0;
    endpoint->setRegistry(nullptr);
  }
  std::filesystem::remove_all(home);
}

BENCHMARK(BM_UdpFloodListenerCost)->Arg(16)->Arg(1400)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
