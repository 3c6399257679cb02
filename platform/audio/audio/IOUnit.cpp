/*
 * Connects an app's audio callbacks to the hardware device that drives them. Each device cycle
 * enters deviceCycle, which cuts it into slices of at most maxFrames, announces captured audio
 * through the input callback and then pulls the app's output. Settings live in plain fields, and
 * republish puts a snapshot of them in place for the device thread to load, so control calls do
 * not touch what a cycle is reading. Starting, stopping and moving the input replace the device as
 * a whole. A device may also be started early against a relay unit, which plays silence until the
 * real unit takes it over and then forwards its cycles.
 */
#include "audio/IOUnit.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "audio/AudioBackend.h"
#include "audio/AudioDevice.h"
#include "audio/AudioSession.h"
#include "audio/JackConnections.h"
#include "audio/PcmSamples.h"
#include "audio/RenderEpoch.h"

namespace plat {
namespace {

// The clamp matches the one in makeView: both stop at kMaxPcmChannels, so a device with more
// channels still passes deviceCycle's test that the view and the format have equal counts. Zero
// channels become one.
AudioStreamBasicDescription hardwareFormat(double rate, UInt32 channels) {
  return deviceFloatFormat(rate, std::clamp<UInt32>(channels, 1, kMaxPcmChannels));
}

// A view of `list` starting `offset` frames in (non-interleaved float).
struct ListView {
  // Raw bytes because an AudioBufferList has a variable number of buffers at its end; a view can
  // then sit on the stack of a device cycle without an allocation.
  alignas(AudioBufferList) unsigned char bytes[audioBufferListSize(kMaxPcmChannels)];
  AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(bytes); }
};

// Copies no samples: the view points into the source's buffers, so it is valid only as long as
// they are, and writing to it writes to the source. The offset counts floats: 512 frames in is
// 2048 bytes in. The caller keeps offset plus frames within the source.
void makeView(const AudioBufferList* source, UInt32 offset, UInt32 frames, ListView& view) {
  AudioBufferList* v = view.list();
  v->mNumberBuffers = std::min<UInt32>(source->mNumberBuffers, kMaxPcmChannels);
  for (UInt32 i = 0; i < v->mNumberBuffers; ++i) {
    v->mBuffers[i].mNumberChannels = 1;
    v->mBuffers[i].mData = static_cast<float*>(source->mBuffers[i].mData) + offset;
    v->mBuffers[i].mDataByteSize = frames * sizeof(float);
  }
}

// The unit whose device captures while it runs, for moveRunningInput; the
// mutex keeps it from going while it moves.
std::mutex gCapturingMutex;
// Set by startOutput once a capturing unit's device runs, cleared by stopOutput, which the
// destructor also calls, so the pointer does not outlive its unit.
IOUnit* gCapturing = nullptr;

// Units are numbered from 1, which leaves 0 to mean no unit in gStoppedUnit and to mark relays.
std::atomic<uint64_t> gUnitSerials{0};

// Whether two selections open the same live device.
bool sameLiveDevice(const AudioBackend& a, const AudioBackend& b) {
  // Selections of another kind never match, even when equal, so their devices are always made
  // anew.
  return a.kind == AudioBackend::Kind::Live && b.kind == AudioBackend::Kind::Live &&
         a.inputDevice == b.inputDevice && a.outputDevice == b.outputDevice && a.blockFrames == b.blockFrames;
}

// A device started ahead for the unit `unit` (its serial), with its relay,
// how its start went, and the selection and capture it was made for.
struct AheadDevice {
  // A serial and not a pointer: a new unit at the address of a destroyed one cannot be mistaken
  // for it.
  uint64_t unit = 0;
  bool input = false;
  AudioBackend backend;
  std::unique_ptr<IOUnit> relay;
  std::unique_ptr<AudioDevice> device;
  // A failed open or start is kept here and reported by the unit that takes the device, not by
  // startDeviceAhead.
  OSStatus status = noErr;
  std::string message;
  // Once the unit took it (or it was let go of), the device and relay are
  // no longer here.
  bool taken = false;
};

// The unit whose live device stopped and that has not started since (0:
// none), whether it captures, and the device started ahead for it while the
// preparation's result lives.
std::mutex gAheadMutex;
uint64_t gStoppedUnit = 0;
bool gStoppedUnitCaptures = false;
std::shared_ptr<JackConnections> gStoppedUnitConnections;
std::shared_ptr<AheadDevice> gAhead;

// Stops the device and then lets go of the relay its cycles reached.
void dropAhead(std::unique_ptr<AudioDevice> device, std::unique_ptr<IOUnit> relay) {
  if (device) device->stop();
  device.reset();
  relay.reset();
}

}  // namespace

