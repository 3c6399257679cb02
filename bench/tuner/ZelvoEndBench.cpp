// How long zelvo's end takes when its analytics collector never answers:
// from SIGINT, sent once the run has printed its first line, to the
// process's end (under 2 s is the aim), and a whole short run whose end
// waits for the collector (the run alone plus the 3 s exit wait at most).
// Wall-clock seconds.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ProgramSupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A socket on 127.0.0.1 that listens and accepts nothing: connections
// complete and no answer ever comes.
class SilentCollector {
 public:
  SilentCollector() {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_ >= 0 && ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(socket_, 64) == 0 && ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~SilentCollector() {
    if (socket_ >= 0) ::close(socket_);
  }
  bool ok() const { return port_ != 0; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int socket_ = -1;
  int port_ = 0;
};

fs::path benchDirectory() {
  const fs::path dir = fs::temp_directory_path() / ("zelvo-end-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

void BM_ZelvoInterruptWithSilentCollector(benchmark::State& state) {
  SilentCollector collector;
  if (!collector.ok()) {
    state.SkipWithError("no loopback listener");
    return;
  }
  setenv("ZELVO_ORIVO_URL", collector.url().c_str(), 1);
  const fs::path dir = benchDirectory();
  for (auto _ : state) {
    const program::Started child = program::startZelvo(
        {"--no-window", "--tone", "A4", "--input", program::defaultRecording()}, dir / "home", "/dev/null");
    char byte = 0;
    pollfd ready{child.out, POLLIN, 0};
    while (poll(&ready, 1, 30'000) > 0 && read(child.out, &byte, 1) == 1 && byte != '\n') {
    }
    const auto sent = Clock::now();
    kill(child.pid, SIGINT);
    const int status = program::waitZelvoWithin(child.pid, 30);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - sent).count());
    close(child.out);
    if (!WIFSIGNALED(status)) {
      state.SkipWithError("zelvo did not end by the signal");
      break;
    }
  }
  unsetenv("ZELVO_ORIVO_URL");
  fs::remove_all(dir);
}
BENCHMARK(BM_ZelvoInterruptWithSilentCollector)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ZelvoShortRunWithSilentCollector(benchmark::State& state) {
  SilentCollector collector;
  const fs::path dir = benchDirectory();
  const std::vector<float> silence(static_cast<size_t>(program::kSampleRate), 0.0f);
  const std::string recording = dir / "short.wav";
  if (!collector.ok() || program::writeRecording(recording, kAudioFileWAVEType,
                                                 program::linearPCM(program::kSampleRate, 1, false), silence, 1,
                                                 2) == 0) {
    state.SkipWithError("no listener or recording");
    return;
  }
  const bool withCollector = state.range(0) != 0;
  if (withCollector) setenv("ZELVO_ORIVO_URL", collector.url().c_str(), 1);
  for (auto _ : state) {
    const auto start = Clock::now();
    const program::Run run = program::runZelvoWithin(60, {"--no-window", "--input", recording}, dir / "home");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (run.status != 0) {
      state.SkipWithError("zelvo failed");
      break;
    }
  }
  unsetenv("ZELVO_ORIVO_URL");
  fs::remove_all(dir);
}
// 0: no collector named; 1: the silent one.
BENCHMARK(BM_ZelvoShortRunWithSilentCollector)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
