#include "audio/PortAudioLibrary.h"

#include <alsa/asoundlib.h>
#include <assert.h>
#include <dlfcn.h>
#include <jack/jack.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "audio/CodecLibraries.h"
#include "audio/SoundLibraryOutput.h"
#include "foundation/SystemLog.h"
#include "sys/SystemFacts.h"

namespace plat {
namespace {

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// The JACK server may be gone (jackServerMayBeGone). Release by whoever
// sets it, acquire by whoever asks.
std::atomic<bool> gJackMayBeGone{false};
// A client of ours was ever on a JACK server, and how many of ours are
// open now: an open that fails while one is may have met a lost server.
std::atomic<bool> gJackHeld{false};
std::atomic<int> gJackOpen{0};

void jackMayBeGone() { gJackMayBeGone.store(true, std::memory_order_release); }

// The JACK library's words go nowhere, but one: at the first open after its
// server went away, it frees every client the process still holds (their
// objects too), saying so first.
void quietJack(const char* message) {
  if (std::string_view(message).starts_with("Jack server was closed but clients are still allocated")) jackMayBeGone();
}

// The calls given up on that are still inside a sound library. Release by
// whoever changes it, acquire by whoever asks.
std::atomic<int> gLingering{0};
std::atomic<bool> gKeptUntilExit{false};
std::atomic<int> gPreparing{0};
// The opens and closes of our watching client that outlasted their wait: a
// busy server may take a while to answer them, which says nothing of a
// hang.
std::atomic<int> gOpening{0};
std::atomic<int> gClosing{0};
// The process is about to exit: streams on a JACK server, the library and
// our client are left to it (leaveSoundLibrariesToExit).
std::atomic<bool> gLeavingToExit{false};
// The last period our client read (seconds per cycle; 0 before any):
// later opens of our client wait by it. Relaxed: a value that orders
// nothing else.
std::atomic<double> gKnownPeriod{0.0};
// How long each open of our client waits first (holdJackClientOpensForTesting).
std::atomic<int64_t> gOpenHoldMs{0};
// The library was started in this process (relaxed would do: a flag that
// orders nothing), and an assertion of its JACK host is ending the run.
std::atomic<bool> gLibraryInUse{false};
std::atomic<bool> gJackHostAsserts{false};

// The tests' hook where each call into a sound library begins, and the
// entries made once the JACK server may have been gone.
std::mutex gHookMutex;
std::shared_ptr<const std::function<void(SoundLibraryCall)>> gHook;  // guarded by gHookMutex
std::atomic<int> gEntriesOnceGone{0};

// A call whose thread used at least this share of a wait's span in
// processor time is at work (a probe of ALSA's devices under the
// sanitizers, on a busy machine), not waiting for a server that hangs: a
// thread that waits for an answer sleeps.
constexpr int kWorkingShare = 50;  // one fiftieth

// callWithin(), counting a call given up on in `lingering` until it returns.
bool callCountedWithin(std::atomic<int>& lingering, std::chrono::milliseconds limit, std::function<void()> call,
                       std::function<void()> afterwards, std::function<bool()> livesOn,
                       std::chrono::milliseconds patience) {
  struct Call {
    std::mutex mutex;
    std::condition_variable done;
    bool returned = false;
    bool abandoned = false;
    // The call's thread's processor-time clock, once it runs; read only
    // under the mutex while the call has not returned (its thread lives).
    std::optional<clockid_t> cpu;
    std::function<void()> call, afterwards;
  };
  auto shared = std::make_shared<Call>();
  shared->call = std::move(call);
  shared->afterwards = std::move(afterwards);
  std::thread([shared, &lingering] {
    {
      clockid_t cpu{};
      std::lock_guard lock(shared->mutex);
      if (pthread_getcpuclockid(pthread_self(), &cpu) == 0) shared->cpu = cpu;
    }
    shared->call();
    std::unique_lock lock(shared->mutex);
    shared->returned = true;
    if (shared->abandoned) {
      lock.unlock();
      if (shared->afterwards) shared->afterwards();
      lingering.fetch_sub(1, std::memory_order_release);
      return;
    }
    shared->done.notify_all();
  }).detach();
  // The processor time the call's thread used so far; under the mutex.
  const auto used = [&shared]() -> std::chrono::nanoseconds {
    timespec now{};
    if (!shared->cpu || clock_gettime(*shared->cpu, &now) != 0) return {};
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  std::unique_lock lock(shared->mutex);
  const auto end = std::chrono::steady_clock::now() + patience;
  auto usedBefore = used();
  while (!shared->done.wait_for(lock, limit, [&] { return shared->returned; })) {
    if (std::chrono::steady_clock::now() >= end) break;
    // A call that works is waited for, whether or not a server shows life.
    const auto usedNow = used();
    const bool working = (usedNow - usedBefore) * kWorkingShare >= limit;
    usedBefore = usedNow;
    if (working) continue;
    if (!livesOn) break;
    lock.unlock();
    const bool lives = livesOn();
    lock.lock();
    if (!lives && !shared->returned) break;
  }
  if (shared->returned) return true;
  shared->abandoned = true;
  lingering.fetch_add(1, std::memory_order_release);
  return false;
}

}  // namespace

// While PortAudio probes its host APIs, ALSA and JACK print every device
// they fail to find to stderr. The back end reports what matters itself
// ("No playback or capture device was found"), so their chatter is muted,
// and JACK is not allowed to start a server of its own.
void quietSoundLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(&quietAlsa);
    jack_set_error_function(&quietJack);
    jack_set_info_function(&quietJack);
    setenv("JACK_NO_START_SERVER", "1", 0);
  });
}