// Notes which unit stopped, opens and starts a device for it, then offers the device in gAhead if
// that unit is still the stopped one. The caller holds the result for as long as the device should
// wait; letting go of it stops a device that was not taken.
std::shared_ptr<void> startDeviceAhead() {
  auto ahead = std::make_shared<AheadDevice>();
  std::shared_ptr<JackConnections> connections;
  {
    // Held only for the copy. Opening and starting the device run without the lock, so units can
    // start and stop meanwhile, which is why gStoppedUnit is compared again below.
    std::lock_guard lock(gAheadMutex);
    if (gStoppedUnit == 0) return nullptr;
    ahead->unit = gStoppedUnit;
    ahead->input = gStoppedUnitCaptures;
    connections = gStoppedUnitConnections;
  }
  ahead->backend = AudioBackend::selected();
  if (ahead->backend.kind != AudioBackend::Kind::Live) return nullptr;
  ahead->relay = IOUnit::makeRelay(std::move(connections));
  ahead->device = makeAudioDevice(ahead->backend);
  ahead->status = ahead->device->open(ahead->input, &ahead->message);
  if (ahead->status == noErr) ahead->status = ahead->device->start(*ahead->relay, &ahead->message);
  {
    std::lock_guard lock(gAheadMutex);
    // The unit started meanwhile (or went): nobody takes the device.
    if (gStoppedUnit == ahead->unit) {
      gAhead = ahead;
    } else {
      ahead->taken = true;
    }
  }
  if (ahead->taken) {
    dropAhead(std::move(ahead->device), std::move(ahead->relay));
    return nullptr;
  }
  // The deleter frees nothing itself: its captured pointer keeps the AheadDevice alive. Whoever
  // sets taken under the lock, startOutput or this deleter, owns the device and relay, so they are
  // stopped once.
  return std::shared_ptr<void>(ahead.get(), [ahead](void*) {
    std::unique_ptr<AudioDevice> device;
    std::unique_ptr<IOUnit> relay;
    {
      std::lock_guard lock(gAheadMutex);
      // A later call may have put its own device in gAhead; that one stays.
      if (gAhead == ahead) gAhead.reset();
      if (!ahead->taken) {
        ahead->taken = true;
        device = std::move(ahead->device);
        relay = std::move(ahead->relay);
      }
    }
    // Outside the lock, so that gAheadMutex is not held while a device stops.
    dropAhead(std::move(device), std::move(relay));
  });
}

// What one cycle needs, copied from the unit's fields by makeRenderState, along with working
// buffers sized for maxFrames.
struct IOUnit::State : AudioUnit::RenderState {
  bool inputEnabled = false;
  bool outputEnabled = true;
  AURenderCallback inputCallback = nullptr;
  void* inputRefCon = nullptr;
  PcmBuffer clientOutput;
  std::vector<float> scratch;
};

