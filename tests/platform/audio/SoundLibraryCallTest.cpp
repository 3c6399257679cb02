// The calls into the sound libraries, each in a child process of its own
// (what a process learns of its servers, a call left inside a library, an
// assertion that ends it, all last as long as the process): where the JACK
// host's assertion ends a run, how long a call that works is waited for,
// that no JACK open of ours goes on beside a close of ours, and that
// nothing enters the library once its JACK server may be gone.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <assert.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "audio/AudioBackend.h"
#include "audio/AudioGraph.h"
#include "audio/AudioSession.h"
#include "audio/AudioUnit.h"
#include "audio/PortAudioLibrary.h"
#include "audio/PulseAudioDevice.h"
#include "foundation/SystemLog.h"
#include "support/AudioTestSupport.h"
#include "support/GraphTestSupport.h"
#include "sys/SystemFacts.h"
#include "testsupport/JackServerName.h"
#include "testsupport/SpawnedProgram.h"
#include "testsupport/TempDir.h"

namespace plat::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// How a child ended (its wait status) and what it wrote to standard error.
struct Ended {
  std::optional<int> status;  // none: killed at the bound
  std::string said;
};

// Runs `body` in a child process whose standard error goes to a file; the
// child exits with the body's result, and is killed (SIGKILL) when it
// outlives `boundSeconds`.
Ended inChild(const fs::path& dir, const std::function<int()>& body, double boundSeconds) {
  static int runs = 0;
  const fs::path err = dir / ("err-" + std::to_string(++runs));
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(120);
    _exit(body());
  }
  Ended ended;
  if (pid < 0) return ended;
  const auto deadline = Clock::now() + std::chrono::duration<double>(boundSeconds);
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(5));
  if (done != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else {
    ended.status = status;
  }
  std::ifstream in(err);
  std::stringstream text;
  text << in.rdbuf();
  ended.said = text.str();
  return ended;
}

std::string described(const Ended& ended) {
  std::string how = "still running at its bound";
  if (ended.status && WIFEXITED(*ended.status)) how = "status " + std::to_string(WEXITSTATUS(*ended.status));
  if (ended.status && WIFSIGNALED(*ended.status)) how = std::string("signal ") + strsignal(WTERMSIG(*ended.status));
  return how + ", said: \"" + ended.said + "\"";
}

// ALSA's null device under a name of the test's own, and nothing else of
// the machine's; the one that never opens keeps the library's probe from
// asserting. Called in the child.
void useFileDevices(const fs::path& dir) {
  std::ofstream(dir / "asoundrc") << "pcm.zelvo_null { type asym\n"
                                     "  capture.pcm { type file slave.pcm { type null } infile \"/dev/zero\""
                                     " file \"/dev/null\" }\n"
                                     "  playback.pcm { type null } }\n"
                                     "pcm.zelvo_unopenable { type hw card 99 }\n";
  setenv("ALSA_CONFIG_PATH", (dir / "asoundrc").c_str(), 1);
  setenv("JACK_NO_START_SERVER", "1", 1);
  setenv("JACK_DEFAULT_SERVER", "zelvo-test-none", 1);
}

OSStatus silence(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList* data) {
  for (UInt32 c = 0; c < data->mNumberBuffers; ++c)
    std::memset(data->mBuffers[c].mData, 0, data->mBuffers[c].mDataByteSize);
  return noErr;
}

// A live stream on the null device that plays silence: started, and
// stopped once `running` (called while it runs) returns.
OSStatus playSilence(const std::function<void()>& running) {
  AudioSession::shared().reset();
  AudioBackend backend;
  backend.kind = AudioBackend::Kind::Live;
  backend.outputDevice = "zelvo_null";
  if (AudioBackend::select(backend) != noErr) return -1;
  AudioGraph graph;
  if (!openIO(graph, pcmFormat(Sample::Float32, 2, false), nullptr, &silence, nullptr)) return -1;
  if (graph.initialize() != noErr) return -1;
  const OSStatus started = graph.start();
  if (started != noErr) return started;
  running();
  return graph.stop();
}

constexpr char kJackHostFile[] = "src/hostapi/jack/pa_jack.c";