bool callWithin(std::chrono::milliseconds limit, std::function<void()> call, std::function<void()> afterwards,
                std::function<bool()> livesOn, std::chrono::milliseconds patience) {
  return callCountedWithin(gLingering, limit, std::move(call), std::move(afterwards), std::move(livesOn), patience);
}

bool soundServerHangs() { return gLingering.load(std::memory_order_acquire) > 0; }

bool soundLibraryBusy() {
  return soundServerHangs() || jackServerMayBeGone() || gPreparing.load(std::memory_order_acquire) > 0 ||
         gOpening.load(std::memory_order_acquire) > 0 || gClosing.load(std::memory_order_acquire) > 0 ||
         gKeptUntilExit.load(std::memory_order_acquire);
}

void leaveSoundLibrariesToExit() { gLeavingToExit.store(true, std::memory_order_release); }

bool soundLibrariesLeftToExit() { return gLeavingToExit.load(std::memory_order_acquire); }

void holdJackClientOpensForTesting(std::chrono::milliseconds hold) {
  gOpenHoldMs.store(hold.count(), std::memory_order_relaxed);
}

bool jackServerMayBeGone() { return gJackMayBeGone.load(std::memory_order_acquire); }

void soundLibraryCallBegins(SoundLibraryCall call) {
  std::shared_ptr<const std::function<void(SoundLibraryCall)>> hook;
  {
    std::lock_guard lock(gHookMutex);
    hook = gHook;
  }
  if (hook) (*hook)(call);
}

void enteringSoundLibrary(SoundLibraryCall call) {
  if (call != SoundLibraryCall::DefaultDeviceProbe && jackServerMayBeGone())
    gEntriesOnceGone.fetch_add(1, std::memory_order_relaxed);
}

void setSoundLibraryHookForTesting(std::function<void(SoundLibraryCall)> hook) {
  std::lock_guard lock(gHookMutex);
  gHook = hook ? std::make_shared<const std::function<void(SoundLibraryCall)>>(std::move(hook)) : nullptr;
}

int soundLibraryEntriesOnceJackMayBeGone() { return gEntriesOnceGone.load(std::memory_order_relaxed); }

// One rule for every wait on a server. A JACK server answers a request at
// its next cycle or two and takes clients that come and go one at a time,
// a cycle each: a call waits the usual 2 s plus ten periods (a few changes
// of clients queued before ours), a stop a second plus two (the callback
// ends within a cycle or two), and a server is taken for frozen only after
// 2 s and four periods without a cycle. The patience grows with the period
// as well, so that a server with 2 s cycles still has room for a start.
ServerWaits serverWaits(double period) {
  const auto periods = [period](double n) { return std::chrono::milliseconds(std::lround(n * 1000 * period)); };
  return {kSoundServerWait + periods(10), std::chrono::milliseconds(1000) + periods(2), kSoundServerWait + periods(4),
          std::chrono::duration_cast<std::chrono::milliseconds>(kSoundServerPatience) + periods(15)};
}