IOUnit::IOUnit(const AudioComponentDescription& description)
    : AudioUnit(description, 2, 2),
      serial_(gUnitSerials.fetch_add(1, std::memory_order_relaxed) + 1),
      jackConnections_(std::make_shared<JackConnections>()) {
  const AudioSession& session = AudioSession::shared();
  setHardware(session.currentSampleRate(), std::max<UInt32>(1, session.inputChannels()),
              std::max<UInt32>(1, session.outputChannels()));
  // The client sides start at the hardware's rate, since checkFormat and adoptDeviceFormat both
  // refuse a difference. This has to follow setHardware, which sets the rate copied here.
  inputFormats_[0].mSampleRate = outputFormats_[0].mSampleRate;
  outputFormats_[1].mSampleRate = outputFormats_[0].mSampleRate;
}

IOUnit::IOUnit(RelayTag, std::shared_ptr<JackConnections> connections)
    : AudioUnit(AudioComponentDescription{}, 2, 2), relay_(true), serial_(0), jackConnections_(std::move(connections)) {}

std::unique_ptr<IOUnit> IOUnit::makeRelay(std::shared_ptr<JackConnections> connections) {
  return std::unique_ptr<IOUnit>(new IOUnit(RelayTag{}, std::move(connections)));
}

IOUnit::~IOUnit() {
  // Has to come before the check below: stopping a unit that has a device records it in
  // gStoppedUnit, and that record must not outlive the unit.
  stopOutput();
  std::lock_guard lock(gAheadMutex);
  if (gStoppedUnit == serial_) {
    gStoppedUnit = 0;
    gStoppedUnitConnections.reset();
  }
}

OSStatus moveRunningInput(const AudioSessionPort& port) {
  std::lock_guard lock(gCapturingMutex);
  return gCapturing ? gCapturing->moveInput(port.name) : noErr;
}

// Element 1 carries capture and element 0 playback. The device determines the input side of
// element 1 and the output side of element 0; the app sets the two opposite sides.
void IOUnit::setHardware(double rate, UInt32 inputChannels, UInt32 outputChannels) {
  inputFormats_[1] = hardwareFormat(rate, inputChannels);
  outputFormats_[0] = hardwareFormat(rate, outputChannels);
}

OSStatus IOUnit::checkFormat(Scope scope, UInt32 element, const AudioStreamBasicDescription& format) const {
  if ((scope == Scope::Input && element == 1) || (scope == Scope::Output && element == 0))
    return kAudioUnitErr_PropertyNotWritable;
  if (!pcmFormatSupported(format)) return kAudioUnitErr_FormatNotSupported;
  // renderOutput converts sample layout and channel count but not rate, so a client format must
  // run at the hardware's rate.
  if (format.mSampleRate != outputFormats_[0].mSampleRate) return kAudioUnitErr_FormatNotSupported;
  return noErr;
}

OSStatus IOUnit::setEnableIO(Scope scope, UInt32 element, bool enable) {
  if (isOutputRunning()) return kAudioUnitErr_Initialized;
  if (scope == Scope::Input && element == 1) inputEnabled_ = enable;
  else if (scope == Scope::Output && element == 0) outputEnabled_ = enable;
  else if (scope == Scope::Input || scope == Scope::Output) return kAudioUnitErr_InvalidElement;
  else return kAudioUnitErr_InvalidScope;
  return republish();
}

OSStatus IOUnit::getEnableIO(Scope scope, UInt32 element, bool* outEnabled) const {
  if (!outEnabled) return kAudio_ParamError;
  if (scope == Scope::Input && element == 1) *outEnabled = inputEnabled_;
  else if (scope == Scope::Output && element == 0) *outEnabled = outputEnabled_;
  else return kAudioUnitErr_InvalidElement;
  return noErr;
}

OSStatus IOUnit::getInterAppConnected(bool* outConnected) const {
  if (!outConnected) return kAudio_ParamError;
  *outConnected = interAppConnected_;
  return noErr;
}

