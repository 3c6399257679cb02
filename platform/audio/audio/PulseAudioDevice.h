#pragma once
// The live back end's way to a PulseAudio server (internal to the audio
// layer): used when the system's default sound device goes to one.

#include <memory>

#include "audio/AudioDevice.h"

namespace plat {

// True when ALSA's default device is the PulseAudio plug-in, which the
// system's ALSA configuration makes it while a server runs for the user.
bool defaultDeviceIsPulseServer();

// Captures from and plays into the server's sources and sinks through its
// own client interface; a thread of its own is the audio thread.
std::unique_ptr<AudioDevice> makePulseAudioDevice(const AudioBackend& backend);

}  // namespace plat
