// The live back end: PortAudio's default (or a named) capture and playback
// device, or a PulseAudio server's when the system's default device goes to
// one (PulseAudioDevice.h). PortAudio's callback thread is the audio thread.
// Beside such a server, the other hosts' capture devices (JACK's own ports,
// ALSA's devices that are not the server's plug-in) are offered too, and
// one named opens through PortAudio.
//
// The I/O unit always runs at the session's rate. A device that refuses it
// is opened at a rate it takes (its default rate, else the usual rate
// nearest the session's), and DeviceRateBridge converts between the two on
// the callback thread.

#include <pa_linux_alsa.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioDevice.h"
#include "audio/AudioSession.h"
#include "audio/DeviceRateBridge.h"
#include "audio/IOUnit.h"
#include "audio/JackConnections.h"
#include "audio/PcmSamples.h"
#include "audio/PortAudioLibrary.h"
#include "audio/PulseAudioDevice.h"
#include "audio/SoundLibraryOutput.h"
#include "foundation/SystemLog.h"

namespace plat {
namespace {

// The channels the back end captures from a device: one or two.
UInt32 captureChannels(PaDeviceIndex device) {
  return UInt32(std::clamp(Pa_GetDeviceInfo(device)->maxInputChannels, 1, 2));
}

// The rates a stream is tried at, in order: the session's, the devices'
// own, then the usual ones nearest the session's.
std::vector<double> candidateRates(double session, const PaStreamParameters* in, const PaStreamParameters* out) {
  std::vector<double> rates{session};
  for (const PaStreamParameters* p : {out, in})
    if (p) rates.push_back(Pa_GetDeviceInfo(p->device)->defaultSampleRate);
  std::vector<double> usual{8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
  std::stable_sort(usual.begin(), usual.end(),
                   [&](double a, double b) { return std::abs(a - session) < std::abs(b - session); });
  rates.insert(rates.end(), usual.begin(), usual.end());
  std::vector<double> unique;
  for (double r : rates)
    if (r >= 8000 && r <= 384000 && std::find(unique.begin(), unique.end(), r) == unique.end()) unique.push_back(r);
  return unique;
}

// Whether `device` is ALSA's plug-in to a PulseAudio server: beside the
// server's own streams, a stream through it that captures and plays dies.
bool isServerPlugIn(PaDeviceIndex device) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
  return api && api->type == paALSA && alsaDeviceIsPulsePlugIn(info->name);
}

// PipeWire's ALSA plug-in hands the stream's buffer to the graph in the
// graph's own cycles, converting the rate in between (its clock runs at
// 48 kHz by default): with the 12 ms of the library's low latency it runs
// dry again and again, the more so while it resamples or the machine is
// busy. Measured through it at 44.1 kHz under a load of 30 on eight cores,
// a player and a listener: 0.012 s lost 1 s in 10 (50 to 60 under-runs),
// 0.05 s still a few, 0.2 s none at a graph of 44.1, 48 or 96 kHz. Its
// cycle stays the I/O unit's block; only the buffer grows.
constexpr double kPipeWirePlugInBuffer = 0.2;

// Also behind ALSA's own converters (a `plug` in front of it runs dry the
// same way).
bool isPipeWirePlugIn(PaDeviceIndex device) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
  if (!api || api->type != paALSA) return false;
  const std::vector<std::string> types = alsaDeviceTypes(info->name);
  return std::find(types.begin(), types.end(), "pipewire") != types.end();
}

// The buffer a stream asks of `device`: its low latency, or a buffer the
// plug-in keeps up with.
double suggestedLatency(PaDeviceIndex device, bool input) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  const double low = input ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
  return isPipeWirePlugIn(device) ? std::max(low, kPipeWirePlugInBuffer) : low;
}

// The capture devices PortAudio offers (it is up), as the session lists
// them; beside a PulseAudio server without the server's plug-in.
std::vector<AudioSessionPort> portAudioCapturePorts(bool besideServer) {
  std::vector<AudioSessionPort> ports;
  for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info && info->maxInputChannels > 0 && !(besideServer && isServerPlugIn(i)))
      ports.push_back({"MicrophoneWired", info->name, captureChannels(i)});
  }
  return ports;
}

// PortAudio's text for an error, with the host's own where it has one.
std::string errorText(PaError err) {
  std::string text = Pa_GetErrorText(err);
  if (err == paUnanticipatedHostError) {
    const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
    if (host && host->errorText && *host->errorText) text += std::string(" (") + host->errorText + ")";
  }
  return text;
}

