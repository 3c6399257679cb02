#include "audio/AudioBackend.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "audio/AudioDevice.h"
#include "audio/AudioSession.h"
#include "audio/IOUnit.h"
#include "audio/PortAudioLibrary.h"
#include "audio/SoundLibraryOutput.h"
#include "foundation/SystemLog.h"

namespace plat {
namespace {

struct BackendState {
  std::mutex mutex;
  // Told of every change of finished and of the paced hand-over below.
  std::condition_variable finishedChanged;
  AudioBackend selected;
  std::string lastError;
  std::string outputFailure;
  bool finished = false;
  // The file device stopped before the input's end, as asked.
  bool paused = false;
  // The selection's input is held back until released (holdInput).
  bool inputHeld = false;
  // Paced file back end: a cycle is asked for / the asked cycle is done.
  bool cycleAsked = false;
  bool cycleDone = false;
  uint64_t cycleEnd = 0;
};

BackendState& backendState() {
  static BackendState s;
  return s;
}

// Relaxed: a count that orders nothing else; a new selection starts it anew.
std::atomic<uint64_t> gCapturedFrames{0};
// A live or manual selection's input held back (holdInput), read by the
// audio thread each cycle. Release by releaseInput, acquire by the cycle:
// what was set up before the release (a receiver added) is seen with it.
std::atomic<bool> gDeviceInputHeld{false};

}  // namespace

// --- Manual device -------------------------------------------------------

ManualAudioDevice::ManualAudioDevice(double sampleRate, UInt32 inputChannels, UInt32 outputChannels)
    : sampleRate_(sampleRate), inputChannels_(inputChannels), outputChannels_(outputChannels) {}

ManualAudioDevice::~ManualAudioDevice() { detach(); }

void ManualAudioDevice::attach(IOUnit* unit) {
  sampleTime_ = 0;
  // seq_cst with busy_ below: a pump either sees the unit or is waited for.
  unit_.store(unit, std::memory_order_seq_cst);
}

void ManualAudioDevice::detach() {
  unit_.store(nullptr, std::memory_order_seq_cst);
  // A cycle that loaded the unit before the store finishes before we return.
  while (busy_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

void ManualAudioDevice::failNextStarts(unsigned count, OSStatus status) {
  startFailureStatus_.store(status, std::memory_order_relaxed);
  startFailures_.store(count, std::memory_order_relaxed);
}

namespace {

// noErr, or the status of a failure asked for (and one fewer left). Relaxed:
// counts the configuring thread sets before it starts or initialises a unit.
OSStatus takeFailure(std::atomic<unsigned>& count, const std::atomic<OSStatus>& status) {
  unsigned left = count.load(std::memory_order_relaxed);
  while (left > 0 && !count.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
  }
  return left > 0 ? status.load(std::memory_order_relaxed) : noErr;
}

}  // namespace

OSStatus ManualAudioDevice::takeStartFailure() { return takeFailure(startFailures_, startFailureStatus_); }

void ManualAudioDevice::failNextInitializations(unsigned count, OSStatus status) {
  initializeFailureStatus_.store(status, std::memory_order_relaxed);
  initializeFailures_.store(count, std::memory_order_relaxed);
}

OSStatus ManualAudioDevice::takeInitializeFailure() {
  return takeFailure(initializeFailures_, initializeFailureStatus_);
}

bool ManualAudioDevice::isAttached() const { return unit_.load(std::memory_order_seq_cst) != nullptr; }

OSStatus ManualAudioDevice::renderCycle(UInt32 frames, const std::vector<std::vector<float>>& input,
                                        std::vector<std::vector<float>>* output) {
  busy_.fetch_add(1, std::memory_order_seq_cst);
  IOUnit* unit = unit_.load(std::memory_order_seq_cst);
  if (!unit) {
    busy_.fetch_sub(1, std::memory_order_seq_cst);
    return kAudioUnitErr_Uninitialized;
  }
  alignas(AudioBufferList) unsigned char inBytes[audioBufferListSize(8)];
  alignas(AudioBufferList) unsigned char outBytes[audioBufferListSize(8)];
  auto* in = reinterpret_cast<AudioBufferList*>(inBytes);
  auto* out = reinterpret_cast<AudioBufferList*>(outBytes);
  if (silence_.size() < frames) silence_.assign(frames, 0.0f);
  in->mNumberBuffers = std::min<UInt32>(inputChannels_, 8);
  for (UInt32 c = 0; c < in->mNumberBuffers; ++c) {
    const bool given = c < input.size() && input[c].size() >= frames;
    in->mBuffers[c] = {1, frames * 4u, const_cast<float*>(given ? input[c].data() : silence_.data())};
  }
  std::vector<std::vector<float>> scratch;
  auto& dst = output ? *output : scratch;
  dst.resize(outputChannels_);
  out->mNumberBuffers = std::min<UInt32>(outputChannels_, 8);
  for (UInt32 c = 0; c < out->mNumberBuffers; ++c) {
    dst[c].assign(frames, 0.0f);
    out->mBuffers[c] = {1, frames * 4u, dst[c].data()};
  }
  const OSStatus status =
      unit->deviceCycle(input.empty() || inputChannels_ == 0 ? nullptr : in, out, frames, deviceTimeStamp(sampleTime_));
  sampleTime_ += frames;
  busy_.fetch_sub(1, std::memory_order_seq_cst);
  return status;
}

// --- Selection -----------------------------------------------------------

OSStatus AudioBackend::select(const AudioBackend& backend) {
  AudioBackend chosen = backend;
  if (chosen.kind == Kind::Manual && !chosen.manual) chosen.manual = std::make_shared<ManualAudioDevice>();
  {
    BackendState& s = backendState();
    std::lock_guard lock(s.mutex);
    s.selected = chosen;
    s.outputFailure.clear();
    s.finished = false;
    s.paused = false;
    s.inputHeld = chosen.kind == Kind::File && chosen.holdInput;
    s.cycleAsked = s.cycleDone = false;
  }
  dropPausedFileInput();
  // A file device holds its own input (it reads nothing meanwhile).
  gDeviceInputHeld.store(chosen.holdInput && chosen.kind != Kind::File, std::memory_order_release);
  gCapturedFrames.store(0, std::memory_order_relaxed);
  AudioSession& session = AudioSession::shared();
  AudioSessionRoute route;
  std::vector<AudioSessionPort> inputs;
  OSStatus status = noErr;
  double rate = 0;
  switch (chosen.kind) {
    case Kind::Manual:
      route = AudioSession::defaultRoute();
      route.inputs.clear();
      if (chosen.manual->inputChannels() > 0) {
        for (const std::string& name : chosen.manual->inputNames())
          inputs.push_back({inputs.empty() ? "MicrophoneBuiltIn" : "MicrophoneWired", name,
                            chosen.manual->inputChannels()});
        if (!inputs.empty()) route.inputs.push_back(inputs.front());
      }
      route.outputs = {{"Speaker", "Speaker", chosen.manual->outputChannels()}};
      rate = chosen.manual->sampleRate();
      break;
    case Kind::File:
    case Kind::Live: {
      std::unique_ptr<AudioDevice> device = makeAudioDevice(chosen);
      std::string message;
      status = device->open(true, &message);
      // What can be captured is known even when the device could not open.
      inputs = device->capturePorts();
      if (status != noErr) {
        reportAudioDeviceError(message);
        break;
      }
      rate = device->sampleRate();
      if (chosen.kind == Kind::File) {
        route.name = chosen.inputFile.empty() ? "LineOut" : "LineInAndLineOut";
        if (device->inputChannels() > 0)
          route.inputs.push_back(
              {"LineIn", std::filesystem::path(chosen.inputFile).filename().string(), device->inputChannels()});
        route.outputs.push_back(
            {"LineOut", chosen.outputFile.empty() ? "(dropped)" : chosen.outputFile, device->outputChannels()});
      } else {
        route.name = device->inputChannels() > 0 ? "HeadsetInOut" : "Headphone";
        if (device->inputChannels() > 0)
          route.inputs.push_back({"MicrophoneWired", device->inputName(), device->inputChannels()});
        route.outputs.push_back({"Headphones", chosen.outputDevice, device->outputChannels()});
      }
      if (chosen.kind == Kind::File) inputs = route.inputs;
      break;
    }
  }
  const std::optional<AudioSessionPort> preferred = session.preferredInput();
  if (preferred && !route.inputs.empty() && std::find(inputs.begin(), inputs.end(), *preferred) != inputs.end())
    route.inputs[0] = *preferred;
  session.setAvailableInputs(std::move(inputs));
  if (status == noErr) {
    session.setDeviceFacts(rate, 0, 0, chosen.blockFrames);
    if (!(session.currentRoute() == route))
      session.changeRoute(route, kAudioSessionRouteChangeReason_NewDeviceAvailable);
  }
  return status;
}

namespace {

// Every output file the file back end writes, by the name's extension.
struct OutputFileType {
  const char* extension;
  AudioFileTypeID type;
};
constexpr OutputFileType kOutputFileTypes[] = {{".wav", kAudioFileWAVEType}, {".aif", kAudioFileAIFFType},
                                               {".aiff", kAudioFileAIFFType}, {".caf", kAudioFileCAFType},
                                               {".flac", kAudioFileFLACType}, {".m4a", kAudioFileM4AType}};

}  // namespace

AudioFileTypeID AudioBackend::outputFileType(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  for (const OutputFileType& known : kOutputFileTypes)
    if (ext == known.extension) return known.type;
  return 0;
}

std::string AudioBackend::outputFileExtensions() {
  std::string list;
  for (const OutputFileType& known : kOutputFileTypes) {
    if (!list.empty()) list += &known == std::end(kOutputFileTypes) - 1 ? " or " : ", ";
    list += known.extension;
  }
  return list;
}

AudioBackend AudioBackend::selected() {
  BackendState& s = backendState();
  std::lock_guard lock(s.mutex);
  if (s.selected.kind == Kind::Manual && !s.selected.manual) s.selected.manual = std::make_shared<ManualAudioDevice>();
  return s.selected;
}

namespace {
// Relaxed: a count, read by a watch that needs no other memory of the cycle.
std::atomic<uint64_t> gDeliveredCycles{0};
}  // namespace

void countDeliveredCycle() { gDeliveredCycles.fetch_add(1, std::memory_order_relaxed); }

uint64_t AudioBackend::deliveredCycles() { return gDeliveredCycles.load(std::memory_order_relaxed); }

namespace {
// The running device the watch asks; the lock keeps it from being stopped
// while it is asked.
std::mutex gWatchedMutex;
AudioDevice* gWatched = nullptr;
}  // namespace

void watchAudioDevice(AudioDevice* device) {
  std::lock_guard lock(gWatchedMutex);
  gWatched = device;
}

void unwatchAudioDevice(AudioDevice* device) {
  std::lock_guard lock(gWatchedMutex);
  if (gWatched == device) gWatched = nullptr;
}

void AudioBackend::askDevice() {
  std::lock_guard lock(gWatchedMutex);
  if (gWatched) gWatched->askHealth();
}

DeviceHealth AudioBackend::deviceHealth() {
  std::lock_guard lock(gWatchedMutex);
  return gWatched ? gWatched->health() : DeviceHealth::CannotTell;
}

bool AudioBackend::deviceNeedsPreparing() { return selected().kind == Kind::Live; }

namespace {

// Whether PortAudio, readied beside a JACK server that holds our client,
// lists none of the server's devices: its own client of the server did not
// get through (the server was still busy with the clients of a stream that
// had just stopped).
bool missesServerDevices(const PortAudioLibrary& library) {
  if (library.status() != paNoError || !library.jack() || library.jack()->shutDown()) return false;
  const PaHostApiIndex jack = Pa_HostApiTypeIdToHostApiIndex(paJACK);
  const PaHostApiInfo* api = jack >= 0 ? Pa_GetHostApiInfo(jack) : nullptr;
  return api == nullptr || api->deviceCount == 0;
}

}  // namespace

std::shared_ptr<void> AudioBackend::prepareDevice() {
  if (!deviceNeedsPreparing()) return nullptr;
  // The stop of the stream the window had before it was hidden may still go
  // on: the device opens again once it has ended.
  waitForLiveStops();
  // Let go of on the main thread once the window's start has run: aside,
  // should the library end with it (the window was hidden again meanwhile).
  std::shared_ptr<PortAudioLibrary> library = PortAudioLibrary::prepared();
  // A list without the server's devices would end the run ("no device"):
  // the library is asked again while the server shows life, up to the
  // patience.
  const auto until = std::chrono::steady_clock::now() + library->waits().patience;
  while (missesServerDevices(*library) && std::chrono::steady_clock::now() < until) {
    const std::function<bool()> lives = library->serverLivesOn();
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(library->jack()->period(), 0.1)));
    if (!lives()) break;
    library.reset();
    library = PortAudioLibrary::prepared();
  }
  // The hidden window's device opens and starts here too: its stream's
  // open and start wait for the server's cycles as well.
  struct Prepared {
    std::shared_ptr<PortAudioLibrary> library;
    std::shared_ptr<void> device;
  };
  auto* prepared = new Prepared{std::move(library), nullptr};
  whilePreparing([&] { prepared->device = startDeviceAhead(); });
  return std::shared_ptr<void>(prepared, [](Prepared* p) {
    // A device that was not taken stops first (its own stop goes aside).
    p->device.reset();
    letGoAside(std::move(p->library));
    delete p;
  });
}

void AudioBackend::leaveDevicesToExit() { leaveSoundLibrariesToExit(); }

int AudioBackend::exitStatus(int status) {
  waitForLiveStops();
  if (!soundLibraryBusy()) return status;
  std::fflush(stdout);
  std::fflush(stderr);
  // What the program wrote to standard error goes out before the process.
  releaseSoundLibraryOutput();
  std::_Exit(status);
}

std::string AudioBackend::lastError() {
  BackendState& s = backendState();
  std::lock_guard lock(s.mutex);
  return s.lastError;
}

std::string AudioBackend::outputFailure() {
  BackendState& s = backendState();
  std::lock_guard lock(s.mutex);
  return s.outputFailure;
}

bool AudioBackend::waitUntilFinished(double timeoutSeconds) {
  BackendState& s = backendState();
  std::unique_lock lock(s.mutex);
  return s.finishedChanged.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] { return s.finished; });
}