OSStatus IOUnit::addInterAppConnectedListener(PropertyListener listener, void* userData) {
  if (!listener) return kAudio_ParamError;
  interAppListeners_.push_back({listener, userData});
  return noErr;
}

OSStatus IOUnit::removeInterAppConnectedListener(PropertyListener listener, void* userData) {
  // Both the callback and its user data must match. A pair added several times is called that many
  // times, and one removal takes out all its entries.
  std::erase_if(interAppListeners_, [&](const Listener& l) { return l.callback == listener && l.userData == userData; });
  return noErr;
}

void IOUnit::setInterAppConnected(bool connected) {
  if (interAppConnected_ == connected) return;
  // Set before the listeners are called, so one that asks for the state gets the new value.
  interAppConnected_ = connected;
  // A copy: a listener may remove itself.
  const std::vector<Listener> listeners = interAppListeners_;
  for (const Listener& l : listeners) l.callback(l.userData, *this);
}

OSStatus IOUnit::willInitialize() {
  const AudioBackend backend = AudioBackend::selected();
  if (backend.kind == AudioBackend::Kind::Manual && backend.manual) return backend.manual->takeInitializeFailure();
  return noErr;
}

OSStatus IOUnit::setInputCallback(AURenderCallback callback, void* refCon) {
  inputCallback_ = callback;
  inputRefCon_ = refCon;
  return republish();
}

OSStatus IOUnit::getInputCallback(AURenderCallback* outCallback, void** outRefCon) const {
  if (!outCallback || !outRefCon) return kAudio_ParamError;
  *outCallback = inputCallback_;
  *outRefCon = inputRefCon_;
  return noErr;
}

std::unique_ptr<AudioUnit::RenderState> IOUnit::makeRenderState(OSStatus*) const {
  auto state = std::make_unique<State>();
  fillRenderState(*state);
  state->inputEnabled = inputEnabled_;
  state->outputEnabled = outputEnabled_;
  state->inputCallback = inputCallback_;
  state->inputRefCon = inputRefCon_;
  state->clientOutput = PcmBuffer(inputFormats_[0], state->maxFrames);
  state->scratch.assign(state->maxFrames, 0.0f);
  return state;
}

OSStatus IOUnit::renderOutput(const RenderState& base, AudioUnitRenderActionFlags* ioActionFlags,
                              const AudioTimeStamp* timeStamp, UInt32 outputElement, UInt32 frames,
                              AudioBufferList* data) {
  // The cast is for the working buffers, which a render writes to; the settings in the state are
  // only read.
  auto& state = const_cast<State&>(static_cast<const State&>(base));
  float* scratch = state.scratch.data();
  if (outputElement == 1) {
    // Captured audio, only within the input callback of a device cycle.
    const AudioStreamBasicDescription& client = state.outputFormats[1];
    // deviceCycle sets capture_ only around the input callback, so a call at another time gets
    // silence and an error.
    if (!state.inputEnabled || !capture_) {
      pcmZero(data);
      return kAUGraphErr_CannotDoInCurrentContext;
    }
    const UInt32 hwChannels = capture_->mNumberBuffers;
    for (UInt32 c = 0; c < client.mChannelsPerFrame; ++c) {
      // What was captured from the offset on; a callback may ask for more.
      UInt32 captured = 0;
      const float* src = nullptr;
      if (hwChannels > 0) {
        // Client channels beyond the hardware's repeat its last one: with a mono microphone and a
        // stereo client, both channels read buffer 0.
        const AudioBuffer& buffer = capture_->mBuffers[std::min(c, hwChannels - 1)];
        const UInt32 total = buffer.mDataByteSize / sizeof(float);
        src = static_cast<const float*>(buffer.mData);
        // With 1024 frames captured, an offset of 512 and 600 asked for, 512 are copied and the
        // other 88 become silence. The comparison comes first because the unsigned subtraction
        // would wrap for an offset past the end.
        captured = std::min(frames, total > captureOffset_ ? total - captureOffset_ : 0);
      }
      if (captured > 0) std::memcpy(scratch, src + captureOffset_, captured * sizeof(float));
      std::fill(scratch + captured, scratch + frames, 0.0f);
      pcmWriteChannel(client, data, c, frames, scratch);
    }
    return noErr;
  }

  // Element 0: pull the app's audio and hand it to the hardware format.
  PcmBuffer& buffer = state.clientOutput;
  buffer.prepare(frames);
  AudioUnitRenderActionFlags flags = 0;
  const OSStatus status = pullInput(state, 0, &flags, timeStamp, frames, buffer.list());
  if (status != noErr || (flags & kAudioUnitRenderAction_OutputIsSilence)) {
    pcmZero(data);
    if (flags & kAudioUnitRenderAction_OutputIsSilence) *ioActionFlags |= kAudioUnitRenderAction_OutputIsSilence;
    return status;
  }
  const AudioStreamBasicDescription& client = state.inputFormats[0];
  const AudioStreamBasicDescription& hardware = state.outputFormats[0];
  // The pull was handed this list, so its buffers are checked against the client format before
  // samples are read from them.
  if (!pcmListFits(client, buffer.list(), frames)) {
    pcmZero(data);
    return kAudio_ParamError;
  }
  for (UInt32 c = 0; c < hardware.mChannelsPerFrame; ++c) {
    // A mono app is heard on every hardware channel. App channels beyond the hardware's are
    // dropped, not mixed in.
    pcmReadChannel(client, buffer.list(), std::min(c, client.mChannelsPerFrame - 1), frames, scratch);
    pcmWriteChannel(hardware, data, c, frames, scratch);
  }
  return noErr;
}

