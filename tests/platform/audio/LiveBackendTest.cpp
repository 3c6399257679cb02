#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stop_token>
#include <thread>

#include "audio/AudioBackend.h"
#include "audio/AudioDevice.h"
#include "audio/AudioGraph.h"
#include "audio/AudioSession.h"
#include "audio/AudioUnit.h"
#include "audio/PortAudioLibrary.h"
#include "audio/PulseAudioDevice.h"
#include "audio/SystemSoundService.h"
#include "support/AudioTestSupport.h"
#include "support/GraphTestSupport.h"
#include "sys/SystemFacts.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/JackServerName.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/SpawnedProgram.h"
#include "testsupport/TempDir.h"

namespace plat::test {
namespace {

TEST(LiveBackendTest, PlaysTheDefaultDeviceWhenThereIsOne) {
  AudioSession::shared().reset();
  AudioBackend backend;
  backend.kind = AudioBackend::Kind::Live;
  if (AudioBackend::select(backend) != noErr)
    GTEST_SKIP() << "no audio device on this machine: " << AudioBackend::lastError();

  AudioGraph graph;
  SineSource sine;
  sine.amplitude = 0.05;
  sine.format = pcmFormat(Sample::Int16, 2, false, AudioSession::shared().currentSampleRate());
  ASSERT_NE(openIO(graph, sine.format, nullptr, &SineSource::render, &sine), nullptr);
  ASSERT_EQ(graph.initialize(), noErr);
  const OSStatus started = graph.start();
  if (started != noErr) GTEST_SKIP() << "the audio device cannot be opened: " << AudioBackend::lastError();
  for (int i = 0; i < 100 && sine.position == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(graph.isRunning());
  EXPECT_EQ(graph.stop(), noErr);
  AudioBackend::select({});
  AudioSession::shared().reset();
}

// A call into a sound library given up on (its server slow or hung) keeps
// the library closed only while it is still inside: once it returns, what
// it did for nobody is undone and the next open may try again.
TEST(LiveBackendTest, ACallGivenUpOnHoldsTheLibraryOnlyUntilItReturns) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false, undone = false;
  };
  auto gate = std::make_shared<Gate>();
  const bool returned = callWithin(
      std::chrono::milliseconds(10),
      [gate] {
        std::unique_lock lock(gate->mutex);
        gate->changed.wait(lock, [&] { return gate->open; });
      },
      [gate] {
        std::lock_guard lock(gate->mutex);
        gate->undone = true;
      });
  EXPECT_FALSE(returned);
  EXPECT_TRUE(soundServerHangs());
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->changed.notify_all();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (soundServerHangs() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_FALSE(soundServerHangs()) << "the call that returned still holds the library";
  std::lock_guard lock(gate->mutex);
  EXPECT_TRUE(gate->undone);
}

// A server that shows life after each wait (its cycles move) is slow, not
// hung: the call is waited for on; one whose life stops is given up on at
// the next wait.
TEST(LiveBackendTest, ACallIntoAServerThatShowsLifeIsWaitedFor) {
  for (const int livesFor : {1000, 3}) {
    SCOPED_TRACE(livesFor == 1000 ? "alive all along" : "alive for three waits");
    auto done = std::make_shared<std::atomic<bool>>(false);
    int asked = 0;
    const bool returned = callWithin(
        std::chrono::milliseconds(20), [done] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          done->store(true);
        },
        {}, [&] { return ++asked <= livesFor; });
    EXPECT_EQ(returned, livesFor == 1000) << asked << " waits";
    EXPECT_EQ(returned, done->load());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (soundServerHangs() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_FALSE(soundServerHangs()) << "the call given up on did not return within 10 s";
  }
}

// A JACK server of the test's own (dummy back end at 48 kHz, `period`
// frames a cycle), under a name no other test uses, stopped with the
// object; `up()` once it listens.
class OwnJackServer {
 public:
  explicit OwnJackServer(int period) {
    if (!name_.held()) return;
    server_ = testsupport::spawnProgram(
        "/usr/bin/jackd", {"-n", name_.name(), "-d", "dummy", "-r", "48000", "-p", std::to_string(period)},
        {"JACK_NO_START_SERVER=1"});
    if (server_.pid <= 0) return;
    const std::string socket = "/jack_" + name_.name() + "_" + std::to_string(getuid()) + "_0";
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!localSocketListener(socket) && std::chrono::steady_clock::now() < guard)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    up_ = localSocketListener(socket).has_value();
  }
  ~OwnJackServer() {
    if (server_.pid <= 0) return;
    kill(server_.pid, SIGTERM);  // lets it clear its shared memory
    testsupport::finishProgram(server_, false);
  }
  OwnJackServer(const OwnJackServer&) = delete;
  OwnJackServer& operator=(const OwnJackServer&) = delete;
  bool up() const { return up_; }
  const std::string& name() const { return name_.name(); }