// The stops of streams that go on on threads of their own (stopStream):
// the library is entered for no other device until they have ended.
struct StopsUnderWay {
  std::mutex mutex;
  std::condition_variable ended;
  int count = 0;
};

StopsUnderWay& stopsUnderWay() {
  static auto* const stops = new StopsUnderWay;  // lives until the process ends
  return *stops;
}

// Runs `work` on a thread of its own, counted among the stops under way
// until it returns; whatever it holds it lets go itself, before it returns.
template <class Work>
void runAside(Work work) {
  StopsUnderWay& stops = stopsUnderWay();
  {
    std::lock_guard lock(stops.mutex);
    ++stops.count;
  }
  // A process that returns from main still waits for them (the libraries'
  // state must outlive the calls); AudioBackend::exitStatus does too.
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit([] { waitForLiveStops(); }); });
  std::thread([work = std::move(work)]() mutable {
    work();
    StopsUnderWay& stops = stopsUnderWay();
    {
      std::lock_guard lock(stops.mutex);
      --stops.count;
    }
    stops.ended.notify_all();
  }).detach();
}

// PortAudio for a device, once no stop is under way.
std::shared_ptr<PortAudioLibrary> libraryForDevice() {
  waitForLiveStops();
  return std::make_shared<PortAudioLibrary>();
}

class LiveAudioDevice final : public AudioDevice {
 public:
  // `besideServer`: a PulseAudio server is the default, and its plug-in is
  // neither offered nor played into.
  explicit LiveAudioDevice(AudioBackend backend, bool besideServer = false)
      : library_(libraryForDevice()), backend_(std::move(backend)), besideServer_(besideServer) {}
  // The library's end (when this is its last user) waits on the server:
  // it goes aside as a stop does.
  ~LiveAudioDevice() override {
    stop();
    letGoAside(std::move(library_));
  }

  OSStatus open(bool wantInput, std::string* message) override {
    if (library_->serverSilent()) {
      *message = kSoundServerHangs;
      return kAudioSessionServerHangsError;
    }
    if (library_->status() != paNoError) {
      *message = std::string("The audio system cannot start: ") + Pa_GetErrorText(library_->status());
      return kAudioSessionNoHardwareError;
    }
    rate_ = backendSampleRate();
    capturePorts_ = portAudioCapturePorts(besideServer_);
    const std::string inputName = requestedInputName(backend_);
    outputDevice_ = findPortAudioDevice(backend_.outputDevice, false);
    inputDevice_ = wantInput ? findPortAudioDevice(inputName, true) : paNoDevice;
    // A capture device named on another host than the default output's
    // (JACK's own ports beside ALSA's default) plays on its own host.
    if (backend_.outputDevice.empty() && inputDevice_ != paNoDevice && outputDevice_ != paNoDevice &&
        Pa_GetDeviceInfo(inputDevice_)->hostApi != Pa_GetDeviceInfo(outputDevice_)->hostApi)
      outputDevice_ = outputBeside(inputDevice_);
    // Beside the server, a device plays on its own host, never into the
    // server's plug-in, else not at all.
    const auto intoServer = [&] { return besideServer_ && outputDevice_ != paNoDevice && isServerPlugIn(outputDevice_); };
    if (intoServer()) outputDevice_ = inputDevice_ != paNoDevice ? outputBeside(inputDevice_) : paNoDevice;
    if (intoServer()) outputDevice_ = paNoDevice;
    if (outputDevice_ == paNoDevice && inputDevice_ == paNoDevice) {
      *message = noDeviceMessage(backend_);
      return kAudioSessionNoHardwareError;
    }
    // Playback goes on without capture; the session reports no input.
    if (wantInput && inputDevice_ == paNoDevice) reportNoCaptureDevice(inputName);
    inputChannels_ = 0;
    if (inputDevice_ != paNoDevice) inputChannels_ = captureChannels(inputDevice_);
    outputChannels_ = outputDevice_ != paNoDevice
                          ? UInt32(std::clamp(Pa_GetDeviceInfo(outputDevice_)->maxOutputChannels, 1, 2))
                          : 2;
    return noErr;
  }

  double sampleRate() const override { return rate_; }
  UInt32 inputChannels() const override { return inputChannels_; }
  UInt32 outputChannels() const override { return outputChannels_; }

