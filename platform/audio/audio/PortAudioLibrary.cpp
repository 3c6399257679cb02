#include "audio/PortAudioLibrary.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace plat {
namespace {

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
void quietJack(const char*) {}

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

namespace {
std::atomic<bool> gKeptUntilExit{false};
}

PortAudioLibrary::PortAudioLibrary() : status_((quietSoundLibraries(), Pa_Initialize())) {}

PortAudioLibrary::~PortAudioLibrary() {
  if (status_ == paNoError && !gKeptUntilExit.load(std::memory_order_relaxed)) Pa_Terminate();
}

void PortAudioLibrary::keepUntilExit() { gKeptUntilExit.store(true, std::memory_order_relaxed); }

// A name taken from the list of devices must not pick a longer one that
// holds it, hence the exact match first.
PaDeviceIndex findPortAudioDevice(const std::string& name, bool input) {
  if (name.empty()) return input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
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

}  // namespace plat