void countCapturedFrames(UInt32 frames) { gCapturedFrames.fetch_add(frames, std::memory_order_relaxed); }

bool deviceInputHeld() { return gDeviceInputHeld.load(std::memory_order_acquire); }

uint64_t AudioBackend::capturedFrames() { return gCapturedFrames.load(std::memory_order_relaxed); }

bool AudioBackend::finished() {
  BackendState& s = backendState();
  std::lock_guard lock(s.mutex);
  return s.finished;
}

std::optional<uint64_t> AudioBackend::nextPacedCycle() {
  BackendState& s = backendState();
  std::unique_lock lock(s.mutex);
  if (s.finished || s.paused) return std::nullopt;
  s.cycleAsked = true;
  s.cycleDone = false;
  s.finishedChanged.notify_all();
  s.finishedChanged.wait(lock, [&] { return s.cycleDone || s.finished || s.paused; });
  if (!s.cycleDone) return std::nullopt;
  s.cycleDone = false;
  return s.cycleEnd;
}

void AudioBackend::releaseInput() {
  gDeviceInputHeld.store(false, std::memory_order_release);
  BackendState& s = backendState();
  {
    std::lock_guard lock(s.mutex);
    s.inputHeld = false;
  }
  s.finishedChanged.notify_all();
}

bool waitWhileInputHeld(double timeoutSeconds) {
  BackendState& s = backendState();
  std::unique_lock lock(s.mutex);
  return !s.finishedChanged.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] { return !s.inputHeld; });
}