 private:
  testsupport::JackServerName name_;
  testsupport::SpawnedProgram server_;
  bool up_ = false;
};

// A JACK server of the test's own (dummy back end, 0.17 s cycles) that
// takes our client's first open late, past that open's own wait, is slow,
// not hung: its process runs and works, and the open is waited for on and
// succeeds (a stopped one is given up on at that wait:
// AStartAgainstAFrozenServerEndsInOneLine, in the program's tests). The
// open runs in a child process: what a process learns of its server (the
// period, a server gone) lasts as long as the process.
TEST(LiveBackendTest, AFirstOpenOfOurJackClientHeldPastItsWaitIsWaitedForWhileTheServerWorks) {
  if (!std::filesystem::exists("/usr/bin/jackd")) GTEST_SKIP() << "jackd is not installed";
  const OwnJackServer server(8192);
  ASSERT_TRUE(server.up()) << "the JACK server did not come up within 30 s (or no name was free)";

  const auto hold = kFirstWatchOpenWait + std::chrono::seconds(3);
  enum Outcome { kOpened, kGivenUp, kNotTaken, kTooSoon };
  testsupport::ForkedChild child([&](testsupport::ForkedChild&) {
    setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    quietSoundLibraries();
    holdJackClientOpensForTesting(hold);
    const auto began = std::chrono::steady_clock::now();
    const JackClient::Opened opened = JackClient::open();
    if (opened.silent) return int(kGivenUp);
    if (!opened.client) return int(kNotTaken);
    return int(std::chrono::steady_clock::now() - began >= hold ? kOpened : kTooSoon);
  });
  child.go();
  const std::optional<int> outcome = child.awaitExit(60);
  ASSERT_TRUE(outcome) << "the child's open did not end within 60 s";
  EXPECT_EQ(*outcome, kOpened) << "1: given up on at its wait, 2: the server did not take the client, "
                                  "3: it returned before the hold was over";
}

// Each port's connections on the JACK server, as jack_lsp lists them.
std::map<std::string, std::vector<std::string>> jackConnections() {
  std::map<std::string, std::vector<std::string>> connections;
  FILE* const lsp = popen("jack_lsp -c 2>/dev/null", "r");
  if (!lsp) return connections;
  std::string port;
  char line[1024];
  while (fgets(line, sizeof line, lsp)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) continue;
    if (text.front() != ' ' && text.front() != '\t') {
      port = text;
      connections[port];
    } else {
      connections[port].push_back(text.substr(text.find_first_not_of(" \t")));
    }
  }
  pclose(lsp);
  return connections;
}

// The client of the live stream's ports, the one with an "in_0"; empty
// when none is there.
std::string streamClient(const std::map<std::string, std::vector<std::string>>& connections) {
  for (const auto& [port, peers] : connections)
    if (port.ends_with(":in_0")) return port.substr(0, port.size() - 5);
  return {};
}

bool feeds(const std::map<std::string, std::vector<std::string>>& connections, const std::string& from,
           const std::string& to) {
  const auto found = connections.find(from);
  return found != connections.end() && std::find(found->second.begin(), found->second.end(), to) != found->second.end();
}