// A crash catcher's stand-in: its SIGABRT handler leaves a record, then
// lets the abort go on.
fs::path gRecord;
void catchCrash(int signal) {
  const int fd = open(gRecord.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) close(fd);
  ::signal(signal, SIG_DFL);
  raise(signal);
}
void installCatcher() {
  struct sigaction action {};
  action.sa_handler = &catchCrash;
  sigemptyset(&action.sa_mask);
  sigaction(SIGABRT, &action, nullptr);
}

enum class Where { StreamOpen, StreamStart, StopsOwnThread, OpenGivenUp };
enum class Abort { JackHostAssertion, Other };

const char* named(Where where) {
  switch (where) {
    case Where::StreamOpen: return "the stream's open";
    case Where::StreamStart: return "the stream's start";
    case Where::StopsOwnThread: return "the stop's own thread";
    case Where::OpenGivenUp: return "an open given up on";
  }
  return "";
}

// The JACK host asserts where its server went away under a call: the run
// ends with the assertion's line as its one line, status 1, and no crash
// record, wherever the call was made (inside a hold of the library's
// chatter or not, on whatever thread), whether the crash catcher came
// before the call or during it. Any other abort from the same places is
// the crash catcher's, and ends by SIGABRT.
TEST(SoundLibraryCallTest, TheJackHostsAssertionEndsTheRunInItsOneLineWhereverItComesFrom) {
  testsupport::TempDir temp;
  const fs::path dir = temp.path();
  struct Row {
    Where where;
    Abort abort;
    bool catcherDuring;
  };
  const Row rows[] = {
      {Where::StreamOpen, Abort::JackHostAssertion, false},     {Where::StreamOpen, Abort::JackHostAssertion, true},
      {Where::StreamOpen, Abort::Other, false},                 {Where::StreamStart, Abort::JackHostAssertion, false},
      {Where::StreamStart, Abort::JackHostAssertion, true},     {Where::StreamStart, Abort::Other, false},
      {Where::StopsOwnThread, Abort::JackHostAssertion, false}, {Where::StopsOwnThread, Abort::JackHostAssertion, true},
      {Where::StopsOwnThread, Abort::Other, false},             {Where::OpenGivenUp, Abort::JackHostAssertion, false},
      {Where::OpenGivenUp, Abort::JackHostAssertion, true},     {Where::OpenGivenUp, Abort::Other, false},
  };
  int n = 0;
  for (const Row& row : rows) {
    const bool jack = row.abort == Abort::JackHostAssertion;
    SCOPED_TRACE(testing::Message() << (jack ? "the JACK host's assertion" : "another abort") << " from "
                                    << named(row.where) << ", the crash catcher installed "
                                    << (row.catcherDuring ? "during the call" : "before it"));
    gRecord = dir / ("record-" + std::to_string(++n));
    const Ended ended = inChild(
        dir,
        [&] {
          useFileDevices(dir);
          // What the library writes is all the run says.
          silenceSystemLog();
          if (!row.catcherDuring) installCatcher();
          auto startReturned = std::make_shared<std::atomic<bool>>(false);
          const SoundLibraryCall call = row.where == Where::StreamStart      ? SoundLibraryCall::StreamStart
                                        : row.where == Where::StopsOwnThread ? SoundLibraryCall::StreamStop
                                                                             : SoundLibraryCall::StreamOpen;
          setSoundLibraryHookForTesting([&, startReturned, call](SoundLibraryCall now) {
            if (now != call) return;
            // Raised once the start gave the open up and returned: the
            // hold of the library's chatter is over.
            if (row.where == Where::OpenGivenUp)
              for (const auto end = Clock::now() + seconds(60); !startReturned->load() && Clock::now() < end;)
                std::this_thread::sleep_for(milliseconds(10));
            if (row.catcherDuring) installCatcher();
            if (!jack) std::abort();
            __assert_fail("err == 0", kJackHostFile, 983, "CleanUpStream");
          });
          const OSStatus status = playSilence([] {});
          startReturned->store(true);
          // The hook ends the process; a run that goes on says how far it came.
          std::this_thread::sleep_for(seconds(30));
          return status == noErr ? 10 : 11;
        },
        120);
    ASSERT_TRUE(ended.status) << described(ended);
    if (jack) {
      EXPECT_TRUE(WIFEXITED(*ended.status) && WEXITSTATUS(*ended.status) == 1) << described(ended);
      const std::string line = std::string(kJackHostFile) + ":983: CleanUpStream: Assertion";
      EXPECT_NE(ended.said.find(line), std::string::npos) << described(ended);
      EXPECT_EQ(std::count(ended.said.begin(), ended.said.end(), '\n'), 1) << described(ended);
      EXPECT_FALSE(fs::exists(gRecord)) << "the crash catcher heard of it";
    } else {
      EXPECT_TRUE(WIFSIGNALED(*ended.status) && WTERMSIG(*ended.status) == SIGABRT) << described(ended);
      EXPECT_TRUE(fs::exists(gRecord)) << "the crash catcher did not hear of it";
    }
  }
}