  OSStatus start(IOUnit& unit, std::string* message) override {
    // A call given up on is still inside the library; a JACK server that may
    // be gone is not asked for a stream.
    if (soundServerHangs() || jackServerMayBeGone()) {
      *message = kSoundServerHangs;
      return kAudioSessionServerHangsError;
    }
    unit_ = &unit;
    PaStreamParameters in{}, out{};
    PaStreamParameters* inP = nullptr;
    PaStreamParameters* outP = nullptr;
    if (inputDevice_ != paNoDevice) {
      in.device = inputDevice_;
      in.channelCount = int(inputChannels_);
      in.sampleFormat = paFloat32 | paNonInterleaved;
      in.suggestedLatency = suggestedLatency(inputDevice_, true);
      inP = &in;
    }
    if (outputDevice_ != paNoDevice) {
      out.device = outputDevice_;
      out.channelCount = int(outputChannels_);
      out.sampleFormat = paFloat32 | paNonInterleaved;
      out.suggestedLatency = suggestedLatency(outputDevice_, false);
      outP = &out;
    }
    const UInt32 block = backendBlockFrames(backend_);
    // Why no rate worked: the first failure that is not about the rate.
    PaError err = paInvalidSampleRate;
    std::string why;
    // Each rate is tried by opening the stream, which refuses a rate the
    // device does not take. PortAudio's format check would open the device
    // once more with the largest buffer it allows: for a device without a
    // limit (ALSA's null device) that is gigabytes, filled with silence.
    link_ = std::make_unique<CallbackLink>(this);
    bool answered = true;
    for (const double rate : candidateRates(rate_, inP, outP)) {
      const auto deviceBlock = UInt32(std::lround(block * rate / rate_));
      // A plug-in to a server that hangs (ALSA's for JACK) waits in the
      // open for an answer that never comes. The call owns what it touches.
      struct Opening {
        PaStreamParameters in, out;
        PaStream* stream = nullptr;
        PaError err = paNotInitialized;
      };
      auto opening = std::make_shared<Opening>(Opening{in, out});
      CallbackLink* const link = link_.get();
      const bool input = inP != nullptr, output = outP != nullptr;
      if (jackServerMayBeGone()) {
        answered = false;
        break;
      }
      withPortAudioChatterHeld([&] {
        answered = boundedCall(
            [opening, link, input, output, rate, deviceBlock] {
              soundLibraryCallBegins(SoundLibraryCall::StreamOpen);
              if (jackServerMayBeGone()) return;
              enteringSoundLibrary(SoundLibraryCall::StreamOpen);
              opening->err = Pa_OpenStream(&opening->stream, input ? &opening->in : nullptr,
                                           output ? &opening->out : nullptr, rate, deviceBlock, paNoFlag,
                                           &LiveAudioDevice::callback, link);
            },
            [opening] {
              if (opening->err != paNoError) return;
              soundLibraryCallBegins(SoundLibraryCall::StreamClose);
              if (jackServerMayBeGone()) return;
              enteringSoundLibrary(SoundLibraryCall::StreamClose);
              Pa_CloseStream(opening->stream);
            });
      });
      if (!answered) break;
      err = opening->err;
      stream_ = opening->stream;
      if (err != paNoError) {
        stream_ = nullptr;
        if (why.empty() && err != paInvalidSampleRate) why = errorText(err);
        continue;
      }
      bridge_.reset();
      if (rate == rate_) break;
      std::string bridgeMessage;
      const DeviceRateBridge::Setup setup{rate, rate_, inP ? inputChannels_ : 0, outP ? outputChannels_ : 0, block,
                                          deviceBlock};
      bridge_ = DeviceRateBridge::make(setup, &bridgeMessage);
      if (bridge_) break;
      if (why.empty()) why = bridgeMessage;
      answered = closeStream(stream_);
      stream_ = nullptr;
      err = paInvalidSampleRate;
      if (!answered) break;
    }
    if (err == paNoError) err = Pa_SetStreamFinishedCallback(stream_, &LiveAudioDevice::finished);
    // The server went away while the stream opened: it is neither started
    // nor closed, and the start says the server does not answer.
    if (answered && jackServerMayBeGone()) {
      answered = false;
      stream_ = nullptr;
    }
    if (err == paNoError && answered) {
      lost_.store(false, std::memory_order_relaxed);
      stopping_.store(false, std::memory_order_relaxed);
      failuresAtStart_ = soundLibraryStreamFailures();
      PaStream* const stream = stream_;
      auto started = std::make_shared<std::atomic<PaError>>(paNotInitialized);
      // A start given up on may yet start the stream: its callbacks find
      // no device then and end it, and the stream is closed once the call
      // returned.
      answered = boundedCall(
          [stream, started] {
            soundLibraryCallBegins(SoundLibraryCall::StreamStart);
            if (jackServerMayBeGone()) return;
            enteringSoundLibrary(SoundLibraryCall::StreamStart);
            started->store(Pa_StartStream(stream));
          },
          [stream] {
            soundLibraryCallBegins(SoundLibraryCall::StreamClose);
            if (jackServerMayBeGone()) return;
            enteringSoundLibrary(SoundLibraryCall::StreamClose);
            Pa_CloseStream(stream);
          });
      // A start not made, the server having gone meanwhile, is the server
      // that does not answer too.
      if (answered && started->load() == paNotInitialized && jackServerMayBeGone()) answered = false;
      if (answered) {
        err = started->load();
        if (err != paNoError) why = errorText(err);
      } else {
        stream_ = nullptr;
      }
    }
    if (!answered) {
      // The stream, if it comes, is the lingering call's; the link stays
      // for it, emptied.
      *message = kSoundServerHangs;
      keepLinkForGood();
      bridge_.reset();
      return kAudioSessionServerHangsError;
    }
    if (err != paNoError) {
      *message = deviceNames() + " cannot be opened at any sample rate: " +
                 (why.empty() ? errorText(err) : why);
      // A close given up on may yet end a stream that ran: the link stays.
      if (stream_ && !closeStream(stream_)) keepLinkForGood();
      stream_ = nullptr;
      bridge_.reset();
      link_.reset();
      return kAudioUnitErr_FailedInitialization;
    }
    if (const PaStreamInfo* info = Pa_GetStreamInfo(stream_)) {
      const double addedIn = bridge_ ? bridge_->addedInputLatency() : 0;
      const double addedOut = bridge_ ? bridge_->addedOutputLatency() : 0;
      AudioSession::shared().setDeviceFacts(rate_, info->inputLatency + addedIn, info->outputLatency + addedOut,
                                            backend_.blockFrames);
      systemLogf("Live stream on %s at %.0f Hz, %ld frames a cycle, buffers of %.3f s in and %.3f s out",
                 deviceNames().c_str(), info->sampleRate, std::lround(block * info->sampleRate / rate_),
                 info->inputLatency, info->outputLatency);
    }
    // What others patched into the last stream of the same device on a
    // JACK server is made again, off the caller's thread.
    if (onHost(paJACK)) {
      jackConnections_ = unit.jackConnections()->stream(jackDevices(), library_);
      runAside([connections = jackConnections_] { connections->started(); });
    }
    return noErr;
  }

