#pragma once
// PortAudio as the live back end and the system sounds use it (internal to
// the audio layer).

#include <portaudio.h>

#include <string>

namespace plat {

// PortAudio is initialised once per user (a device, a playing sound) and
// terminated with it; its own count keeps the library up while any user
// lives. ALSA's and JACK's chatter on stderr is muted first (see the .cpp).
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

// The device called `name`, else the first whose name holds it (the default
// device for an empty name); paNoDevice when there is none.
PaDeviceIndex findPortAudioDevice(const std::string& name, bool input);

}  // namespace plat
