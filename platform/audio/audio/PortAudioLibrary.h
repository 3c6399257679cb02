#pragma once
// PortAudio as the live back end and the system sounds use it (internal to
// the audio layer).

#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace plat {

class JackClient;

// Every wait on a sound server, worked out in one place (serverWaits) from
// what is known of the server: a JACK server answers a client at its next
// cycle or two, and takes the clients that come and go one at a time, a
// cycle each, so each wait there is the usual bound plus so many of its
// periods. Other servers answer in milliseconds or never.
struct ServerWaits {
  // A call into the library (its start and end, a stream's open, start and
  // early close), our client's open once a period is known, and that
  // open's wait for our earlier requests.
  std::chrono::milliseconds call;
  // A running stream's stop: its callback ends within a cycle or two.
  std::chrono::milliseconds stop;
  // How long a JACK server must show no cycle to be taken for a frozen one
  // (the life question's span); a busy machine starves a server with short
  // cycles too.
  std::chrono::milliseconds quiet;
  // All that a call may take while its server shows life.
  std::chrono::milliseconds patience;
};
// `period`: the JACK server's seconds per cycle as a client of ours read
// it; 0 without one (no JACK server, or another sound server).
ServerWaits serverWaits(double period);
// Our client's open before any period is known: long enough for a few
// cycles of a server with 2 s cycles behind another client that comes or
// goes (the previous run's, a patch bay's), short enough that a frozen
// server still ends a start within 10 s.
constexpr std::chrono::milliseconds kFirstWatchOpenWait{7000};

// PortAudio is initialised once per user (a device, a playing sound) and
// terminated with it; its own count keeps the library up while any user
// lives. ALSA's and JACK's chatter on stderr is muted first (see the .cpp).
// Under JACK the initialisation waits for the server's cycles: a server that
// takes a client of ours is alive, and the waits grow with its period. An
// initialisation held past that wait is left to itself (serverSilent()),
// and the library is not entered again while it is still inside.
class PortAudioLibrary {
 public:
  PortAudioLibrary();
  ~PortAudioLibrary();
  PortAudioLibrary(const PortAudioLibrary&) = delete;
  PortAudioLibrary& operator=(const PortAudioLibrary&) = delete;
  PaError status() const { return status_; }
  // The initialisation was given up on, or not tried while an earlier call
  // was still inside a sound library, or the JACK server took our client's
  // connection and never answered.
  bool serverSilent() const { return silent_; }
  // The running JACK server's client of ours, when one took it.
  const std::shared_ptr<JackClient>& jack() const { return jack_; }
  // For callWithin(): whether the JACK server shows life
  // (jackServerShowsLife), by our client on it when one took it.
  std::function<bool()> serverLivesOn() const;
  // The waits on this library's server: by the period of our client on the
  // JACK server, else those of a server that answers at once; a server that
  // refused our client (a busy one may) gets the whole patience for each
  // call at once, since nothing then tells a slow server from a hung one.
  ServerWaits waits() const;
  // Keeps PortAudio up until the process ends: a stream whose sound server
  // went away can neither be stopped nor closed (PortAudio waits for the
  // server, then asserts), and terminating would close it.
  static void keepUntilExit();
  // Made off the main thread before a device opens (a window shown again):
  // while it lives, a library made on the main thread finds PortAudio up
  // and does not wait for the servers again.
  static std::shared_ptr<PortAudioLibrary> prepared();

 private:
  PaError status_;
  bool silent_ = false;
  std::shared_ptr<JackClient> jack_;
  bool jackAnswered_ = false;  // a server refused our client
};

// A client of our own on the running JACK server (never one it starts),
// without ports: that the server takes it shows the server alive, its
// period scales the waits for the library, and its view of the server's
// cycles tells a frozen server from one that runs. Its first open in a
// process has a wait of its own (kFirstWatchOpenWait), later ones the
// usual wait for the last period read; an open or a close given up on is
// left to itself without counting as a hang (the server may answer late),
// and the next open waits for it first. Its close, which the server
// answers at its next cycle, is waited for half a second.
class JackClient {
 public:
  struct Opened {
    std::shared_ptr<JackClient> client;  // null when no server took it
    bool refused = false;  // a server answered, refusing the client
    bool silent = false;   // a server took the connection and did not answer in time
  };
  static Opened open();
  ~JackClient();
  JackClient(const JackClient&) = delete;
  JackClient& operator=(const JackClient&) = delete;
  // Seconds per cycle.
  double period() const { return period_; }
  // The server's frame count at the start of its latest cycle, without
  // waiting: it stands still while the server is frozen.
  uint32_t lastCycleFrame() const;
  // The server shut the client down (it stopped, or dropped us).
  bool shutDown() const { return state_->down.load(std::memory_order_acquire); }
  struct State {
    void* client = nullptr;  // jack_client_t
    std::atomic<bool> down{false};
  };

 private:
  friend std::function<bool()> jackServerShowsLife(const std::shared_ptr<JackClient>& watch);
  // Reads and makes a stream's connections through the client.
  friend class JackStreamConnections;
  explicit JackClient(std::shared_ptr<State> state, double period) : state_(std::move(state)), period_(period) {}
  std::shared_ptr<State> state_;
  double period_;
};

