// A stand-in for a sound library that prints in a loop while a stream runs,
// as the audio library's ALSA host does when its poll fails each time round
// (a server killed under ALSA's plug-in): an ALSA PCM hook, loaded by the
// test's ALSA configuration. Once its stream has its parameters and the
// file named by ZELVO_TEST_FLOOD_TRIGGER exists, it prints one failed check
// to standard error again and again, until the stream is closed (at most
// kLines times, so that a run nobody stops ends its flood).

#include <alsa/asoundlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

constexpr long kLines = 200000;

struct Flood {
  std::atomic<bool> closing{false};
  std::thread thread;
};

int onParameters(snd_pcm_hook_t* hook) {
  auto* flood = static_cast<Flood*>(snd_pcm_hook_get_private(hook));
  if (flood->thread.joinable()) return 0;
  const char* trigger = std::getenv("ZELVO_TEST_FLOOD_TRIGGER");
  flood->thread = std::thread([flood, trigger = std::string(trigger ? trigger : "")] {
    struct stat info {};
    // The trigger is the test's: it comes once the run is under way.
    while (!flood->closing.load() && stat(trigger.c_str(), &info) != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (long n = 0; n < kLines && !flood->closing.load(); ++n)
      std::fprintf(stderr, "Expression 'stand-in poll' failed in 'stand-in.c', line: 1\n");
  });
  return 0;
}

int onClose(snd_pcm_hook_t* hook) {
  auto* flood = static_cast<Flood*>(snd_pcm_hook_get_private(hook));
  flood->closing.store(true);
  if (flood->thread.joinable()) flood->thread.join();
  delete flood;
  return 0;
}

}  // namespace

extern "C" int zelvo_test_flood_install(snd_pcm_t* pcm, snd_config_t*) {
  auto* flood = new Flood;
  snd_pcm_hook_t* hook = nullptr;
  if (const int err = snd_pcm_hook_add(&hook, pcm, SND_PCM_HOOK_TYPE_CLOSE, onClose, flood); err < 0) {
    delete flood;
    return err;
  }
  return snd_pcm_hook_add(&hook, pcm, SND_PCM_HOOK_TYPE_HW_PARAMS, onParameters, flood);
}

extern "C" {
SND_DLSYM_BUILD_VERSION(zelvo_test_flood_install, SND_PCM_DLSYM_VERSION)
}
