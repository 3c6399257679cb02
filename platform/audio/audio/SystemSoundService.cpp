#include "audio/SystemSoundService.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "audio/AudioBackend.h"
#include "audio/ExtAudioFile.h"
#include "audio/PortAudioLibrary.h"
#include "foundation/SystemLog.h"

namespace plat {
namespace {

constexpr UInt32 kChannels = 2;
constexpr UInt32 kChunkFrames = 4096;

// A loaded sound: interleaved stereo 32-bit float at the file's rate. Shared
// with the plays in progress, so that disposing of it does not cut them.
struct Sound {
  std::string path;
  double rate = 0;
  std::vector<float> samples;
};

// Plays one sound once on a stream of its own, by blocking writes; the
// stream is drained and closed before it returns.
void playLive(const Sound& sound, const std::string& deviceName) {
  PortAudioLibrary library;
  const auto failed = [&](const char* what, PaError error) {
    systemLog("system sound \"" + sound.path + "\": " + what + ": " + Pa_GetErrorText(error));
  };
  if (library.status() != paNoError) return failed("the audio system cannot start", library.status());
  PaStreamParameters out{};
  out.device = findPortAudioDevice(deviceName, false);
  if (out.device == paNoDevice) return failed("no playback device", paDeviceUnavailable);
  out.channelCount = int(kChannels);
  out.sampleFormat = paFloat32;
  out.suggestedLatency = Pa_GetDeviceInfo(out.device)->defaultLowOutputLatency;
  if (jackServerMayBeGone()) return failed("the sound server may be gone", paDeviceUnavailable);
  PaStream* stream = nullptr;
  PaError err = Pa_OpenStream(&stream, nullptr, &out, sound.rate, paFramesPerBufferUnspecified, paNoFlag, nullptr,
                              nullptr);
  if (err != paNoError) return failed("the playback device cannot be opened", err);
  err = Pa_StartStream(stream);
  const size_t frames = sound.samples.size() / kChannels;
  for (size_t done = 0; err == paNoError && done < frames;) {
    const auto n = static_cast<unsigned long>(std::min<size_t>(kChunkFrames, frames - done));
    err = Pa_WriteStream(stream, sound.samples.data() + done * kChannels, n);
    // An underflow only means that the device ran dry for a moment.
    if (err == paOutputUnderflowed) err = paNoError;
    done += n;
  }
  if (err != paNoError) failed("playing failed", err);
  // A stream on a JACK server that went away (no longer active, yet not
  // stopped), or that may be going with the process, cannot be stopped nor
  // closed: the library's clean-up of its ports asserts. It is left to the
  // exit, and so is the library; so is any stream once a JACK server may be
  // gone (the JACK library may have freed the clients under it).
  const PaHostApiInfo* host = Pa_GetHostApiInfo(Pa_GetDeviceInfo(out.device)->hostApi);
  if (jackServerMayBeGone() ||
      (host && host->type == paJACK &&
       (soundLibrariesLeftToExit() || (Pa_IsStreamActive(stream) == 0 && Pa_IsStreamStopped(stream) == 0)))) {
    PortAudioLibrary::keepUntilExit();
    return;
  }
  Pa_StopStream(stream);  // lets what was written play out
  Pa_CloseStream(stream);
}

}  // namespace

struct SystemSoundService::Impl {
  std::mutex mutex;
  std::condition_variable silent;                       // told when a live play ends
  std::map<SystemSoundID, std::shared_ptr<const Sound>> sounds;  // guarded by mutex
  SystemSoundID nextID = 1;                             // guarded by mutex
  std::vector<PlayedSound> played;                      // guarded by mutex
  // Live plays: each thread marks its entry done; finished ones are joined
  // by the next play and by the destructor.
  struct Player {
    std::thread thread;
    bool done = false;  // guarded by mutex
  };
  std::list<Player> players;  // guarded by mutex