namespace {

// The JACK library takes a process's opens and closes of clients one at a
// time, and one beside a close still inside it (a close that outlasted its
// wait, the library's end on a stop's thread, the system sounds' library)
// meets that client half torn down. Every open and close of ours (our
// client's, the library's start and end, which open and close its own)
// therefore takes its turn, on the thread that makes it, for as long as it
// is inside, and waits for the one before while the server shows life, up
// to the patience. One still inside after that (a server that shows no
// life) leaves the server to the process's exit: nothing opens on it again
// (jackServerMayBeGone), and a start that needs it says that the server
// does not answer.
struct JackTurns {
  std::mutex mutex;
  std::condition_variable freed;
  bool taken = false;  // guarded by mutex
};

JackTurns& jackTurns() {
  static auto* const turns = new JackTurns;  // lives until the process ends
  return *turns;
}

class JackTurn {
 public:
  JackTurn() {
    // A server that may be gone is not waited for: nothing is opened or
    // closed on it any more.
    if (jackServerMayBeGone()) return;
    JackTurns& turns = jackTurns();
    std::unique_lock lock(turns.mutex);
    const ServerWaits waits = serverWaits(gKnownPeriod.load(std::memory_order_relaxed));
    const auto start = std::chrono::steady_clock::now();
    std::function<bool()> lives;
    while (!turns.freed.wait_for(lock, waits.call, [&] { return !turns.taken; })) {
      if (std::chrono::steady_clock::now() - start >= waits.patience) break;
      lock.unlock();
      if (!lives) lives = jackServerShowsLife();
      const bool alive = lives();
      lock.lock();
      if (!alive && turns.taken) break;
    }
    if (turns.taken) {
      if (gJackHeld.load(std::memory_order_acquire)) jackMayBeGone();
      return;
    }
    turns.taken = taken_ = true;
  }
  ~JackTurn() {
    if (!taken_) return;
    JackTurns& turns = jackTurns();
    {
      std::lock_guard lock(turns.mutex);
      turns.taken = false;
    }
    turns.freed.notify_all();
  }
  JackTurn(const JackTurn&) = delete;
  JackTurn& operator=(const JackTurn&) = delete;
  explicit operator bool() const { return taken_; }

 private:
  bool taken_ = false;
};

}  // namespace

// PortAudio's ALSA host prints the checks that fail while it tries a rate
// or a device ("Expression 'paInvalidSampleRate' failed in …") straight to
// stderr, and Debian's build offers no hook for them. Standard error goes to
// a memory file while the library opens something; one hold at a time.
namespace {

// The standard error held and the memory file holding it, while a hold
// lasts; -1 otherwise.
std::atomic<int> gHeldSaved{-1}, gHeldMemory{-1};
struct sigaction gAbortBefore {};

// Writes what a hold holds to the standard error it holds it from, and
// gives that back; async-signal-safe.
void releaseHeld() {
  const int memory = gHeldMemory.exchange(-1), saved = gHeldSaved.load();
  if (memory < 0 || saved < 0) return;
  dup2(saved, STDERR_FILENO);
  char buffer[4096];
  off_t at = 0;
  for (ssize_t n; (n = pread(memory, buffer, sizeof buffer, at)) > 0; at += n)
    if (write(STDERR_FILENO, buffer, size_t(n)) < 0) break;
}

// An assertion of the library's JACK host is a JACK call that failed under
// it: its server went away, whether or not a client of ours was told yet
// (the shutdown reaches our client's callback on a thread of the JACK
// library's, a moment after the call that failed may have seen it). That
// loss is not a fault: the process ends as a start that lost its server
// does, status 1, the assertion's line its one line, and no crash catcher
// hears of it. Whatever a hold held goes out first.
void endRunOnJackHostAssertion(int) {
  releaseHeld();
  releaseSoundLibraryOutput();
  _exit(1);
}

// The library asserts where it cannot go on: what it said while a hold
// lasts is in the memory file, and would go with the process. It is
// written out first. An abort under a JACK server that went away is that
// loss too (status 1); any other goes on as it would have (the crash
// catcher's, when one came meanwhile).
void releaseHeldOnAbort(int signal) {
  if (gJackHostAsserts.load()) endRunOnJackHostAssertion(signal);
  releaseHeld();
  if (gJackHeld.load(std::memory_order_acquire)) {
    const timespec pause{0, 10'000'000};
    for (int waited = 0; waited < 50 && !jackServerMayBeGone(); ++waited) nanosleep(&pause, nullptr);
    if (jackServerMayBeGone()) {
      releaseSoundLibraryOutput();
      _exit(1);
    }
  }
  sigaction(SIGABRT, &gAbortBefore, nullptr);
  raise(signal);  // delivered once this handler returns
}

}  // namespace