  void stop() override {
    if (!stream_) return;
    // A process about to exit does not end a JACK stream: its server may be
    // going with it (a logout ends both), and the library's clean-up of the
    // stream's ports then asserts. The stream is left to the exit, as one
    // whose server went away is, without a word: the end was asked for.
    if (soundLibrariesLeftToExit() && onHost(paJACK)) {
      abandonStream(false);
      return;
    }
    // Nor is any stream ended once a JACK server may be gone: the JACK
    // library may have freed the clients under it (the library's own, ALSA's
    // plug-in's).
    if (jackServerMayBeGone()) {
      abandonStream(!soundLibrariesLeftToExit());
      return;
    }
    if (serverGone()) {
      // Its callback no longer runs; the stream is left to PortAudio.
      abandonStream(true);
      return;
    }
    // PortAudio calls the finished callback for a stop asked for too; this
    // tells it apart from a device that went away. Release pairs with the
    // acquire there, which may run on PortAudio's thread.
    stopping_.store(true, std::memory_order_release);
    // A stream whose poll fails loops without end: it is aborted (its
    // thread cancelled), not waited for.
    const bool failed = failing();
    const bool lost = lost_.load(std::memory_order_acquire) || failed;
    // The engine is cut off at once: no callback reaches the device once
    // the stop returns (one at work is waited out: a block at most). The
    // library's stop and close of the stream go on on a thread of their
    // own: under a JACK server with long cycles they wait for several of
    // them, which the caller (the main thread, hiding a window) does not.
    CallbackLink* const link = link_.get();
    link->device.store(nullptr);
    while (link->inside.load() != 0) std::this_thread::yield();
    stopStream(stream_, failed, std::move(link_), library_, std::move(jackConnections_));
    stream_ = nullptr;
    bridge_.reset();
    if (lost) reportAudioDeviceError(kStoppedOnItsOwn);
    // The process's end waits for it here, as it did for every stop.
    if (soundLibrariesLeftToExit()) waitForLiveStops();
  }