// With no server to show life (ALSA's devices of files), a call into the
// library that keeps working (its thread spins 4 s) is waited for and
// succeeds, in the library's start and in ALSA's default-device probe; one
// whose thread sleeps (as on a server that never answers) is given up on
// as a hung server at its usual wait.
TEST(SoundLibraryCallTest, ACallThatWorksIsWaitedForAndOneThatSleepsIsRefused) {
  testsupport::TempDir temp;
  const fs::path dir = temp.path();
  struct Row {
    SoundLibraryCall call;
    bool spins;  // else sleeps
  };
  for (const Row row : {Row{SoundLibraryCall::LibraryStart, true}, Row{SoundLibraryCall::DefaultDeviceProbe, true},
                        Row{SoundLibraryCall::LibraryStart, false}, Row{SoundLibraryCall::DefaultDeviceProbe, false}}) {
    const bool start = row.call == SoundLibraryCall::LibraryStart;
    SCOPED_TRACE(testing::Message() << (start ? "the library's start" : "the default-device probe") << ", its thread "
                                    << (row.spins ? "spinning 4 s" : "sleeping 20 s"));
    enum Outcome { kSucceeded = 1, kRefused, kRefusedLate, kFailed };
    const Ended ended = inChild(
        dir,
        [&] {
          useFileDevices(dir);
          setSoundLibraryHookForTesting([row](SoundLibraryCall now) {
            if (now != row.call) return;
            if (!row.spins) {
              std::this_thread::sleep_for(seconds(20));
              return;
            }
            for (const auto end = Clock::now() + seconds(4); Clock::now() < end;) {
            }
          });
          const auto began = Clock::now();
          bool answered = false;
          if (start) {
            const PortAudioLibrary library;
            answered = !library.serverSilent();
            if (answered && library.status() != paNoError) return int(kFailed);
          } else {
            defaultDeviceIsPulseServer();
            answered = !soundServerHangs();
          }
          if (answered) return int(kSucceeded);
          return int(Clock::now() - began < seconds(10) ? kRefused : kRefusedLate);
        },
        120);
    ASSERT_TRUE(ended.status && WIFEXITED(*ended.status)) << described(ended);
    EXPECT_EQ(WEXITSTATUS(*ended.status), row.spins ? kSucceeded : kRefused)
        << "1: waited for and succeeded, 2: refused within 10 s, 3: refused after 10 s, 4: the start failed; "
        << described(ended);
  }
}

// A JACK server of the test's own (dummy back end, 1,024 frames at
// 48 kHz), stopped at the end; `cont()` first for one the test froze.
struct TestJackServer {
  testsupport::JackServerName name;
  testsupport::SpawnedProgram server;
  bool up = false;