bool takePacedCycleRequest(double timeoutSeconds) {
  BackendState& s = backendState();
  std::unique_lock lock(s.mutex);
  if (!s.finishedChanged.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] { return s.cycleAsked; }))
    return false;
  s.cycleAsked = false;
  return true;
}

void pacedCycleDone(uint64_t endTicks) {
  BackendState& s = backendState();
  {
    std::lock_guard lock(s.mutex);
    s.cycleEnd = endTicks;
    s.cycleDone = true;
  }
  s.finishedChanged.notify_all();
}

void reportAudioDeviceError(const std::string& message) {
  plat::systemLog("audio device: " + message);
  BackendState& s = backendState();
  std::lock_guard lock(s.mutex);
  s.lastError = message;
}

double backendSampleRate() {
  const double rate = AudioSession::shared().preferredSampleRate();
  return rate > 0 ? rate : 44100.0;
}

std::string requestedInputName(const AudioBackend& backend) {
  if (!backend.inputDevice.empty()) return backend.inputDevice;
  const auto preferred = AudioSession::shared().preferredInput();
  return preferred ? preferred->name : std::string();
}

std::string noDeviceMessage(const AudioBackend& backend) {
  return backend.outputDevice.empty() ? "No playback or capture device was found."
                                      : "No playback device named \"" + backend.outputDevice + "\" was found.";
}

