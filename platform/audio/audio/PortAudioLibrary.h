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

// PortAudio is initialised once per user (a device, a playing sound) and
// terminated with it; its own count keeps the library up while any user
// lives. ALSA's and JACK's chatter on stderr is muted first (see the .cpp).
// Under JACK the initialisation waits for the server's cycles: a server that
// takes a client of ours is alive, and the wait grows with its period. An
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
  // was still inside a sound library.
  bool serverSilent() const { return silent_; }
  // The running JACK server's client of ours, when one took it.
  const std::shared_ptr<JackClient>& jack() const { return jack_; }
  // For callWithin(): whether the JACK server still cycles (JackClient::
  // cyclesOn); empty without one, so that the usual wait holds.
  std::function<bool()> serverLivesOn() const;
  // How long a call that may wait on a server is first given: the usual
  // wait with a client of ours on the JACK server (its cycles then say
  // whether to wait on) or without any server; the whole patience when a
  // server refused our client (a busy one may), since nothing then tells a
  // slow server from a hung one.
  std::chrono::milliseconds serverWait() const;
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
// cycles tells a frozen server from one that runs. Opened within the usual
// wait; its close, which the server answers at its next cycle, is waited
// for half a second and then left to itself without counting as a hang.
class JackClient {
 public:
  // Null when no server takes a client in time; `*answered` then says
  // whether a server answered (refusing the client) rather than none.
  static std::shared_ptr<JackClient> open(bool* answered = nullptr);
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
  // A question for callWithin(): true when the server cycled since it was
  // last asked (or made), and still holds the client.
  std::function<bool()> cyclesOn() const;

  struct State {
    void* client = nullptr;  // jack_client_t
    std::atomic<bool> down{false};
  };

 private:
  explicit JackClient(std::shared_ptr<State> state, double period) : state_(std::move(state)), period_(period) {}
  std::shared_ptr<State> state_;
  double period_;
};

// Mutes ALSA's and JACK's chatter on stderr (once per process), before
// anything opens a device through them.
void quietSoundLibraries();

// How long a call into a sound library may wait for its server: a server
// that answers does so in milliseconds, a stopped or hung one never.
constexpr std::chrono::milliseconds kSoundServerWait{2000};
// Why a device cannot be had once a server did not answer.
constexpr const char* kSoundServerHangs =
    "The sound server does not answer (it may be stopped or hung).";

// How long a call into a sound library may wait while its server shows
// life (a busy machine, a server with a long period).
constexpr std::chrono::seconds kSoundServerPatience{30};

// Runs `call` on a thread of its own and waits for it at most `limit`: true
// when it returned in time. A server that shows life (`livesOn` answers true
// after each wait of `limit`) is waited for on, up to kSoundServerPatience
// in all. Otherwise the call is left to return when it may (it must own, by
// value or shared pointer, whatever it touches), then runs `afterwards`
// (undoing what the call did for nobody) on that thread; until then
// soundServerHangs() answers true: the library it waits in is not entered
// again meanwhile.
bool callWithin(std::chrono::milliseconds limit, std::function<void()> call, std::function<void()> afterwards = {},
                std::function<bool()> livesOn = {});
bool soundServerHangs();
// Whether a call is inside a sound library on a thread the program does not
// wait for (given up on, a close left to itself, or a preparation under
// way).
bool soundLibraryBusy();

// Calls `call` (PortAudio opening a device or a stream) with stderr held:
// the library's own "Expression … failed" lines go to the system log under
// "PortAudio: ", anything else written meanwhile reaches stderr after it.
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