OSStatus IOUnit::deviceCycle(const AudioBufferList* input, AudioBufferList* output, UInt32 frames,
                             const AudioTimeStamp& timeStamp) {
  // Acquire: pairs with the release in takeDevice, after which the unit's
  // render state is published.
  if (relay_) {
    // Forwarding comes before the counting below, so a cycle through a relay is counted once, by
    // the real unit, and a cycle nobody has taken is not counted.
    if (IOUnit* unit = relayTo_.load(std::memory_order_acquire)) return unit->deviceCycle(input, output, frames, timeStamp);
    if (output) pcmZero(output);
    return noErr;
  }
  // Held back, the capture is neither heard nor counted: the count is what
  // the input's receivers were given.
  if (input && deviceInputHeld()) input = nullptr;
  if (frames > 0) countDeliveredCycle();
  if (frames > 0 && input) countCapturedFrames(frames);
  // Opened before the state is loaded and kept until the return, so it spans every use of the
  // pointer. Keep this order.
  RenderEpochScope scope(epoch());
  const auto* state = static_cast<const State*>(loadRenderState());
  if (!state) {
    if (output) pcmZero(output);
    return kAudioUnitErr_Uninitialized;
  }
  OSStatus result = noErr;
  AudioTimeStamp ts = timeStamp;
  // Host time runs in nanoseconds: at 48000 Hz a frame lasts about 20833.33 ticks.
  const double ticksPerFrame = 1e9 / state->outputFormats[0].mSampleRate;
  if (frames == 0 && state->inputEnabled && input && state->inputCallback) {
    // A cycle that captured nothing is still announced; its answer is the
    // cycle's result.
    capture_ = input;
    captureOffset_ = 0;
    AudioUnitRenderActionFlags flags = 0;
    result = state->inputCallback(state->inputRefCon, &flags, &ts, 1, 0, nullptr);
    capture_ = nullptr;
    return result;
  }
  // With maxFrames 512, a cycle of 1000 frames runs as slices of 512 and 488. In each slice the
  // input callback comes before the output, so the app can play what it has just captured.
  for (UInt32 done = 0; done < frames;) {
    const UInt32 n = std::min(frames - done, state->maxFrames);
    if (state->inputEnabled && input && state->inputCallback) {
      capture_ = input;
      captureOffset_ = done;
      AudioUnitRenderActionFlags flags = 0;
      // The status is dropped here: a failing input callback does not keep the slice's output from
      // being rendered.
      state->inputCallback(state->inputRefCon, &flags, &ts, 1, n, nullptr);
      // Cleared before the output is rendered, so captured audio cannot be fetched from the
      // output's callback.
      capture_ = nullptr;
    }
    if (output) {
      ListView view;
      makeView(output, done, n, view);
      // A device list whose channel count differs from the published format gets silence instead
      // of a render.
      if (state->outputEnabled && view.list()->mNumberBuffers == state->outputFormats[0].mChannelsPerFrame) {
        AudioUnitRenderActionFlags flags = 0;
        const OSStatus status = render(&flags, &ts, 0, n, view.list());
        // The first failure becomes the cycle's result, and the remaining slices are still
        // rendered.
        if (status != noErr && result == noErr) result = status;
      } else {
        pcmZero(view.list());
      }
    }
    done += n;
    ts.mSampleTime += n;
    // Drops the fraction: 512 frames at 44100 Hz add 11609977 ticks, not 11609977.32. The error
    // stays within the cycle, as the next one brings its own time stamp.
    ts.mHostTime += uint64_t(n * ticksPerFrame);
  }
  return result;
}