// Whether the running JACK server shows life: the question every wait on
// it asks (callWithin's `livesOn`), made afresh for each wait; true while
// it showed some within the last ServerWaits::quiet (counted from the
// question's making). With our client on it (`watch`), life is the
// server's cycles, seen by that client: none once it shut the client down.
// Without one (before our first client exists, or when the server refused
// it), life is what a stopped or hung server cannot show: its process
// (the one that listens on its socket) is neither stopped nor ended and
// uses processor time. That a server takes a connection is no sign: a
// stopped one's socket still takes them. Without a server process to look
// at, none.
std::function<bool()> jackServerShowsLife(const std::shared_ptr<JackClient>& watch = {});

// Mutes ALSA's and JACK's chatter on stderr (once per process), before
// anything opens a device through them.
void quietSoundLibraries();

// How long a call into a sound library may first wait for a server that
// answers at once (PulseAudio, or none): a server that answers does so in
// milliseconds, a stopped or hung one never. The floor of every wait.
constexpr std::chrono::milliseconds kSoundServerWait{2000};
// Why a device cannot be had once a server did not answer.
constexpr const char* kSoundServerHangs =
    "The sound server does not answer (it may be stopped or hung).";

// How long a call into a sound library may wait while its server shows
// life (a busy machine), or while the call's own thread works, before it
// grows with a JACK server's period.
constexpr std::chrono::seconds kSoundServerPatience{30};

// Runs `call` on a thread of its own and waits for it at most `limit`: true
// when it returned in time. A call whose thread used processor time during
// a wait of `limit` (it works: ALSA probing its devices on a busy machine),
// or whose server shows life (`livesOn` answers true after such a wait), is
// waited for on, up to `patience` in all; one that sleeps (it waits for a
// server that does not answer) is not. Otherwise the call is left to return when it may (it must own, by value
// or shared pointer, whatever it touches), then runs `afterwards` (undoing
// what the call did for nobody) on that thread; until then
// soundServerHangs() answers true: the library it waits in is not entered
// again meanwhile.
bool callWithin(std::chrono::milliseconds limit, std::function<void()> call, std::function<void()> afterwards = {},
                std::function<bool()> livesOn = {}, std::chrono::milliseconds patience = kSoundServerPatience);
bool soundServerHangs();
// Whether a call is inside a sound library on a thread the program does not
// wait for (given up on, an open or close of our client left to itself, or
// a preparation under way), or a stream or the library was left to the
// process's exit: either way the process ends by _Exit
// (AudioBackend::exitStatus), so that no static destructor tears the
// libraries down under such a thread.
bool soundLibraryBusy();
// Runs `work` (a preparation off the main thread: the library readied, a
// device started ahead) counted as a preparation under way, which
// soundLibraryBusy() tells.
void whilePreparing(const std::function<void()>& work);

// The process is about to exit (AudioBackend::leaveDevicesToExit): from now
// on a stream on a JACK server is not stopped nor closed, and neither the
// library nor our client is ended: all are left to the exit.
void leaveSoundLibrariesToExit();
bool soundLibrariesLeftToExit();

// For the tests: each open of our JACK client first waits `hold`, as a
// server slow to take it would hold it.
void holdJackClientOpensForTesting(std::chrono::milliseconds hold);

// The calls into the sound libraries that go on on threads of their own
// (callWithin): the library's start and end, our JACK client's open and
// close, ALSA's default-device probe, a stream's open, start, stop and
// close.
enum class SoundLibraryCall {
  LibraryStart,
  LibraryEnd,
  ClientOpen,
  ClientClose,
  DefaultDeviceProbe,
  StreamOpen,
  StreamStart,
  StreamStop,
  StreamClose,
};
// Where each such call begins, on its own thread (a JACK open or close of
// ours once its turn came), before it asks whether the JACK server may be
// gone: runs the tests' hook.
void soundLibraryCallBegins(SoundLibraryCall call);
// Right before each such call enters the library: counts the entries
// made once the JACK server may be gone (none should be).
void enteringSoundLibrary(SoundLibraryCall call);
// For the tests: `hook` runs where each call begins (an empty one, none).
// A hook may hold, spin or end the process as a library would.
void setSoundLibraryHookForTesting(std::function<void(SoundLibraryCall)> hook);
// How often the library (its start or end), a stream or a JACK client of
// ours (its open or close) was entered once the JACK server may have been
// gone.
int soundLibraryEntriesOnceJackMayBeGone();

// The process's JACK server may be gone: our client's shutdown callback
// fired, an open failed as on a lost server, or the JACK library said it
// cleans up a lost server's clients (it does so at the next open, on a
// restarted server too, freeing every client the process holds). From then
// on no JACK client of the process is opened or closed, nor a stream on it
// stopped or closed, and the library is neither started again nor ended:
// what is left goes to the process's exit (soundLibraryBusy()).
bool jackServerMayBeGone();

// Calls `call` (PortAudio opening a device or a stream) with stderr held:
// the library's own "Expression … failed" lines go to the system log under
// "PortAudio: ", anything else written meanwhile reaches stderr after it,
// and an abort meanwhile (an assertion of the library's) writes all that
// was held to stderr first.
void withPortAudioChatterHeld(const std::function<void()>& call);

// The device called `name`, else the first whose name holds it (the default
// device for an empty name); paNoDevice when there is none. Without a
// usable default device of ALSA's own, a running JACK server's ports are
// the default.
PaDeviceIndex findPortAudioDevice(const std::string& name, bool input);

// The device that plays beside the capture device `input`, on its host:
// the device itself when it plays, else that host's default.
PaDeviceIndex outputBeside(PaDeviceIndex input);

}  // namespace plat