  void reapFinished(std::list<Player>& finished) {
    for (auto it = players.begin(); it != players.end();) {
      if (it->done) {
        auto next = std::next(it);
        finished.splice(finished.end(), players, it);
        it = next;
      } else {
        ++it;
      }
    }
  }
};

SystemSoundService::SystemSoundService() : impl_(std::make_unique<Impl>()) {}

SystemSoundService::~SystemSoundService() {
  std::list<Impl::Player> players;
  {
    std::lock_guard lock(impl_->mutex);
    players.swap(impl_->players);
  }
  for (auto& player : players) player.thread.join();
}

SystemSoundService& SystemSoundService::shared() {
  static SystemSoundService service;
  return service;
}

OSStatus SystemSoundService::createSystemSound(const std::string& path, SystemSoundID* id) {
  if (!id) return kAudio_ParamError;
  std::unique_ptr<ExtAudioFile> file;
  std::string message;
  const auto failed = [&](OSStatus status, const std::string& why) {
    systemLog("system sound: " + why);
    return status;
  };
  if (const OSStatus status = ExtAudioFile::open(path, file, &message); status != noErr)
    return failed(status, message);
  auto sound = std::make_shared<Sound>();
  sound->path = path;
  sound->rate = file->fileDataFormat().mSampleRate;
  const AudioStreamBasicDescription client =
      makeLinearPCMFormat(sound->rate, kChannels, 32, kAudioFormatFlagsNativeFloatPacked);
  OSStatus status = file->checkLoadLimits(client);
  if (status == noErr) status = file->setClientDataFormat(client);
  if (status != noErr) return failed(status, file->lastErrorMessage());
  const auto maxFrames = static_cast<uint64_t>(kMaxSoundSeconds * sound->rate);
  status = file->readChunks(maxFrames, kChunkFrames, [&](const AudioBufferList& chunk, UInt32 frames) {
    const auto* samples = static_cast<const float*>(chunk.mBuffers[0].mData);
    sound->samples.insert(sound->samples.end(), samples, samples + size_t(frames) * kChannels);
    return true;
  });
  if (status == kAudio_MemFullError)
    return failed(kAudioFileUnsupportedDataFormatError,
                  "\"" + path + "\" is longer than " + std::to_string(int(kMaxSoundSeconds)) + " seconds");
  if (status != noErr) return failed(status, file->lastErrorMessage());
  std::lock_guard lock(impl_->mutex);
  // Ids are not reused while the service lives (wrapping after 2^32 - 1
  // sounds skips 0 and the ids still taken).
  while (impl_->nextID == 0 || impl_->sounds.count(impl_->nextID)) ++impl_->nextID;
  *id = impl_->nextID++;
  impl_->sounds.emplace(*id, std::move(sound));
  return noErr;
}

OSStatus SystemSoundService::disposeSystemSound(SystemSoundID id) {
  std::lock_guard lock(impl_->mutex);
  return impl_->sounds.erase(id) ? noErr : kAudioServicesBadSpecifierError;
}

void SystemSoundService::playSystemSound(SystemSoundID id) {
  const AudioBackend backend = AudioBackend::selected();
  std::list<Impl::Player> finished;
  {
    std::lock_guard lock(impl_->mutex);
    const auto found = impl_->sounds.find(id);
    if (found == impl_->sounds.end()) return;
    if (backend.kind != AudioBackend::Kind::Live) {
      impl_->played.push_back({id, found->second->path});
      return;
    }
    impl_->reapFinished(finished);
    Impl::Player& player = impl_->players.emplace_back();
    player.thread = std::thread([this, sound = found->second, device = backend.outputDevice, &player] {
      playLive(*sound, device);
      {
        std::lock_guard lock(impl_->mutex);
        player.done = true;
      }
      impl_->silent.notify_all();
    });
  }
  for (auto& player : finished) player.thread.join();
}

std::vector<SystemSoundService::PlayedSound> SystemSoundService::playedSounds() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->played;
}

void SystemSoundService::clearPlayedSounds() {
  std::lock_guard lock(impl_->mutex);
  impl_->played.clear();
}

bool SystemSoundService::waitUntilSilent(double timeoutSeconds) {
  std::unique_lock lock(impl_->mutex);
  return impl_->silent.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] {
    return std::all_of(impl_->players.begin(), impl_->players.end(), [](const Impl::Player& p) { return p.done; });
  });
}

}  // namespace plat