OSStatus IOUnit::startOutput() {
  if (device_ && device_->running()) return noErr;
  // There may still be a device here that stopped running on its own; it is cleared away before
  // another is opened.
  dropDevice();
  lastError_.clear();
  // A device started ahead for this unit (a window shown again) is taken
  // as it is, if it is still the selected one.
  std::shared_ptr<AheadDevice> ahead;
  {
    // Clearing gStoppedUnit and looking at gAhead under one lock settles the race with
    // startDeviceAhead: either its device is already offered and taken here, or it finds the unit
    // gone and drops the device itself.
    std::lock_guard lock(gAheadMutex);
    if (gStoppedUnit == serial_) {
      gStoppedUnit = 0;
      gStoppedUnitConnections.reset();
    }
    if (gAhead && gAhead->unit == serial_ && !gAhead->taken) {
      ahead = gAhead;
      ahead->taken = true;
    }
  }
  const AudioBackend backend = AudioBackend::selected();
  OSStatus status;
  if (ahead && ahead->input == inputEnabled_ && sameLiveDevice(ahead->backend, backend)) {
    status = takeDevice(std::move(ahead->device), std::move(ahead->relay), ahead->status, ahead->message);
  } else {
    // Its capture setting or selection no longer fits. It is stopped first, so that it does not
    // hold the hardware while the new device opens.
    if (ahead) dropAhead(std::move(ahead->device), std::move(ahead->relay));
    status = startDevice(backend, nullptr);
  }
  if (status == noErr && inputEnabled_) {
    std::lock_guard lock(gCapturingMutex);
    gCapturing = this;
  }
  return status;
}

OSStatus IOUnit::moveInput(const std::string& name) {
  AudioBackend backend = AudioBackend::selected();
  if (!inputEnabled_ || !device_ || !device_->running() || backend.kind != AudioBackend::Kind::Live) return noErr;
  const std::string heard = device_->inputName();
  if (heard == name) return noErr;
  // Not stopOutput and startOutput: moveRunningInput already holds gCapturingMutex, which both of
  // them lock, and the unit should stay registered as the capturing one.
  dropDevice();
  backend.inputDevice = name;
  const OSStatus status = startDevice(backend, &name);
  if (status == noErr) return noErr;
  const std::string why = lastError_;
  backend.inputDevice = heard;
  // Goes back to the input heard before. An empty name cannot be insisted on, so then whatever
  // input opens is accepted.
  startDevice(backend, heard.empty() ? nullptr : &heard);
  // A failed return to the old input would have replaced the message; the caller is told why the
  // move failed.
  lastError_ = why;
  return status;
}