void reportNoCaptureDevice(const std::string& inputName) {
  reportAudioDeviceError(inputName.empty()
                             ? "No capture device was found: input is unavailable."
                             : "No capture device named \"" + inputName + "\" was found: input is unavailable.");
}

void setAudioBackendFinished(bool finished) {
  BackendState& s = backendState();
  {
    std::lock_guard lock(s.mutex);
    s.finished = finished;
    s.paused = false;
  }
  s.finishedChanged.notify_all();
}

void setAudioBackendPaused() {
  BackendState& s = backendState();
  {
    std::lock_guard lock(s.mutex);
    s.paused = true;
  }
  s.finishedChanged.notify_all();
}

void setAudioBackendOutputFailure(const std::string& message) {
  BackendState& s = backendState();
  std::lock_guard lock(s.mutex);
  if (message.empty() || s.outputFailure.empty()) s.outputFailure = message;
}

UInt32 backendBlockFrames(const AudioBackend& backend) {
  return backend.blockFrames ? backend.blockFrames : AudioSession::shared().bufferFrames();
}

// --- Manual driver ---------------------------------------------------------

class ManualDeviceDriver final : public AudioDevice {
 public:
  explicit ManualDeviceDriver(std::shared_ptr<ManualAudioDevice> device) : device_(std::move(device)) {}
  ~ManualDeviceDriver() override { stop(); }
  OSStatus open(bool, std::string*) override { return noErr; }
  double sampleRate() const override { return device_->sampleRate(); }
  UInt32 inputChannels() const override { return device_->inputChannels(); }
  UInt32 outputChannels() const override { return device_->outputChannels(); }
  OSStatus start(IOUnit& unit, std::string* message) override {
    if (const OSStatus failure = device_->takeStartFailure(); failure != noErr) {
      if (message) *message = "The manual audio device refused to start.";
      return failure;
    }
    device_->attach(&unit);
    return noErr;
  }
  void stop() override { device_->detach(); }
  bool running() const override { return device_->isAttached(); }

 private:
  std::shared_ptr<ManualAudioDevice> device_;
};

std::unique_ptr<AudioDevice> makeFileAudioDevice(const AudioBackend& backend);
std::unique_ptr<AudioDevice> makeLiveAudioDevice(const AudioBackend& backend);

std::unique_ptr<AudioDevice> makeAudioDevice(const AudioBackend& backend) {
  switch (backend.kind) {
    case AudioBackend::Kind::File:
      return makeFileAudioDevice(backend);
    case AudioBackend::Kind::Live:
      return makeLiveAudioDevice(backend);
    case AudioBackend::Kind::Manual:
      break;
  }
  return std::make_unique<ManualDeviceDriver>(backend.manual ? backend.manual : std::make_shared<ManualAudioDevice>());
}

}  // namespace plat