void withPortAudioChatterHeld(const std::function<void()>& call) {
  static std::mutex held;
  std::lock_guard lock(held);
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int memory = memfd_create("zelvo-stderr", MFD_CLOEXEC);
  if (saved < 0 || memory < 0 || dup2(memory, STDERR_FILENO) < 0) {
    if (saved >= 0) close(saved);
    if (memory >= 0) close(memory);
    call();
    return;
  }
  gHeldSaved.store(saved);
  gHeldMemory.store(memory);
  struct sigaction release {};
  release.sa_handler = &releaseHeldOnAbort;
  sigemptyset(&release.sa_mask);
  sigaction(SIGABRT, &release, &gAbortBefore);
  call();
  // A handler set meanwhile (the crash catcher's) stays.
  struct sigaction now {};
  if (sigaction(SIGABRT, nullptr, &now) == 0 && now.sa_handler == &releaseHeldOnAbort)
    sigaction(SIGABRT, &gAbortBefore, nullptr);
  gHeldMemory.store(-1);
  gHeldSaved.store(-1);
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = pread(memory, buffer, sizeof buffer, off_t(text.size()))) > 0;) text.append(buffer, size_t(n));
  close(memory);
  std::string others;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string_view line(text.data() + start, end - start);
    if (line.starts_with("Expression '")) {
      systemLog("PortAudio: " + std::string(line.substr(0, line.find_last_not_of('\n') + 1)));
    } else {
      others.append(line);
    }
    start = end;
  }
  if (!others.empty() && write(STDERR_FILENO, others.data(), others.size()) < 0) {
    // Nowhere else to say it.
  }
}

namespace {

// How often a server that refuses our watching client is asked.
constexpr int kWatchAttempts = 3;

}  // namespace

