#pragma once
// PortAudio as the live back end and the system sounds use it (internal to
// the audio layer).

#include <portaudio.h>

#include <chrono>
#include <functional>
#include <string>

namespace plat {

// PortAudio is initialised once per user (a device, a playing sound) and
// terminated with it; its own count keeps the library up while any user
// lives. ALSA's and JACK's chatter on stderr is muted first (see the .cpp).
// An initialisation that a hung sound server holds past kSoundServerWait is
// left to itself (soundServerHangs()), and the library is never used again.
class PortAudioLibrary {
 public:
  PortAudioLibrary();
  ~PortAudioLibrary();
  PortAudioLibrary(const PortAudioLibrary&) = delete;
  PortAudioLibrary& operator=(const PortAudioLibrary&) = delete;
  PaError status() const { return status_; }
  // Keeps PortAudio up until the process ends: a stream whose sound server
  // went away can neither be stopped nor closed (PortAudio waits for the
  // server, then asserts), and terminating would close it.
  static void keepUntilExit();

 private:
  PaError status_;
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

// Runs `call` on a thread of its own and waits for it at most `limit`: true
// when it returned in time. Otherwise it is left to return when it may (it
// must own, by value or shared pointer, whatever it touches), and from then
// on soundServerHangs() answers true: the library it waits in is not
// entered again by this process.
bool callWithin(std::chrono::milliseconds limit, std::function<void()> call);
bool soundServerHangs();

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