// A live stream on a JACK server (its default device, `system`) whose
// output another client wired back to its input, as a patch bay may:
// stopped and started again (a window hidden and shown), its new stream,
// on a new client of the audio library, is wired so again, its own ports
// named by their place. Moved to another capture device (the input page's
// choice, here a metronome's client) and back, it starts afresh: the
// wiring is not made again. In a child process: what a process learns of
// its server lasts as long as the process.
TEST(LiveBackendTest, AJackPatchIsMadeAgainForTheSameDeviceAloneByEachPortsPlace) {
  for (const char* program : {"/usr/bin/jackd", "/usr/bin/jack_connect", "/usr/bin/jack_lsp", "/usr/bin/jack_metro"})
    if (!std::filesystem::exists(program)) GTEST_SKIP() << program << " is not installed";
  const OwnJackServer server(1024);
  ASSERT_TRUE(server.up()) << "the JACK server did not come up within 30 s (or no name was free)";
  const std::string serverIs = "JACK_DEFAULT_SERVER=" + server.name();
  testsupport::SpawnedProgram metro =
      testsupport::spawnProgram("/usr/bin/jack_metro", {"-n", "metro", "-b", "120"}, {serverIs, "JACK_NO_START_SERVER=1"});
  ASSERT_GT(metro.pid, 0);
  struct Stop {
    testsupport::SpawnedProgram& metro;
    ~Stop() {
      kill(metro.pid, SIGTERM);
      testsupport::finishProgram(metro, false);
    }
  } stopMetro{metro};
  testsupport::TempDir temp;
  const std::string config = temp.path() + "/asoundrc";
  std::ofstream(config) << "pcm.zelvo_unopenable { type hw card 99 }\n";
  enum Outcome { kWiredAgain, kNotWiredAgain, kWiredAfterAnotherDevice, kNoMetro, kNoStart, kNoStream, kNoWiring, kNoMove };
  testsupport::ForkedChild child([&](testsupport::ForkedChild&) {
    setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    // The metronome's port is there before the library lists the devices.
    const auto listed = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!jackConnections().count("metro:120_bpm") && std::chrono::steady_clock::now() < listed)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!jackConnections().count("metro:120_bpm")) return int(kNoMetro);
    AudioSession::shared().reset();
    AudioBackend backend;
    backend.kind = AudioBackend::Kind::Live;
    if (AudioBackend::select(backend) != noErr) return int(kNoStart);
    AudioGraph graph;
    const auto silent = [](void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                           AudioBufferList* data) -> OSStatus {
      if (data)
        for (UInt32 c = 0; c < data->mNumberBuffers; ++c)
          std::memset(data->mBuffers[c].mData, 0, data->mBuffers[c].mDataByteSize);
      return noErr;
    };
    if (!openIO(graph, pcmFormat(Sample::Float32, 2, false), silent, silent, nullptr) || graph.initialize() != noErr ||
        graph.start() != noErr)
      return int(kNoStart);
    // The stream started: its own connections are made once the start returns.
    const std::string first = streamClient(jackConnections());
    if (first.empty()) return int(kNoStream);
    if (std::system(("jack_connect " + first + ":out_0 " + first + ":in_0 >/dev/null 2>&1").c_str()) != 0)
      return int(kNoWiring);
    if (graph.stop() != noErr || graph.start() != noErr) return int(kNoStart);
    // The wiring is made again, if at all, on a thread the live stops'
    // wait waits for too.
    waitForLiveStops();
    const auto again = jackConnections();
    const std::string second = streamClient(again);
    if (second.empty()) return int(kNoStream);
    if (!feeds(again, second + ":out_0", second + ":in_0")) return int(kNotWiredAgain);
    if (moveRunningInput({"MicrophoneWired", "metro", 1}) != noErr ||
        moveRunningInput({"MicrophoneWired", "system", 2}) != noErr)
      return int(kNoMove);
    waitForLiveStops();
    const auto back = jackConnections();
    const std::string third = streamClient(back);
    if (third.empty()) return int(kNoStream);
    const bool wired = feeds(back, third + ":out_0", third + ":in_0");
    graph.stop();
    waitForLiveStops();
    AudioBackend::select({});
    return int(wired ? kWiredAfterAnotherDevice : kWiredAgain);
  });
  child.go();
  const std::optional<int> outcome = child.awaitExit(120);
  ASSERT_TRUE(outcome) << "the child did not end within 120 s";
  EXPECT_EQ(*outcome, kWiredAgain) << "1: not wired again on the same device, 2: wired again after another device, "
                                      "3: the metronome's port never came, 4: the stream did not start, 5: no "
                                      "stream's port, 6: jack_connect failed, 7: a move of the input failed";
}