namespace {

// Keeps a client of ours that is not closed (the process's exit, or a
// server that may be gone, drops it) with the state its shutdown callback
// tells, for as long as the process lives.
void keepToExit(std::shared_ptr<JackClient::State> state) {
  static std::mutex mutex;
  static std::vector<std::shared_ptr<JackClient::State>> kept;
  {
    std::lock_guard lock(mutex);
    kept.push_back(std::move(state));
  }
  gKeptUntilExit.store(true, std::memory_order_release);
}

// Closes our client in its turn, unless the server may be gone by then:
// the client is then left to the exit.
void closeOrKeep(const std::shared_ptr<JackClient::State>& state) {
  const JackTurn turn;
  soundLibraryCallBegins(SoundLibraryCall::ClientClose);
  if (!turn || jackServerMayBeGone()) {
    keepToExit(state);
    return;
  }
  enteringSoundLibrary(SoundLibraryCall::ClientClose);
  jack_client_close(static_cast<jack_client_t*>(state->client));
  gJackOpen.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace

JackClient::Opened JackClient::open() {
  Opened opened;
  // The JACK library's next open would free every client the process
  // holds, under whoever still uses them: none is opened any more.
  if (jackServerMayBeGone()) {
    opened.silent = true;
    return opened;
  }
  auto state = std::make_shared<State>();
  auto period = std::make_shared<std::atomic<double>>(0.0);
  auto refused = std::make_shared<std::atomic<bool>>(false);
  const auto down = [](void* user) {
    static_cast<State*>(user)->down.store(true, std::memory_order_release);
    jackMayBeGone();
  };
  // Before any period is known, a wait of its own; then the usual one.
  // Either is waited for on while the server shows life, up to the whole
  // patience: a server with long cycles takes the clients that come and go
  // one a cycle, and ours may be queued behind many.
  const double known = gKnownPeriod.load(std::memory_order_relaxed);
  const ServerWaits waits = serverWaits(known);
  const auto wait = known > 0 ? waits.call : kFirstWatchOpenWait;
  // A frozen server takes the connection and never answers. An open given
  // up on counts until it returned and closed its late client, not as a
  // hang: the next open waits for it rather than fail at once.
  const bool returned = callCountedWithin(
      gOpening, wait,
      [state, period, down, refused] {
        // After an open or close of ours still inside the JACK library
        // (JackTurn), and never once the server may be gone.
        const JackTurn turn;
        soundLibraryCallBegins(SoundLibraryCall::ClientOpen);
        if (!turn || jackServerMayBeGone()) return;
        // A busy server now and then refuses a client it reached (a
        // communication error on its side): it is asked again. Each
        // attempt is whole in itself: the library frees a refused client
        // before it returns, and nothing of it is kept here.
        std::this_thread::sleep_for(std::chrono::milliseconds(gOpenHoldMs.load(std::memory_order_relaxed)));
        enteringSoundLibrary(SoundLibraryCall::ClientOpen);
        jack_status_t status{};
        jack_client_t* client = nullptr;
        for (int attempt = 0; attempt < kWatchAttempts && !client; ++attempt) {
          client = jack_client_open("zelvo-watch", JackNoStartServer, &status);
          if (status & JackServerFailed) break;
        }
        if (!client) {
          refused->store((status & JackServerFailed) == 0);
          // A server that one of ours is on fails an open as a lost one.
          if (gJackOpen.load(std::memory_order_acquire) > 0 && (status & (JackServerFailed | JackServerError)))
            jackMayBeGone();
          return;
        }
        gJackHeld.store(true, std::memory_order_release);
        gJackOpen.fetch_add(1, std::memory_order_acq_rel);
        jack_on_shutdown(client, down, state.get());
        const jack_nframes_t rate = jack_get_sample_rate(client);
        if (rate > 0) period->store(double(jack_get_buffer_size(client)) / rate);
        state->client = client;
      },
      [state] {
        if (!state->client) return;
        closeOrKeep(state);
      },
      jackServerShowsLife(), waits.patience);
  opened.silent = !returned;
  opened.refused = returned && refused->load();
  if (!returned || !state->client) return opened;
  gKnownPeriod.store(period->load(), std::memory_order_relaxed);
  opened.client = std::shared_ptr<JackClient>(new JackClient(state, period->load()));
  return opened;
}

JackClient::~JackClient() {
  // The process's exit drops the client: the server, which may be going
  // with it, is not asked, nor one that may be gone (the JACK library may
  // have freed the client already). The client still tells its shutdown to
  // the state, which is kept as long.
  if (soundLibrariesLeftToExit() || jackServerMayBeGone()) {
    keepToExit(state_);
    return;
  }
  // Closing waits for the server's answer, which a server that runs gives
  // in milliseconds: a frozen one (the usual end of a run that lost it)
  // does not hold the end for long. The state lives on with a close that is
  // left to itself. A busy server answers late too, so a close left to
  // itself does not count as a server that hangs: the next call to the
  // server, with a wait of its own, tells.
  // The next open of ours waits for it (JackTurn).
  auto state = state_;
  callCountedWithin(gClosing, std::chrono::milliseconds(500), [state] { closeOrKeep(state); }, {}, {},
                    kSoundServerPatience);
}

namespace {

uint32_t lastFrameOf(const JackClient::State& state) {
  return jack_last_frame_time(static_cast<const jack_client_t*>(state.client));
}

}  // namespace

namespace {

// The JACK server's process, found by the socket it listens on
// ("jack_<server>_<uid>_0" in the library's directory for them).
std::optional<int32_t> jackServerProcess() {
  const char* named = std::getenv("JACK_DEFAULT_SERVER");
  const std::string server = named && *named ? named : "default";
  return localSocketListener("/jack_" + server + "_" + std::to_string(getuid()) + "_0");
}

}  // namespace

std::function<bool()> jackServerShowsLife(const std::shared_ptr<JackClient>& watch) {
  struct Seen {
    uint64_t sign;  // a cycle's frame, or the processor time used
    std::chrono::steady_clock::time_point at;
  };
  const auto quiet = serverWaits(watch ? watch->period() : 0).quiet;
  // A client the JACK library may have freed is not asked.
  if (jackServerMayBeGone()) return [] { return false; };
  if (watch) {
    auto state = watch->state_;
    auto seen = std::make_shared<Seen>(Seen{lastFrameOf(*state), std::chrono::steady_clock::now()});
    return [state, seen, quiet] {
      // A client the JACK library may have freed is not asked.
      if (state->down.load(std::memory_order_acquire) || jackServerMayBeGone()) return false;
      const uint32_t frame = lastFrameOf(*state);
      const auto now = std::chrono::steady_clock::now();
      if (frame != seen->sign) {
        *seen = {frame, now};
        return true;
      }
      // A short wait (a stop's) that saw no cycle has not looked long enough.
      return now - seen->at < quiet;
    };
  }
  const std::optional<int32_t> server = jackServerProcess();
  if (!server) return [] { return false; };
  const std::optional<ProcessActivity> first = processActivity(*server);
  auto seen = std::make_shared<Seen>(Seen{first ? first->cpuNanoseconds : 0, std::chrono::steady_clock::now()});
  const int32_t pid = *server;
  return [pid, seen, quiet] {
    const std::optional<ProcessActivity> now = processActivity(pid);
    if (!now || now->stopped() || now->ended()) return false;
    const auto at = std::chrono::steady_clock::now();
    if (now->cpuNanoseconds != seen->sign) {
      *seen = {now->cpuNanoseconds, at};
      return true;
    }
    return at - seen->at < quiet;
  };
}

uint32_t JackClient::lastCycleFrame() const { return jackServerMayBeGone() ? 0 : lastFrameOf(*state_); }

namespace {

// Ends the library in its turn (its end closes the library's own JACK
// client), unless the JACK server may be gone by then (the JACK library
// may have freed that client): it is then left to the exit.
void terminateOrKeep() {
  const JackTurn turn;
  soundLibraryCallBegins(SoundLibraryCall::LibraryEnd);
  if (!turn || jackServerMayBeGone()) {
    PortAudioLibrary::keepUntilExit();
    return;
  }
  enteringSoundLibrary(SoundLibraryCall::LibraryEnd);
  Pa_Terminate();
}

}  // namespace

PortAudioLibrary::PortAudioLibrary() : status_(paNotInitialized) {
  quietSoundLibraries();
  gLibraryInUse.store(true, std::memory_order_release);
  // Listing ALSA's devices loads its plug-ins, among them an encoder that
  // brings the codec libraries, and unloads them again: what those
  // libraries allocated as they loaded would be left owned by nothing. Held
  // from here on, as the codec holds them, they stay.
  codecLibraries();
  silent_ = true;
  // Neither a start of the library nor an open of our client is asked of a
  // JACK server that may be gone: either would open a client, and the JACK
  // library's next open frees every client the process holds.
  if (soundServerHangs() || jackServerMayBeGone()) return;
  // A running JACK server holds the initialisation for some of its cycles;
  // one that takes no client of ours shows no life, and gets the usual wait
  // (the whole patience if it refused the client: see waits()). One that
  // took the connection and never answered is not asked again here.
  JackClient::Opened opened = JackClient::open();
  if (opened.silent || soundServerHangs()) return;
  jack_ = std::move(opened.client);
  jackAnswered_ = opened.refused;
  const ServerWaits waits = this->waits();
  // A sound server that hangs holds the probe of its devices for good. An
  // initialisation that returns after it was given up on is undone, so
  // that the next one probes the devices anew.
  auto status = std::make_shared<std::atomic<PaError>>(paNotInitialized);
  bool returned = false;
  withPortAudioChatterHeld([&] {
    returned = callWithin(
        waits.call,
        [status] {
          // The start opens the library's own JACK client.
          const JackTurn turn;
          soundLibraryCallBegins(SoundLibraryCall::LibraryStart);
          if (!turn || jackServerMayBeGone()) return;
          enteringSoundLibrary(SoundLibraryCall::LibraryStart);
          status->store(Pa_Initialize());
          // The library's JACK host sets an error function of its own: the
          // JACK library's words come to ours again.
          jack_set_error_function(&quietJack);
        },
        [status] {
          if (status->load() != paNoError) return;
          terminateOrKeep();
        },
        serverLivesOn(), waits.patience);
  });
  if (!returned) return;
  silent_ = false;
  status_ = status->load();
}

PortAudioLibrary::~PortAudioLibrary() {
  if (status_ != paNoError || gKeptUntilExit.load(std::memory_order_relaxed) || soundServerHangs()) return;
  // Ending it closes the library's own JACK client, on a server that may be
  // going with the process, or that may be gone already (the JACK library
  // may have freed the client): that is left to the exit.
  if ((soundLibrariesLeftToExit() && jack_) || jackServerMayBeGone()) {
    keepUntilExit();
    return;
  }
  // The end closes the library's own JACK client, which waits for the
  // server's answer.
  const ServerWaits waits = this->waits();
  withPortAudioChatterHeld([&] {
    callWithin(
        waits.call, [] { terminateOrKeep(); }, {}, serverLivesOn(), waits.patience);
  });
}

std::shared_ptr<PortAudioLibrary> PortAudioLibrary::prepared() {
  std::shared_ptr<PortAudioLibrary> library;
  whilePreparing([&] { library = std::make_shared<PortAudioLibrary>(); });
  return library;
}

void whilePreparing(const std::function<void()>& work) {
  gPreparing.fetch_add(1, std::memory_order_acq_rel);
  work();
  gPreparing.fetch_sub(1, std::memory_order_acq_rel);
}

std::function<bool()> PortAudioLibrary::serverLivesOn() const { return jackServerShowsLife(jack_); }

ServerWaits PortAudioLibrary::waits() const {
  if (jack_) return serverWaits(jack_->period());
  ServerWaits waits = serverWaits(0);
  if (jackAnswered_) waits.call = waits.patience;
  return waits;
}

void PortAudioLibrary::keepUntilExit() { gKeptUntilExit.store(true, std::memory_order_release); }

namespace {

bool onHost(PaDeviceIndex device, PaHostApiTypeId type) {
  const PaDeviceInfo* info = device != paNoDevice ? Pa_GetDeviceInfo(device) : nullptr;
  const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
  return api && api->type == type;
}

// ALSA's default device, when the system's configuration gives it one that
// opens, is listed as "default"; without one PortAudio offers ALSA's first
// device in its place (ALSA's plug-in for JACK, say), which a running JACK
// server's own ports then stand before.
PaDeviceIndex defaultDevice(bool input) {
  const PaDeviceIndex chosen = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
  if (chosen != paNoDevice && onHost(chosen, paALSA) && std::string_view(Pa_GetDeviceInfo(chosen)->name) == "default")
    return chosen;
  const PaHostApiIndex jack = Pa_HostApiTypeIdToHostApiIndex(paJACK);
  const PaHostApiInfo* api = jack >= 0 ? Pa_GetHostApiInfo(jack) : nullptr;
  const PaDeviceIndex own = api ? (input ? api->defaultInputDevice : api->defaultOutputDevice) : paNoDevice;
  return own != paNoDevice ? own : chosen;
}

}  // namespace

// A name taken from the list of devices must not pick a longer one that
// holds it, hence the exact match first.
PaDeviceIndex findPortAudioDevice(const std::string& name, bool input) {
  if (name.empty()) return defaultDevice(input);
  const int count = Pa_GetDeviceCount();
  PaDeviceIndex partly = paNoDevice;
  for (int i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (!info) continue;
    const int channels = input ? info->maxInputChannels : info->maxOutputChannels;
    if (channels <= 0) continue;
    if (info->name == name) return i;
    if (partly == paNoDevice && std::string(info->name).find(name) != std::string::npos) partly = i;
  }
  return partly;
}

// PortAudio opens no stream whose two sides lie on two hosts ("Illegal
// combination of I/O devices").
PaDeviceIndex outputBeside(PaDeviceIndex input) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(input);
  if (info->maxOutputChannels > 0) return input;
  return Pa_GetHostApiInfo(info->hostApi)->defaultOutputDevice;
}

}  // namespace plat

// The C library's assertion, in front of its own for the whole process:
// the shared libraries' calls to it come here first (the program defines
// it, and the dynamic linker looks in the program before the C library).
// It is how an assertion of PortAudio's JACK host is told from any other
// abort, on whatever thread and whether or not a hold is on: by the file
// it names. Its line goes out as the C library writes it; the abort that
// follows ends the run as a lost server does (endRunOnJackHostAssertion),
// whichever handler a crash catcher set before or meanwhile.
extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line,
                              const char* function) noexcept {
  using AssertFail = void (*)(const char*, const char*, unsigned int, const char*);
  static const auto next = reinterpret_cast<AssertFail>(dlsym(RTLD_NEXT, "__assert_fail"));
  if (plat::gLibraryInUse.load() && file && std::strstr(file, "hostapi/jack/")) {
    plat::gJackHostAsserts.store(true);
    struct sigaction end {};
    end.sa_handler = &plat::endRunOnJackHostAssertion;
    sigemptyset(&end.sa_mask);
    sigaction(SIGABRT, &end, nullptr);
  }
  if (next) next(assertion, file, line, function);
  std::abort();
}
