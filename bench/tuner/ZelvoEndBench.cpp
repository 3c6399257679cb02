// How long zelvo's end takes when its analytics collector never answers:
// from SIGINT, sent once the run has printed its first line, to the
// process's end (under 2 s is the aim), and a whole short run whose end
// waits for the collector (the run alone plus the 3 s exit wait at most).
// Also from SIGINT to the end of a live run whose JACK server stopped under
// ALSA's plug-in, which leaves the stream waiting for good (under 2 s is
// the aim). Wall-clock seconds.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <jack/jack.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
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

// A JACK server (dummy back end) under a name of its own; running once a
// client reaches it.
class JackDummyServer {
 public:
  explicit JackDummyServer(const std::string& name) {
    const char* argv[] = {"jackd", "-n", name.c_str(), "-d", "dummy", "-r", "48000", nullptr};
    if (posix_spawn(&pid_, "/usr/bin/jackd", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    for (const auto guard = Clock::now() + std::chrono::seconds(30); pid_ > 0 && !client_ && Clock::now() < guard;) {
      client_ = jack_client_open("zelvo-bench", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                 nullptr, name.c_str());
      if (!client_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~JackDummyServer() { stop(); }
  bool running() const { return client_ != nullptr; }
  // The name of the first port whose name holds `port`, once one is
  // registered; empty when none came.
  std::string waitForPort(const char* port) {
    for (const auto guard = Clock::now() + std::chrono::seconds(30); Clock::now() < guard;) {
      if (const char** ports = jack_get_ports(client_, port, nullptr, 0)) {
        const std::string first = ports[0];
        jack_free(ports);
        return first;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }
  bool connect(const std::string& from, const std::string& to) {
    return jack_connect(client_, from.c_str(), to.c_str()) == 0;
  }
  void stop() {
    if (client_) jack_client_close(client_);
    client_ = nullptr;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  jack_client_t* client_ = nullptr;
};

void BM_ZelvoInterruptWithStoppedJackServer(benchmark::State& state) {
  if (!fs::exists("/usr/bin/jackd")) {
    state.SkipWithError("jackd is not installed");
    return;
  }
  const fs::path dir = benchDirectory();
  // ALSA's `jack` device as ALSA's plug-in package configures it.
  std::ofstream(dir / "asoundrc") << "pcm.jack { type jack\n"
                                     "  playback_ports { 0 system:playback_1 1 system:playback_2 }\n"
                                     "  capture_ports { 0 system:capture_1 1 system:capture_2 } }\n"
                                     "pcm.zelvo_unopenable { type hw card 99 }\n";
  const std::string name = "zelvo-end-bench-" + std::to_string(::getpid());
  setenv("ALSA_CONFIG_PATH", (dir / "asoundrc").c_str(), 1);
  setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  for (auto _ : state) {
    JackDummyServer server(name);
    if (!server.running()) {
      state.SkipWithError("the JACK server did not start");
      break;
    }
    const program::Started child =
        program::startZelvo({"--no-window", "--device", "jack", "--tone", "A4"}, dir / "home", "/dev/null");
    // It hears its own tone: its first line says the run is under way.
    const std::string out = server.waitForPort("out_000"), in = server.waitForPort("in_000");
    bool playing = !out.empty() && !in.empty() && server.connect(out, in);
    char byte = 0;
    pollfd ready{child.out, POLLIN, 0};
    while (playing && poll(&ready, 1, 30'000) > 0 && read(child.out, &byte, 1) == 1 && byte != '\n') {
    }
    playing = playing && byte == '\n';
    server.stop();
    const auto sent = Clock::now();
    kill(child.pid, SIGINT);
    const int status = program::waitZelvoWithin(child.pid, 30);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - sent).count());
    close(child.out);
    if (!playing || !WIFSIGNALED(status)) {
      state.SkipWithError("zelvo did not play, or did not end by the signal");
      break;
    }
  }
  for (const char* variable : {"ALSA_CONFIG_PATH", "JACK_DEFAULT_SERVER", "JACK_NO_START_SERVER"}) unsetenv(variable);
  fs::remove_all(dir);
}
BENCHMARK(BM_ZelvoInterruptWithStoppedJackServer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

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