  TestJackServer() {
    if (!name.held()) return;
    server = testsupport::spawnProgram("/usr/bin/jackd",
                                       {"-n", name.name(), "-d", "dummy", "-r", "48000", "-p", "1024"},
                                       {"JACK_NO_START_SERVER=1"});
    if (server.pid <= 0) return;
    const std::string socket = "/jack_" + name.name() + "_" + std::to_string(getuid()) + "_0";
    for (const auto end = Clock::now() + seconds(30); !up && Clock::now() < end;) {
      up = localSocketListener(socket).has_value();
      if (!up) std::this_thread::sleep_for(milliseconds(20));
    }
  }
  ~TestJackServer() {
    if (server.pid <= 0) return;
    kill(server.pid, SIGCONT);
    kill(server.pid, SIGTERM);  // lets it clear its shared memory
    testsupport::finishProgram(server, false);
  }
  // In the child: the library talks to this server alone.
  void use(const fs::path& dir) const {
    useFileDevices(dir);
    setenv("JACK_DEFAULT_SERVER", name.name().c_str(), 1);
  }
};

bool jackInstalled() { return fs::exists("/usr/bin/jackd"); }

// An open of our JACK client while a close of ours is still inside the
// JACK library (held there by a hook past the open's own wait: the
// library's end on another thread, or our client's close left to itself
// on a server that then shows no life) waits for it or is refused; it
// never runs beside it.
TEST(SoundLibraryCallTest, NoJackClientOfOursIsOpenedBesideACloseOfOurs) {
  if (!jackInstalled()) GTEST_SKIP() << "jackd is not installed";
  testsupport::TempDir temp;
  const fs::path dir = temp.path();
  for (const bool libraryEnd : {true, false}) {
    SCOPED_TRACE(libraryEnd ? "the library's end held" : "our client's close held, the server frozen");
    TestJackServer server;
    ASSERT_TRUE(server.up) << "the JACK server did not come up within 30 s";
    const pid_t serverPid = server.server.pid;
    enum Outcome { kWaited = 1, kRefused, kBeside, kNotTaken, kNoLibrary, kNoClose };
    const Ended ended = inChild(
        dir,
        [&] {
          server.use(dir);
          quietSoundLibraries();
          auto closing = std::make_shared<std::atomic<bool>>(false);
          auto beside = std::make_shared<std::atomic<bool>>(false);
          auto openReturned = std::make_shared<std::atomic<bool>>(false);
          // Past the wait of an open once the server's period is known.
          const auto hold = serverWaits(1024.0 / 48000).call + seconds(2);
          const SoundLibraryCall held = libraryEnd ? SoundLibraryCall::LibraryEnd : SoundLibraryCall::ClientClose;
          setSoundLibraryHookForTesting([=](SoundLibraryCall now) {
            if (now == SoundLibraryCall::ClientOpen && closing->load()) beside->store(true);
            if (now != held || closing->exchange(true)) return;
            if (!libraryEnd) kill(serverPid, SIGSTOP);
            for (const auto end = Clock::now() + hold; Clock::now() < end && !openReturned->load();)
              std::this_thread::sleep_for(milliseconds(10));
            if (!libraryEnd) kill(serverPid, SIGCONT);
            closing->store(false);
          });
          std::thread ending;
          if (libraryEnd) {
            auto library = std::make_shared<PortAudioLibrary>();
            if (library->status() != paNoError || !library->jack()) return int(kNoLibrary);
            ending = std::thread([library = std::move(library)]() mutable { library.reset(); });
          } else {
            JackClient::Opened first = JackClient::open();
            if (!first.client) return int(kNoLibrary);
            first.client.reset();  // waits half a second, then leaves the close to itself
          }
          for (const auto end = Clock::now() + seconds(30); !closing->load() && Clock::now() < end;)
            std::this_thread::sleep_for(milliseconds(5));
          if (!closing->load()) return int(kNoClose);
          const JackClient::Opened opened = JackClient::open();
          openReturned->store(true);
          if (ending.joinable()) ending.join();
          if (beside->load()) return int(kBeside);
          if (opened.client) return int(kWaited);
          return int(opened.silent ? kRefused : kNotTaken);
        },
        180);
    ASSERT_TRUE(ended.status && WIFEXITED(*ended.status)) << described(ended);
    const int outcome = WEXITSTATUS(*ended.status);
    EXPECT_TRUE(outcome == kWaited || outcome == kRefused)
        << "1: waited for the close, 2: refused, 3: opened beside it, 4: not taken, 5: no library or client to "
           "close, 6: the close never came; "
        << described(ended);
    if (libraryEnd) {
      EXPECT_EQ(outcome, kWaited) << "a server that works is waited for";
    }
  }
}

