#pragma once
// The live back end's way to a PulseAudio server (internal to the audio
// layer): used when the system's default sound device goes to one.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/AudioDevice.h"

namespace plat {

// True when ALSA's default device is the PulseAudio plug-in, which the
// system's ALSA configuration makes it while a server runs for the user.
bool defaultDeviceIsPulseServer();

// The type of ALSA's device `name` ("hw", "plug", "pulse", "pipewire"…),
// then those of the devices it goes through (a `plug`'s slave and on), by
// their definitions in ALSA's configuration (read, not opened); empty when
// it has none.
std::vector<std::string> alsaDeviceTypes(const std::string& name);

// True when ALSA's device `name` is the PulseAudio plug-in.
bool alsaDeviceIsPulsePlugIn(const std::string& name);

// The server's sources as the session offers them (by description);
// nullopt when the server cannot be reached or does not answer in time.
std::optional<std::vector<AudioSessionPort>> pulseSourcePorts();

// Captures from and plays into the server's sources and sinks through its
// own client interface; a thread of its own is the audio thread.
std::unique_ptr<AudioDevice> makePulseAudioDevice(const AudioBackend& backend);

}  // namespace plat