TEST(LiveBackendTest, AMissingNamedDeviceSaysSo) {
  AudioSession::shared().reset();
  AudioBackend backend;
  backend.kind = AudioBackend::Kind::Live;
  backend.outputDevice = "no such device 1234";
  backend.inputDevice = "no such device 1234";
  EXPECT_NE(AudioBackend::select(backend), noErr);
  EXPECT_NE(AudioBackend::lastError().find("no such device 1234"), std::string::npos) << AudioBackend::lastError();
  AudioBackend::select({});
  AudioSession::shared().reset();
}

// An ALSA device's types are its own and those of the devices it goes
// through, outermost first, however its configuration chains them (a slave
// named or written in place): the sound server's plug-in behind ALSA's own
// converters is found, and a chain that loops ends.
TEST(LiveBackendTest, AnAlsaDevicesTypesFollowItsSlaves) {
  testsupport::TempDir dir;
  std::ofstream(dir.path() + "/asoundrc") << "pcm.server { type pipewire playback_node \"-1\" capture_node \"-1\" }\n"
                                             "pcm.!default { type plug slave.pcm \"server\" }\n"
                                             "pcm.twice { type plug slave { pcm { type plug slave.pcm server } } }\n"
                                             "pcm.inside { type plug slave.pcm { type pipewire } }\n"
                                             "pcm.file { type file file \"/dev/null\" slave.pcm null }\n"
                                             "pcm.null { type null }\n"
                                             "pcm.round { type plug slave.pcm \"round\" }\n";
  testsupport::ScopedEnvironment config("ALSA_CONFIG_PATH", dir.path() + "/asoundrc");
  using Types = std::vector<std::string>;
  const struct {
    const char* device;
    Types types;
  } cases[] = {
      {"server", {"pipewire"}},
      {"default", {"plug", "pipewire"}},
      {"twice", {"plug", "plug", "pipewire"}},
      {"inside", {"plug", "pipewire"}},
      {"file", {"file", "null"}},
      {"round", Types(9, "plug")},
      {"nothing of that name", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(alsaDeviceTypes(c.device), c.types) << c.device;
}

namespace fs = std::filesystem;

std::string alsaQuoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

// Stereo 32-bit float frames of 16-bit values, never zero, so that leading
// silence cannot be mistaken for them.
std::vector<float> noiseFrames(std::size_t frames, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<float> interleaved(frames * 2);
  for (float& v : interleaved) {
    const int magnitude = int(random() % 32767) + 1;
    v = float(random() % 2 ? magnitude : -magnitude) / 32768.0f;
  }
  return interleaved;
}

// A live device made of files: the test's own ALSA configuration defines a
// PCM whose capture is read from a raw file and whose playback is written to
// another, over ALSA's null device. PortAudio lists the PCMs of ALSA's
// configuration when it initialises, and the live back end initialises it
// for each device it opens (when no other is open), so pointing
// ALSA_CONFIG_PATH at that file, and at nothing else, for the duration of the
// test is enough; the machine's own ALSA setup plays no part.
class LiveFileDeviceTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kFrames = 16384 + 123;  // not a whole number of blocks

  void SetUp() override {
    AudioSession::shared().reset();
    captureFile_ = dir_ / "capture.raw";
    playbackFile_ = dir_ / "playback.raw";
    capture_ = noiseFrames(kFrames, 11);
    std::ofstream(captureFile_, std::ios::binary)
        .write(reinterpret_cast<const char*>(capture_.data()), std::streamsize(capture_.size() * sizeof(float)));
    // The null device takes any format, so PortAudio gets the 32-bit float it
    // asks for and the files hold exactly what crossed the device. No plug
    // conversion on top: with one, the file plugin skips stretches of its
    // input. The file plugin also records what it captures, hence two PCMs
    // under one name, the capture side recording to /dev/null. PortAudio 19.6
    // aborts on an assertion when every PCM it finds opens (on a real system
    // some never do); the unopenable one prevents that.
    std::ofstream(dir_ / "asoundrc") << "pcm.zelvo_file {\n"
                                     << "  type asym\n"
                                     << "  capture.pcm {\n"
                                     << "    type file\n"
                                     << "    slave.pcm { type null }\n"
                                     << "    infile " << alsaQuoted(captureFile_.string()) << "\n"
                                     << "    file \"/dev/null\"\n"
                                     << "  }\n"
                                     << "  playback.pcm {\n"
                                     << "    type file\n"
                                     << "    slave.pcm { type null }\n"
                                     << "    file " << alsaQuoted(playbackFile_.string()) << "\n"
                                     << "  }\n"
                                     << "}\n"
                                     << "pcm.zelvo_unopenable { type hw card 99 }\n";
  }
  void TearDown() override {
    AudioBackend::select({});
    AudioSession::shared().reset();
  }

  // Up to `frames` interleaved stereo frames from the start of the playback file.
  std::vector<float> playedFrames(std::size_t frames) const {
    std::vector<float> interleaved(frames * 2);
    std::ifstream in(playbackFile_, std::ios::binary);
    in.read(reinterpret_cast<char*>(interleaved.data()), std::streamsize(interleaved.size() * sizeof(float)));
    interleaved.resize(std::size_t(in.gcount()) / sizeof(float) / 2 * 2);
    return interleaved;
  }

  // Selects the live back end on the file device (capturing too, or not),
  // with ALSA reading the test's configuration alone until the test ends.
  void selectFileDevice(bool capture) {
    config_.emplace("ALSA_CONFIG_PATH", (dir_ / "asoundrc").string());
    noJackServer_.emplace("JACK_NO_START_SERVER", "1");
    AudioBackend backend;
    backend.kind = AudioBackend::Kind::Live;
    if (capture) backend.inputDevice = "zelvo_file";
    backend.outputDevice = "zelvo_file";
    ASSERT_EQ(AudioBackend::select(backend), noErr) << AudioBackend::lastError();
  }

  // The first frame of the playback file that is not silence.
  static std::size_t firstSoundFrame(const std::vector<float>& written) {
    std::size_t lead = 0;
    while (lead < written.size() / 2 && written[lead * 2] == 0.0f && written[lead * 2 + 1] == 0.0f) ++lead;
    return lead;
  }

  // Playback may begin with silence the device was primed with; then comes
  // the signal, bit for bit.
  void expectPlayedAfterSilence(const std::vector<float>& signal) const {
    const std::size_t maxLead = 8192;
    const auto written = playedFrames(maxLead + signal.size() / 2);
    const std::size_t lead = firstSoundFrame(written);
    ASSERT_LE(lead, maxLead) << "the output file holds " << written.size() / 2 << " frames of silence";
    ASSERT_GE(written.size(), lead * 2 + signal.size()) << "the output file ends early";
    EXPECT_TRUE(std::equal(signal.begin(), signal.end(), written.begin() + std::ptrdiff_t(lead * 2)))
        << "the output file differs from what was played (after " << lead << " frames of silence)";
  }

  testsupport::TempDir temp_;
  const fs::path dir_{temp_.path()};
  fs::path captureFile_, playbackFile_;
  std::vector<float> capture_;
  std::optional<testsupport::ScopedEnvironment> config_, noJackServer_;
};

// Keeps what the input callback captures and renders a known signal; both
// run on PortAudio's callback thread, into storage made beforehand.
struct LiveTap {
  static constexpr UInt32 kMaxBlock = 4096;
  AudioUnit* io = nullptr;
  std::unique_ptr<OwnedBufferList> scratch;
  std::vector<float> heard[2];  // sized before the start
  std::vector<float> signal;    // interleaved stereo
  // Release on the callback thread, acquire on the test's: the samples
  // behind a count are written before it.
  std::atomic<std::size_t> heardFrames{0}, playedFrames{0};
  std::atomic<UInt32> oddBlocks{0};
  std::atomic<OSStatus> failure{noErr};
  // Bumped after each callback (and by the test's guard), so that the test
  // waits on the tap's progress rather than on a clock.
  std::atomic<uint32_t> progress{0};
  std::atomic<bool> expired{false};

  void advanced() {
    progress.fetch_add(1, std::memory_order_release);
    progress.notify_all();
  }

  static OSStatus input(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 bus,
                        UInt32 frames, AudioBufferList*) {
    auto* t = static_cast<LiveTap*>(refCon);
    if (frames != 512) t->oddBlocks.fetch_add(1, std::memory_order_relaxed);
    if (frames > kMaxBlock) return kAudioUnitErr_TooManyFramesToProcess;
    t->scratch->resetSizes();
    const OSStatus status = t->io->render(flags, ts, bus, frames, &t->scratch->list());
    if (status != noErr) {
      t->failure.store(status, std::memory_order_relaxed);
      t->advanced();
      return status;
    }
    const std::size_t have = t->heardFrames.load(std::memory_order_relaxed);  // only this thread writes it
    const std::size_t n = std::min<std::size_t>(frames, t->heard[0].size() - have);
    for (int c = 0; c < 2; ++c) std::memcpy(t->heard[c].data() + have, t->scratch->data<float>(c), n * sizeof(float));
    t->heardFrames.store(have + n, std::memory_order_release);
    t->advanced();
    return noErr;
  }

  static OSStatus output(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
                         AudioBufferList* data) {
    auto* t = static_cast<LiveTap*>(refCon);
    const std::size_t from = t->playedFrames.load(std::memory_order_relaxed);  // only this thread writes it
    const std::size_t total = t->signal.size() / 2;
    for (UInt32 c = 0; c < 2; ++c) {
      auto* out = static_cast<float*>(data->mBuffers[c].mData);
      for (UInt32 i = 0; i < frames; ++i) out[i] = from + i < total ? t->signal[(from + i) * 2 + c] : 0.0f;
    }
    t->playedFrames.store(from + frames, std::memory_order_release);
    t->advanced();
    return noErr;
  }
};

TEST_F(LiveFileDeviceTest, CapturesTheInputFileAndPlaysIntoTheOutputFile) {
  ASSERT_NO_FATAL_FAILURE(selectFileDevice(true));
  EXPECT_EQ(AudioSession::shared().inputChannels(), 2u);
  // The route names the device by its full name, one of those offered.
  const AudioSessionPort port = AudioSession::shared().currentRoute().inputs.at(0);
  EXPECT_EQ(port.name, "zelvo_file");
  const auto offered = AudioSession::shared().availableInputs();
  EXPECT_NE(std::find(offered.begin(), offered.end(), port), offered.end());

  AudioGraph graph;
  LiveTap tap;
  const auto format = pcmFormat(Sample::Float32, 2, false);
  tap.scratch = std::make_unique<OwnedBufferList>(format, LiveTap::kMaxBlock);
  for (auto& channel : tap.heard) channel.assign(2 * kFrames, 0.0f);
  tap.signal = noiseFrames(kFrames, 12);
  tap.io = openIO(graph, format, &LiveTap::input, &LiveTap::output, &tap);
  ASSERT_NE(tap.io, nullptr);
  ASSERT_EQ(graph.initialize(), noErr);
  ASSERT_EQ(graph.start(), noErr) << AudioBackend::lastError();

  // The null device does not pace the stream, so this takes milliseconds;
  // the test waits for the tap's callbacks to get there. The guard only
  // tells a stuck device from a slow machine, and the limit on what is
  // played keeps one that plays without capturing from filling the disk.
  auto heard = [&] { return tap.heardFrames.load(std::memory_order_acquire); };
  auto played = [&] { return tap.playedFrames.load(std::memory_order_acquire); };
  {
    std::mutex mutex;
    std::condition_variable_any over;
    std::jthread guard([&](std::stop_token stop) {
      std::unique_lock lock(mutex);
      over.wait_for(lock, stop, std::chrono::seconds(120), [] { return false; });
      if (!stop.stop_requested()) tap.expired.store(true, std::memory_order_relaxed);
      tap.advanced();
    });
    for (uint32_t seen = tap.progress.load(std::memory_order_acquire);
         (heard() < kFrames || played() < kFrames) && played() < 64 * kFrames &&
         tap.failure.load(std::memory_order_relaxed) == noErr && !tap.expired.load(std::memory_order_relaxed);
         seen = tap.progress.load(std::memory_order_acquire))
      tap.progress.wait(seen, std::memory_order_acquire);
  }
  EXPECT_FALSE(tap.expired.load()) << "the device stopped cycling";
  EXPECT_TRUE(graph.isRunning());
  ASSERT_EQ(graph.stop(), noErr);
  EXPECT_EQ(AudioBackend::lastError().find("stopped on its own"), std::string::npos) << AudioBackend::lastError();
  ASSERT_EQ(tap.failure.load(), noErr);
  ASSERT_TRUE(heard() >= kFrames && played() >= kFrames)
      << "the device captured " << heard() << " and played " << played() << " of " << kFrames << " frames";
  EXPECT_EQ(tap.oddBlocks.load(), 0u) << "cycles of other than 512 frames";

  // Capture may begin a little way into the file; from there on every
  // sample of the file arrives, bit for bit.
  const std::size_t probe = 64;
  std::optional<std::size_t> offset;
  for (std::size_t start = 0; start + probe <= kFrames && !offset; ++start) {
    bool same = true;
    for (std::size_t i = 0; i < probe && same; ++i)
      same = tap.heard[0][i] == capture_[(start + i) * 2] && tap.heard[1][i] == capture_[(start + i) * 2 + 1];
    if (same) offset = start;
  }
  ASSERT_TRUE(offset) << "the captured input is not found in the input file";
  EXPECT_LT(*offset, 4096u) << "capture began " << *offset << " frames into the file";
  std::size_t mismatches = 0;
  for (std::size_t i = 0; *offset + i < kFrames; ++i)
    for (int c = 0; c < 2; ++c) mismatches += tap.heard[c][i] != capture_[(*offset + i) * 2 + c];
  EXPECT_EQ(mismatches, 0u) << "samples captured differently from the file (capture began at frame " << *offset << ")";

  expectPlayedAfterSilence(tap.signal);
}

TEST_F(LiveFileDeviceTest, ASystemSoundPlaysOnceOnAStreamOfItsOwn) {
  ASSERT_NO_FATAL_FAILURE(selectFileDevice(false));
  const std::vector<float> sound = noiseFrames(kFrames, 13);
  const std::string path = (dir_ / "sound.wav").string();
  ASSERT_EQ(writeFloatFrames(path, kAudioFileWAVEType, Sample::Float32, 2, 44100, sound), noErr);
  SystemSoundService& service = SystemSoundService::shared();
  service.clearPlayedSounds();
  SystemSoundID id = 0;
  ASSERT_EQ(service.createSystemSound(path, &id), noErr);

  service.playSystemSound(id);
  EXPECT_TRUE(service.waitUntilSilent(10));
  EXPECT_EQ(service.disposeSystemSound(id), noErr);
  EXPECT_TRUE(service.playedSounds().empty()) << "a live play is heard, not recorded";
  expectPlayedAfterSilence(sound);
  // Once: nothing but silence follows the sound.
  const auto all = playedFrames(64 * kFrames);
  EXPECT_TRUE(std::all_of(all.begin() + std::ptrdiff_t(firstSoundFrame(all) * 2 + sound.size()), all.end(),
                          [](float v) { return v == 0.0f; }));
}

// Counts the blocks the input callback captures: all silence, or not.
struct SilenceTap {
  static constexpr UInt32 kMaxBlock = 4096;
  AudioUnit* io = nullptr;
  std::unique_ptr<OwnedBufferList> scratch;
  // Relaxed: counts, read by the test's polls.
  std::atomic<uint64_t> silent{0}, sounding{0};

  static OSStatus input(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 bus,
                        UInt32 frames, AudioBufferList*) {
    auto* t = static_cast<SilenceTap*>(refCon);
    if (frames > kMaxBlock) return kAudioUnitErr_TooManyFramesToProcess;
    t->scratch->resetSizes();
    if (t->io->render(flags, ts, bus, frames, &t->scratch->list()) != noErr) return noErr;
    bool sound = false;
    for (UInt32 c = 0; c < 2 && !sound; ++c) {
      const float* samples = t->scratch->data<float>(c);
      sound = std::any_of(samples, samples + frames, [](float v) { return v != 0.0f; });
    }
    (sound ? t->sounding : t->silent).fetch_add(1, std::memory_order_relaxed);
    return noErr;
  }
  static OSStatus output(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                         AudioBufferList* data) {
    for (UInt32 c = 0; c < data->mNumberBuffers; ++c) std::memset(data->mBuffers[c].mData, 0, data->mBuffers[c].mDataByteSize);
    return noErr;
  }

  // Waits until `count` more blocks of sound came; false when they did not
  // within the guard.
  bool hearsSound(uint64_t count) const {
    const uint64_t wanted = sounding.load(std::memory_order_relaxed) + count;
    for (const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < guard;) {
      if (sounding.load(std::memory_order_relaxed) >= wanted) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

// The input page's choice moves a running capture: the device heard stops
// and the chosen one starts before the call returns and the route names it.
// A choice that can no longer be opened leaves the device heard running and
// the route as it was. Three devices of files: one of silence, one of
// noise, one whose file is gone once the devices were listed.
TEST_F(LiveFileDeviceTest, AnInputChosenWhileRunningIsTheOneHeard) {
  const fs::path gone = dir_ / "gone.raw";
  std::ofstream(gone, std::ios::binary) << std::string(4096, '\x40');
  std::ofstream config(dir_ / "asoundrc");
  const std::pair<const char*, std::string> devices[] = {
      {"zelvo_silence", "/dev/zero"}, {"zelvo_noise", "/dev/urandom"}, {"zelvo_gone", gone.string()}};
  for (const auto& [name, infile] : devices)
    config << "pcm." << name << " { type asym\n"
           << "  capture.pcm { type file slave.pcm { type null } infile " << alsaQuoted(infile)
           << " file \"/dev/null\" }\n"
           << "  playback.pcm { type null } }\n";
  config << "pcm.zelvo_unopenable { type hw card 99 }\n";
  config.close();
  config_.emplace("ALSA_CONFIG_PATH", (dir_ / "asoundrc").string());
  noJackServer_.emplace("JACK_NO_START_SERVER", "1");
  AudioSession& session = AudioSession::shared();
  AudioBackend backend;
  backend.kind = AudioBackend::Kind::Live;
  backend.outputDevice = "zelvo_silence";
  ASSERT_EQ(AudioBackend::select(backend), noErr) << AudioBackend::lastError();
  const auto offered = [&](const std::string& name) {
    for (const AudioSessionPort& port : session.availableInputs())
      if (port.name == name) return port;
    ADD_FAILURE() << name << " is not offered";
    return AudioSessionPort{};
  };
  ASSERT_EQ(session.setPreferredInput(offered("zelvo_silence")), noErr);

  AudioGraph graph;
  SilenceTap tap;
  const auto format = pcmFormat(Sample::Float32, 2, false);
  tap.scratch = std::make_unique<OwnedBufferList>(format, SilenceTap::kMaxBlock);
  tap.io = openIO(graph, format, &SilenceTap::input, &SilenceTap::output, &tap);
  ASSERT_NE(tap.io, nullptr);
  ASSERT_EQ(graph.initialize(), noErr);
  ASSERT_EQ(graph.start(), noErr) << AudioBackend::lastError();
  for (const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       tap.silent.load() < 10 && std::chrono::steady_clock::now() < guard;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(tap.silent.load(), 10u) << "the first device's silence did not come";
  EXPECT_EQ(tap.sounding.load(), 0u);

  ASSERT_EQ(session.setPreferredInput(offered("zelvo_noise")), noErr) << AudioBackend::lastError();
  EXPECT_EQ(session.currentRoute().inputs.at(0).name, "zelvo_noise");
  const uint64_t silentBefore = tap.silent.load();
  EXPECT_TRUE(tap.hearsSound(10)) << "the chosen device's noise did not come";
  EXPECT_EQ(tap.silent.load(), silentBefore) << "the device chosen away from was still heard";

  fs::remove(gone);
  EXPECT_NE(session.setPreferredInput(offered("zelvo_gone")), noErr);
  EXPECT_EQ(session.currentRoute().inputs.at(0).name, "zelvo_noise");
  EXPECT_EQ(session.preferredInput()->name, "zelvo_noise");
  EXPECT_TRUE(graph.isRunning());
  EXPECT_TRUE(tap.hearsSound(10)) << "the device heard before the failed choice did not run again";
  EXPECT_EQ(tap.silent.load(), silentBefore);
  EXPECT_EQ(graph.stop(), noErr);
}

}  // namespace
}  // namespace plat::test