  bool running() const override {
    return stream_ && !lost_.load(std::memory_order_acquire) && !failing() && Pa_IsStreamActive(stream_) == 1;
  }

  std::vector<AudioSessionPort> capturePorts() const override { return capturePorts_; }
  std::string inputName() const override {
    return inputDevice_ != paNoDevice ? Pa_GetDeviceInfo(inputDevice_)->name : std::string();
  }

  // Under JACK, the library's stream time is extrapolated from the system
  // clock and moves while the server is frozen: the server's own cycle
  // count, seen by a client of ours, is asked instead. On ALSA's own
  // cards, the card is. A plug-in to another server cannot be asked.
  void askHealth() override {
    if (stream_ && onHost(paJACK) && library_->jack())
      askedAtFrame_.store(int64_t(library_->jack()->lastCycleFrame()), std::memory_order_relaxed);
  }

  DeviceHealth health() const override {
    if (!stream_ || lost_.load(std::memory_order_acquire)) return DeviceHealth::Gone;
    if (onHost(paJACK)) {
      const std::shared_ptr<JackClient>& jack = library_->jack();
      // The library marks the stream inactive when the server shuts it down.
      if (Pa_IsStreamActive(stream_) != 1 || (jack && jack->shutDown())) return DeviceHealth::Gone;
      const int64_t asked = askedAtFrame_.load(std::memory_order_relaxed);
      if (!jack || asked < 0) return DeviceHealth::CannotTell;
      return int64_t(jack->lastCycleFrame()) != asked ? DeviceHealth::Serves : DeviceHealth::Asking;
    }
    if (onHost(paALSA)) {
      int card = -1;
      const bool own = (inputDevice_ != paNoDevice ? PaAlsa_GetStreamInputCard(stream_, &card)
                                                   : PaAlsa_GetStreamOutputCard(stream_, &card)) == paNoError &&
                       card >= 0;
      if (!own) return DeviceHealth::CannotTell;
      if (Pa_IsStreamActive(stream_) != 1) return DeviceHealth::Gone;
      return access(("/proc/asound/card" + std::to_string(card)).c_str(), F_OK) == 0 ? DeviceHealth::Serves
                                                                                    : DeviceHealth::Gone;
    }
    return DeviceHealth::CannotTell;
  }

 private:
  // What PortAudio's callbacks reach the device through. A stream left to
  // PortAudio keeps its link, emptied, for as long as the process lives: a
  // callback thread that wakes up later finds no device. `inside` counts
  // the callbacks at work, so that the device is gone only once none is.
  // Sequentially consistent: the emptying's store must come before its
  // look at `inside` as a callback's count comes before its load.
  struct CallbackLink {
    explicit CallbackLink(LiveAudioDevice* d) : device(d) {}
    std::atomic<LiveAudioDevice*> device;
    std::atomic<int> inside{0};
  };

  // The link a callback holds while it runs; empty once the device is gone.
  class Visit {
   public:
    explicit Visit(void* user) : link_(static_cast<CallbackLink*>(user)) {
      link_->inside.fetch_add(1);
      device_ = link_->device.load();
    }
    ~Visit() { link_->inside.fetch_sub(1); }
    LiveAudioDevice* device() const { return device_; }

   private:
    CallbackLink* link_;
    LiveAudioDevice* device_;
  };

  // A stream that could not be stopped, or that the process's exit ends:
  // left to PortAudio, which stays up until the process ends; its callbacks
  // reach the device no more. `say`: the device stopped on its own.
  void abandonStream(bool say) {
    PortAudioLibrary::keepUntilExit();
    const CallbackLink* const link = link_.get();
    keepLinkForGood();  // the stream's
    // A callback that took the device before runs a block at most.
    while (link->inside.load() != 0) std::this_thread::yield();
    stream_ = nullptr;
    bridge_.reset();
    jackConnections_.reset();
    if (say) reportAudioDeviceError(kStoppedOnItsOwn);
  }