OSStatus IOUnit::adoptDeviceFormat(const AudioDevice& device, std::string* message) {
  const double rate = device.sampleRate();
  // The capture side's rate matters only when input is enabled; the playback side's is compared
  // even for a unit with its output disabled.
  if (rate != inputFormats_[0].mSampleRate || (inputEnabled_ && rate != outputFormats_[1].mSampleRate)) {
    *message = "The audio device runs at " + std::to_string(rate) +
               " Hz but the I/O unit's client formats ask for another rate.";
    return kAudioUnitErr_FormatNotSupported;
  }
  setHardware(device.sampleRate(), std::max<UInt32>(1, device.inputChannels()),
              std::max<UInt32>(1, device.outputChannels()));
  return republish();
}

OSStatus IOUnit::startDevice(const AudioBackend& backend, const std::string* input) {
  std::unique_ptr<AudioDevice> device = makeAudioDevice(backend);
  std::string message;
  OSStatus status = device->open(inputEnabled_, &message);
  // A device may open with another input than the one named; when the caller insists on a name,
  // that counts as a failure.
  if (status == noErr && input && device->inputName() != *input) {
    message = "\"" + *input + "\" cannot be opened for capture.";
    status = kAudioSessionNoHardwareError;
  }
  // Before the start, so that the device's first cycle already finds a state with its formats.
  if (status == noErr) status = adoptDeviceFormat(*device, &message);
  if (status == noErr) status = device->start(*this, &message);
  if (status != noErr) {
    lastError_ = message;
    reportAudioDeviceError(message);
    return status;
  }
  device_ = std::move(device);
  watchAudioDevice(device_.get());
  return noErr;
}

// The device is already running and its cycles end in the relay as silence. It changes hands
// without being stopped, unless its early start failed or its rate does not fit the client
// formats.
OSStatus IOUnit::takeDevice(std::unique_ptr<AudioDevice> device, std::unique_ptr<IOUnit> relay, OSStatus status,
                            std::string message) {
  if (status == noErr) status = adoptDeviceFormat(*device, &message);
  if (status != noErr) {
    dropAhead(std::move(device), std::move(relay));
    lastError_ = message;
    reportAudioDeviceError(message);
    return status;
  }
  // Release: the cycles the relay hands over from now on see the state
  // published above.
  relay->relayTo_.store(this, std::memory_order_release);
  device_ = std::move(device);
  // The device keeps calling the relay it was started with, so the relay has to live as long as
  // the device does.
  deviceRelay_ = std::move(relay);
  watchAudioDevice(device_.get());
  return noErr;
}

void IOUnit::dropDevice() {
  // The order matters: the device is no longer watched before it goes, and the relay goes last
  // because cycles may pass through it until the device has stopped.
  unwatchAudioDevice(device_.get());
  if (device_) device_->stop();
  device_.reset();
  deviceRelay_.reset();
}

OSStatus IOUnit::stopOutput() {
  {
    // Waits for a moveRunningInput under way, so the unit is not stopped in the middle of a move.
    std::lock_guard lock(gCapturingMutex);
    if (gCapturing == this) gCapturing = nullptr;
  }
  // A live device's unit may get its next device started ahead.
  if (device_ && !relay_) {
    std::lock_guard lock(gAheadMutex);
    // Recorded while device_ is still set, as dropDevice leaves nothing to show that there was
    // one. Devices of every kind are recorded; startDeviceAhead goes on only for a live selection.
    gStoppedUnit = serial_;
    gStoppedUnitCaptures = inputEnabled_;
    gStoppedUnitConnections = jackConnections_;
  }
  dropDevice();
  return noErr;
}

bool IOUnit::isOutputRunning() const { return device_ && device_->running(); }

}  // namespace plat