// Once the JACK server may be gone (it stopped, and our client heard so),
// nothing of the process enters the library or a JACK client of ours: the
// JACK library's next open would free every client the process holds.
// The server stops before the library's start or end, our client's open
// or close, and as each begins on its own thread.
TEST(SoundLibraryCallTest, NothingEntersTheLibraryOnceItsJackServerMayBeGone) {
  if (!jackInstalled()) GTEST_SKIP() << "jackd is not installed";
  testsupport::TempDir temp;
  const fs::path dir = temp.path();
  enum class When { Before, AsTheLibraryStarts, AsTheLibraryEnds, AsOurClientOpens, AsOurClientCloses };
  for (const When when : {When::Before, When::AsTheLibraryStarts, When::AsTheLibraryEnds, When::AsOurClientOpens,
                          When::AsOurClientCloses}) {
    SCOPED_TRACE(testing::Message() << "the server stopped at step " << int(when));
    TestJackServer server;
    ASSERT_TRUE(server.up) << "the JACK server did not come up within 30 s";
    const pid_t serverPid = server.server.pid;
    constexpr int kNotGone = 100, kNoLibrary = 101;
    const Ended ended = inChild(
        dir,
        [&] {
          server.use(dir);
          quietSoundLibraries();
          // Stops the server and waits until our client heard it.
          const auto stop = [serverPid] {
            kill(serverPid, SIGTERM);
            for (const auto end = Clock::now() + seconds(30); !jackServerMayBeGone() && Clock::now() < end;)
              std::this_thread::sleep_for(milliseconds(5));
            return jackServerMayBeGone();
          };
          auto stopped = std::make_shared<std::atomic<int>>(0);  // 1 gone, 2 not
          const auto stopAs = [&](SoundLibraryCall call) {
            setSoundLibraryHookForTesting([=](SoundLibraryCall now) {
              if (now == call && stopped->load() == 0) stopped->store(stop() ? 1 : 2);
            });
          };
          // A client of ours that hears the server stop, whatever the step.
          JackClient::Opened watch = JackClient::open();
          if (!watch.client) return kNoLibrary;
          switch (when) {
            case When::Before: {
              auto library = std::make_unique<PortAudioLibrary>();
              if (library->status() != paNoError) return kNoLibrary;
              if (!stop()) return kNotGone;
              const PortAudioLibrary another;
              library.reset();
              watch.client.reset();
              break;
            }
            case When::AsTheLibraryStarts: {
              stopAs(SoundLibraryCall::LibraryStart);
              const PortAudioLibrary library;
              break;
            }
            case When::AsTheLibraryEnds: {
              auto library = std::make_unique<PortAudioLibrary>();
              if (library->status() != paNoError) return kNoLibrary;
              stopAs(SoundLibraryCall::LibraryEnd);
              library.reset();
              break;
            }
            case When::AsOurClientOpens: {
              stopAs(SoundLibraryCall::ClientOpen);
              JackClient::open();
              break;
            }
            case When::AsOurClientCloses: {
              JackClient::Opened other = JackClient::open();
              if (!other.client) return kNoLibrary;
              stopAs(SoundLibraryCall::ClientClose);
              other.client.reset();
              // The close goes on on its own thread past half a second: it
              // is over a moment after the hook returned.
              for (const auto end = Clock::now() + seconds(60); stopped->load() == 0 && Clock::now() < end;)
                std::this_thread::sleep_for(milliseconds(5));
              std::this_thread::sleep_for(seconds(1));
              break;
            }
          }
          if (when != When::Before && stopped->load() != 1) return kNotGone;
          return soundLibraryEntriesOnceJackMayBeGone();
        },
        180);
    ASSERT_TRUE(ended.status && WIFEXITED(*ended.status)) << described(ended);
    EXPECT_EQ(WEXITSTATUS(*ended.status), 0)
        << "entries into the library once the server may be gone (100: it never seemed gone, 101: no library or "
           "client to begin with); "
        << described(ended);
  }
}

}  // namespace
}  // namespace plat::test