  // Stops and closes `stream`, whose callbacks reach no device any more, on
  // a thread of its own, counted among the stops under way until it is
  // done and `library` let go. The stop returns once the callback no longer
  // runs: a callback thread that waits in a plug-in for a server that is
  // gone or frozen holds it for good, and the stream is then left to
  // PortAudio (with its link, for the callbacks still to come).
  static void stopStream(PaStream* stream, bool failed, std::unique_ptr<CallbackLink> link,
                         std::shared_ptr<PortAudioLibrary> library,
                         std::shared_ptr<JackStreamConnections> connections) {
    runAside([stream, failed, link = std::move(link), library = std::move(library),
              connections = std::move(connections)]() mutable {
      // Read before the stream's ports go.
      if (connections) connections->stopping();
      connections.reset();
      // Once a JACK server may be gone, the JACK library may have freed the
      // clients under the stream: it is left to the process's exit.
      auto left = std::make_shared<std::atomic<bool>>(false);
      const auto stopped = [stream, failed, left] {
        soundLibraryCallBegins(SoundLibraryCall::StreamStop);
        if (jackServerMayBeGone()) {
          left->store(true);
          return;
        }
        enteringSoundLibrary(SoundLibraryCall::StreamStop);
        if (failed) Pa_AbortStream(stream);
        else Pa_StopStream(stream);
        Pa_CloseStream(stream);
      };
      const ServerWaits waits = library->waits();
      if (!callWithin(waits.stop, stopped, {}, library->serverLivesOn(), waits.patience) || left->load()) {
        PortAudioLibrary::keepUntilExit();
        keepForGood(std::move(link));
        if (!soundLibrariesLeftToExit()) reportAudioDeviceError(kStoppedOnItsOwn);
      }
      link.reset();
      // The library's end, when this was its last user, waits on the server
      // as well: the next device's start comes after it.
      library.reset();
    });
  }

  // A call into the library that waits on a server, bounded as the
  // library's start is: a server that shows life is waited for longer.
  bool boundedCall(std::function<void()> call, std::function<void()> afterwards) const {
    const ServerWaits waits = library_->waits();
    return callWithin(waits.call, std::move(call), std::move(afterwards), library_->serverLivesOn(), waits.patience);
  }

  // Keeps the link for a stream left to PortAudio, or that a call given up
  // on may still open or start, emptied, for as long as the process lives.
  void keepLinkForGood() { keepForGood(std::move(link_)); }
  static void keepForGood(std::unique_ptr<CallbackLink> link) {
    static std::mutex mutex;
    static std::vector<std::unique_ptr<CallbackLink>> kept;
    link->device.store(nullptr);
    std::lock_guard lock(mutex);
    kept.push_back(std::move(link));
  }

  // Closes a stream that never ran; false when the close was given up on.
  // Not once a JACK server may be gone: the stream is left to the exit.
  bool closeStream(PaStream* stream) const {
    if (jackServerMayBeGone()) {
      PortAudioLibrary::keepUntilExit();
      return false;
    }
    return boundedCall(
        [stream] {
          soundLibraryCallBegins(SoundLibraryCall::StreamClose);
          if (jackServerMayBeGone()) return;
          enteringSoundLibrary(SoundLibraryCall::StreamClose);
          Pa_CloseStream(stream);
        },
        {});
  }

  static int callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* user) {
    const Visit visit(user);
    LiveAudioDevice* const self = visit.device();
    if (!self) return paAbort;
    alignas(AudioBufferList) unsigned char inBytes[audioBufferListSize(2)];
    alignas(AudioBufferList) unsigned char outBytes[audioBufferListSize(2)];
    auto* in = reinterpret_cast<AudioBufferList*>(inBytes);
    auto* out = reinterpret_cast<AudioBufferList*>(outBytes);
    const auto n = UInt32(frames);
    if (input) {
      auto* const* channels = static_cast<float* const*>(const_cast<void*>(input));
      in->mNumberBuffers = self->inputChannels_;
      for (UInt32 c = 0; c < self->inputChannels_; ++c) in->mBuffers[c] = {1, n * 4u, channels[c]};
    }
    if (output) {
      auto* const* channels = static_cast<float* const*>(output);
      out->mNumberBuffers = self->outputChannels_;
      for (UInt32 c = 0; c < self->outputChannels_; ++c) out->mBuffers[c] = {1, n * 4u, channels[c]};
    }
    if (self->bridge_) {
      self->bridge_->cycle(*self->unit_, input ? in : nullptr, output ? out : nullptr, n);
    } else {
      self->unit_->deviceCycle(input ? in : nullptr, output ? out : nullptr, n, deviceTimeStamp(self->sampleTime_));
      self->sampleTime_ += n;
    }
    return paContinue;
  }

  // The devices by name, for a message: "system", or "mic" and "speakers".
  std::string deviceNames() const {
    std::string names;
    for (const PaDeviceIndex d : {inputDevice_, outputDevice_}) {
      if (d == paNoDevice) continue;
      const std::string name = std::string("\"") + Pa_GetDeviceInfo(d)->name + "\"";
      if (names.empty()) names = name;
      else if (names != name) names += " and " + name;
    }
    return names;
  }

  static constexpr const char* kStoppedOnItsOwn = "The audio device stopped on its own (it may have been unplugged).";

  // The stream's devices on the JACK host, for the connections kept.
  JackStreamDevices jackDevices() const {
    JackStreamDevices devices;
    if (inputDevice_ != paNoDevice) {
      devices.input = Pa_GetDeviceInfo(inputDevice_)->name;
      devices.inputs = inputChannels_;
    }
    if (outputDevice_ != paNoDevice) {
      devices.output = Pa_GetDeviceInfo(outputDevice_)->name;
      devices.outputs = outputChannels_;
    }
    return devices;
  }

  // Whether the stream's devices are on the host of `type`.
  bool onHost(PaHostApiTypeId type) const {
    const PaDeviceIndex device = outputDevice_ != paNoDevice ? outputDevice_ : inputDevice_;
    const PaHostApiInfo* api = device != paNoDevice ? Pa_GetHostApiInfo(Pa_GetDeviceInfo(device)->hostApi) : nullptr;
    return api && api->type == type;
  }

  // A JACK server that shut down (or was restarted, at whatever rate) ends
  // the stream without a word: no longer active, yet not stopped.
  bool serverGone() const {
    return onHost(paJACK) && Pa_IsStreamActive(stream_) == 0 && Pa_IsStreamStopped(stream_) == 0;
  }

  // The library printed one failed check again and again since the stream
  // started: its poll fails each time round (a server that went away under
  // ALSA's plug-in), and the stream delivers nothing any more.
  bool failing() const { return soundLibraryStreamFailures() != failuresAtStart_; }

  static void finished(void* user) {
    // The stream ended without stop(): the device went away.
    const Visit visit(user);
    LiveAudioDevice* const self = visit.device();
    if (self && !self->stopping_.load(std::memory_order_acquire)) self->lost_.store(true, std::memory_order_release);
  }

  // Shared with a stop that goes on after the device is gone.
  std::shared_ptr<PortAudioLibrary> library_;
  AudioBackend backend_;
  bool besideServer_;
  double rate_ = 44100.0;  // the session's, which the I/O unit runs at
  std::unique_ptr<DeviceRateBridge> bridge_;  // when the stream runs at another
  PaDeviceIndex inputDevice_ = paNoDevice, outputDevice_ = paNoDevice;
  UInt32 inputChannels_ = 0, outputChannels_ = 2;
  std::vector<AudioSessionPort> capturePorts_;
  PaStream* stream_ = nullptr;
  std::unique_ptr<CallbackLink> link_;  // the stream's, while it has one
  // The stream's connections on a JACK server, while it has one there.
  std::shared_ptr<JackStreamConnections> jackConnections_;
  IOUnit* unit_ = nullptr;
  Float64 sampleTime_ = 0;  // the callback thread's
  std::atomic<bool> lost_{false};
  std::atomic<bool> stopping_{false};
  // The server's cycle frame when the watch last asked; -1 before.
  std::atomic<int64_t> askedAtFrame_{-1};
  uint64_t failuresAtStart_ = 0;
};

// Release and acquire: the other hosts' listing gave up on a server that
// did not answer (ServerDefaultDevice::otherHosts). It counts only while
// that call is still inside the library: once it returned, the next open
// asks every host again.
std::atomic<bool> gOtherHostsHeld{false};

bool otherHostsHeld() {
  if (!gOtherHostsHeld.load(std::memory_order_acquire)) return false;
  if (soundServerHangs()) return true;
  gOtherHostsHeld.store(false, std::memory_order_release);
  return false;
}

// The capture port called `name`; null when none is.
const AudioSessionPort* portNamed(const std::vector<AudioSessionPort>& ports, const std::string& name) {
  const auto found = std::find_if(ports.begin(), ports.end(), [&](const AudioSessionPort& p) { return p.name == name; });
  return found != ports.end() ? &*found : nullptr;
}

// With a PulseAudio server as the default: the server's device, unless the
// capture device asked for is none of its sources but another host's
// (JACK's own ports, ALSA's plug-in for JACK, plain ALSA), which then opens
// through PortAudio. Either way the server's sources are offered first and
// the other hosts' devices after them.
class ServerDefaultDevice final : public AudioDevice {
 public:
  explicit ServerDefaultDevice(AudioBackend backend) : backend_(std::move(backend)) {}

  OSStatus open(bool wantInput, std::string* message) override {
    const std::string name = requestedInputName(backend_);
    const auto sources = wantInput && !name.empty() ? pulseSourcePorts() : std::nullopt;
    if (sources && !portNamed(*sources, name)) {
      // Kept up for the device below, which then finds it so.
      const std::unique_ptr<PortAudioLibrary> library = otherHosts();
      const std::vector<AudioSessionPort> others = library ? portAudioCapturePorts(true) : std::vector<AudioSessionPort>{};
      if (portNamed(others, name)) {
        AudioBackend elsewhere = backend_;
        elsewhere.inputDevice = name;
        device_ = std::make_unique<LiveAudioDevice>(elsewhere, true);
        ports_ = *sources;
        ports_.insert(ports_.end(), others.begin(), others.end());
        listed_ = true;
        return device_->open(wantInput, message);
      }
    }
    device_ = makePulseAudioDevice(backend_);
    const OSStatus status = device_->open(wantInput, message);
    // A server that does not answer holds PortAudio's probe of its plug-in
    // as well: the other hosts are not asked then.
    serverAnswers_ = status != kAudioSessionServerHangsError;
    return status;
  }
  double sampleRate() const override { return device_->sampleRate(); }
  UInt32 inputChannels() const override { return device_->inputChannels(); }
  UInt32 outputChannels() const override { return device_->outputChannels(); }
  OSStatus start(IOUnit& unit, std::string* message) override { return device_->start(unit, message); }
  void stop() override {
    if (device_) device_->stop();
  }
  bool running() const override { return device_ && device_->running(); }
  std::string inputName() const override { return device_->inputName(); }
  // The watch's question goes to the device that plays.
  void askHealth() override {
    if (device_) device_->askHealth();
  }
  DeviceHealth health() const override { return device_ ? device_->health() : DeviceHealth::CannotTell; }
  // Asked for by the session's list alone, so that a start does not probe
  // every host.
  std::vector<AudioSessionPort> capturePorts() const override {
    if (!listed_) {
      ports_ = device_->capturePorts();
      if (serverAnswers_) {
        const std::unique_ptr<PortAudioLibrary> library = otherHosts();
        const std::vector<AudioSessionPort> others = library ? portAudioCapturePorts(true) : std::vector<AudioSessionPort>{};
        ports_.insert(ports_.end(), others.begin(), others.end());
      }
      listed_ = true;
    }
    return ports_;
  }

 private:
  // PortAudio up for the other hosts, or null. A server that holds its
  // start (a frozen JACK server) holds the library while the start is
  // inside it: it is not asked meanwhile, and the PulseAudio server stays
  // the default all the same.
  static std::unique_ptr<PortAudioLibrary> otherHosts() {
    if (otherHostsHeld()) return nullptr;
    waitForLiveStops();
    const bool answered = !soundServerHangs();
    auto library = std::make_unique<PortAudioLibrary>();
    if (answered && soundServerHangs()) gOtherHostsHeld.store(true, std::memory_order_release);
    if (library->status() != paNoError) library.reset();
    return library;
  }

  AudioBackend backend_;
  std::unique_ptr<AudioDevice> device_;
  bool serverAnswers_ = true;
  mutable bool listed_ = false;
  mutable std::vector<AudioSessionPort> ports_;
};

}  // namespace

void letGoAside(std::shared_ptr<void> held) {
  runAside([held = std::move(held)]() mutable { held.reset(); });
}

void waitForLiveStops() {
  StopsUnderWay& stops = stopsUnderWay();
  std::unique_lock lock(stops.mutex);
  stops.ended.wait(lock, [&] { return stops.count == 0; });
}

std::unique_ptr<AudioDevice> makeLiveAudioDevice(const AudioBackend& backend) {
  // PortAudio reaches a PulseAudio server only through ALSA's plug-in, on
  // which a stream that captures and plays dies (PulseAudioDevice.cpp). A
  // server that does not answer leaves a device that says so when opened.
  if (otherHostsHeld() || defaultDeviceIsPulseServer())
    return std::make_unique<ServerDefaultDevice>(backend);
  return std::make_unique<LiveAudioDevice>(backend);
}

}  // namespace plat
