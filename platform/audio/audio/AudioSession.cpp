/*
 * Holds the process-wide audio session: category, preferences, route, facts reported by the
 * device, and listeners, all kept behind one mutex apart from the record permission. Many setters
 * only store a value that other code reads later; choosing an input is different, as it moves a
 * running device and then announces the new route through changeRoute(). What the device reports
 * through setDeviceFacts() takes precedence over the preferences when the buffer size and sample
 * rate are asked for. Listeners are copied under the lock and called after it is released, so they
 * may call back into the session.
 */
#include "audio/AudioSession.h"

#include "audio/AudioBackend.h"
#include "audio/AudioDevice.h"
#include "audio/MixerVolume.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace plat {

namespace {

// Everything the session holds, as a new process has it; reset() goes back
// to these values.
struct SessionValues {
  bool initialized = false;
  bool active = false;
  AudioSessionInterruptionListener interruptionListener = nullptr;
  void* interruptionUserData = nullptr;
  UInt32 category = kAudioSessionCategory_SoloAmbientSound;
  bool mixWithOthers = false;
  bool defaultToSpeaker = false;
  bool bluetoothInput = false;
  float preferredBufferDuration = 0;
  // Zero means no preference; readers then use the device's rate, or 44.1 kHz when that is zero as
  // well.
  double preferredSampleRate = 0;
  double deviceSampleRate = 0;
  double inputLatency = 0;
  double outputLatency = 0;
  // Zero until a device reports its block; bufferFrames() then works from the preferred duration.
  UInt32 deviceBlockFrames = 0;
  AudioSessionRoute route = AudioSession::defaultRoute();
  std::vector<AudioSessionPort> availableInputs = AudioSession::defaultRoute().inputs;
  std::optional<AudioSessionPort> preferredInput;
  // When set, this is answered in place of the mixer's volume.
  std::optional<float> outputVolume;
  std::vector<AudioSessionDataSource> outputDataSources;
  std::optional<AudioSessionDataSource> outputDataSource;
  AudioSessionPortOverride portOverride = AudioSessionPortOverride::None;
  struct Listener {
    AudioSessionProperty property;
    AudioSessionPropertyListener callback;
    void* userData;
  };
  std::vector<Listener> listeners;
  // Failures asked for by tests: how many calls are left to fail, and how.
  struct Failure {
    unsigned count = 0;
    OSStatus status = noErr;
  };
  Failure initializeFailure;
  mutable Failure inputChannelCountFailure;
};

// noErr, or the status of a failure asked for (and one fewer left).
OSStatus takeSessionFailure(SessionValues::Failure& failure) {
  // Each call uses up one failure: after failNext(Operation::Initialize, 2, status) two attempts
  // answer that status and the third runs normally. The caller must hold the session's mutex, as
  // the count is shared.
  if (failure.count == 0) return noErr;
  --failure.count;
  return failure.status;
}

// A first port with zero channels counts as no input, just like an empty list; later ports are not
// looked at.
bool hasInput(const AudioSessionRoute& route) { return !route.inputs.empty() && route.inputs[0].channels > 0; }

}  // namespace

// The mutex sits outside SessionValues so that reset() can assign all the values while holding it;
// a std::mutex cannot be assigned.
struct AudioSession::State : SessionValues {
  mutable std::mutex mutex;
};

AudioSession& AudioSession::shared() {
  static AudioSession session;
  return session;
}

AudioSession::AudioSession() : state_(new State) {}

AudioSessionRoute AudioSession::defaultRoute() {
  return {"SpeakerAndMicrophone", {{"MicrophoneBuiltIn", "Microphone", 1}}, {{"Speaker", "Speaker", 2}}};
}

namespace {
// Kept apart from State, so asking for permission takes no lock. No other data is published
// through this flag, so relaxed ordering is enough.
std::atomic<bool> gRecordPermission{true};
}

void AudioSession::requestRecordPermission(const std::function<void(bool granted)>& answer) {
  // The answer comes on the calling thread, before this method returns; an empty function is
  // ignored.
  if (answer) answer(gRecordPermission.load(std::memory_order_relaxed));
}

void AudioSession::setRecordPermissionForTesting(bool granted) {
  gRecordPermission.store(granted, std::memory_order_relaxed);
}

void AudioSession::reset() {
  gRecordPermission.store(true, std::memory_order_relaxed);
  std::lock_guard lock(state_->mutex);
  // The cast limits the assignment to the values and leaves the locked mutex alone. Property and
  // interruption listeners are dropped without being told.
  static_cast<SessionValues&>(*state_) = SessionValues{};
}

void AudioSession::failNext(Operation operation, unsigned count, OSStatus status) {
  std::lock_guard lock(state_->mutex);
  SessionValues::Failure& failure =
      operation == Operation::Initialize ? state_->initializeFailure : state_->inputChannelCountFailure;
  // Replaces whatever was left of an earlier request for the same operation; a count of 0 cancels
  // it.
  failure = {count, status};
}

OSStatus AudioSession::initialize(AudioSessionInterruptionListener listener, void* userData) {
  std::lock_guard lock(state_->mutex);
  // Comes before the failure check, so a repeated initialize() does not use up a failure that was
  // asked for.
  if (state_->initialized) return kAudioSessionAlreadyInitialized;
  if (const OSStatus failure = takeSessionFailure(state_->initializeFailure); failure != noErr) return failure;
  state_->initialized = true;
  state_->interruptionListener = listener;
  state_->interruptionUserData = userData;
  return noErr;
}

bool AudioSession::isInitialized() const {
  std::lock_guard lock(state_->mutex);
  return state_->initialized;
}

OSStatus AudioSession::setActive(bool active) {
  std::lock_guard lock(state_->mutex);
  if (!state_->initialized) return kAudioSessionNotInitialized;
  state_->active = active;
  return noErr;
}

bool AudioSession::isActive() const {
  std::lock_guard lock(state_->mutex);
  return state_->active;
}

OSStatus AudioSession::setCategory(UInt32 category) {
  // Checked before the lock is taken; an unknown category is refused and the current one stays.
  switch (category) {
    case kAudioSessionCategory_AmbientSound:
    case kAudioSessionCategory_SoloAmbientSound:
    case kAudioSessionCategory_MediaPlayback:
    case kAudioSessionCategory_RecordAudio:
    case kAudioSessionCategory_PlayAndRecord:
    case kAudioSessionCategory_LiveAudio:
      break;
    default:
      return kAudio_ParamError;
  }
  std::lock_guard lock(state_->mutex);
  state_->category = category;
  return noErr;
}

UInt32 AudioSession::category() const {
  std::lock_guard lock(state_->mutex);
  return state_->category;
}

OSStatus AudioSession::setMixWithOthers(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->mixWithOthers = on;
  return noErr;
}
bool AudioSession::mixWithOthers() const {
  std::lock_guard lock(state_->mutex);
  return state_->mixWithOthers;
}
OSStatus AudioSession::setDefaultToSpeaker(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->defaultToSpeaker = on;
  return noErr;
}
bool AudioSession::defaultToSpeaker() const {
  std::lock_guard lock(state_->mutex);
  return state_->defaultToSpeaker;
}
OSStatus AudioSession::setBluetoothInput(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->bluetoothInput = on;
  return noErr;
}
bool AudioSession::bluetoothInput() const {
  std::lock_guard lock(state_->mutex);
  return state_->bluetoothInput;
}

OSStatus AudioSession::setPreferredBufferDuration(float seconds) {
  // Written as a negation so that NaN, for which the comparison is false, is refused along with
  // negative values.
  if (!(seconds >= 0)) return kAudio_ParamError;
  std::lock_guard lock(state_->mutex);
  state_->preferredBufferDuration = seconds;
  return noErr;
}

float AudioSession::preferredBufferDuration() const {
  std::lock_guard lock(state_->mutex);
  return state_->preferredBufferDuration;
}

// Frames per device cycle. A block size reported by the device wins; otherwise the preferred
// duration is rounded up to a power of two from 512 to 4096, using the best known sample rate.
UInt32 AudioSession::bufferFrames() const {
  std::lock_guard lock(state_->mutex);
  if (state_->deviceBlockFrames) return state_->deviceBlockFrames;
  const double duration = state_->preferredBufferDuration;
  // Covers the unset preference of 0 too; durations of 20 ms or less all get the smallest block.
  if (duration <= 0.02) return 512;
  const double rate = state_->deviceSampleRate > 0 ? state_->deviceSampleRate
                      : state_->preferredSampleRate > 0 ? state_->preferredSampleRate
                                                        : 44100.0;
  // At 44100 Hz, 0.04 s asks for 1764 frames and the loop goes 512, 1024, 2048. For 0.1 s it asks
  // for 4410 and stops at the 4096 limit, so the block can be shorter than what was preferred.
  const auto wanted = UInt32(std::lround(duration * rate));
  UInt32 frames = 512;
  while (frames < wanted && frames < 4096) frames *= 2;
  return frames;
}

// Both calls lock for themselves, so this must not hold the non-recursive mutex. With 512 frames
// at 44100 Hz the answer is about 0.0116 s.
float AudioSession::currentBufferDuration() const { return float(bufferFrames() / currentSampleRate()); }

OSStatus AudioSession::setPreferredSampleRate(double rate) {
  // Refuses NaN and negative rates as well as those above 384000; 0 is accepted and clears the
  // preference.
  if (!(rate >= 0) || rate > 384000) return kAudio_ParamError;
  std::lock_guard lock(state_->mutex);
  state_->preferredSampleRate = rate;
  return noErr;
}

double AudioSession::preferredSampleRate() const {
  std::lock_guard lock(state_->mutex);
  return state_->preferredSampleRate;
}

double AudioSession::currentSampleRate() const {
  std::lock_guard lock(state_->mutex);
  if (state_->deviceSampleRate > 0) return state_->deviceSampleRate;
  return state_->preferredSampleRate > 0 ? state_->preferredSampleRate : 44100.0;
}

AudioSessionRoute AudioSession::currentRoute() const {
  std::lock_guard lock(state_->mutex);
  return state_->route;
}

std::vector<AudioSessionPort> AudioSession::availableInputs() const {
  std::lock_guard lock(state_->mutex);
  return state_->availableInputs;
}

// Makes an offered input the preferred one and moves a running device to it. The work is split
// into short locked blocks, because changeRoute() takes the same mutex itself and would deadlock
// if it were still held here.
OSStatus AudioSession::setPreferredInput(const AudioSessionPort& port) {
  AudioSessionPort chosen;
  {
    std::lock_guard lock(state_->mutex);
    const auto& offered = state_->availableInputs;
    const auto found =
        std::find_if(offered.begin(), offered.end(), [&](const AudioSessionPort& p) { return p.name == port.name; });
    if (found == offered.end()) return kAudio_ParamError;
    // The offered entry is used rather than the caller's port, which only has to match by name;
    // its other fields are ignored.
    chosen = *found;
    // Already the routed input: only the preference is recorded, with no device move and no route
    // change sent to listeners.
    if (!state_->route.inputs.empty() && state_->route.inputs[0] == chosen) {
      state_->preferredInput = chosen;
      return noErr;
    }
  }
  // A running device moves to it before the route says so; one that cannot
  // leaves the device heard, the route and the preference as they were.
  if (const OSStatus moved = moveRunningInput(chosen); moved != noErr) return moved;
  AudioSessionRoute route;
  {
    std::lock_guard lock(state_->mutex);
    state_->preferredInput = chosen;
    // Read again after the move, since the lock was released meanwhile. Only the first input is
    // replaced below; the outputs and the route's name carry over.
    route = state_->route;
  }
  if (route.inputs.empty()) route.inputs.push_back(chosen);
  else route.inputs[0] = chosen;
  changeRoute(route, kAudioSessionRouteChangeReason_Override);
  return noErr;
}

std::optional<AudioSessionPort> AudioSession::preferredInput() const {
  std::lock_guard lock(state_->mutex);
  return state_->preferredInput;
}

// Only the offered list changes: the route and the preferred input stay as they are, and no
// listener is called.
void AudioSession::setAvailableInputs(std::vector<AudioSessionPort> inputs) {
  std::lock_guard lock(state_->mutex);
  state_->availableInputs = std::move(inputs);
}

// Looks up the first routed input's selected source by name. Answers nothing when there is no
// input, no selection, or the selected name is not among that port's sources.
std::optional<AudioSessionDataSource> AudioSession::inputDataSource() const {
  std::lock_guard lock(state_->mutex);
  if (state_->route.inputs.empty()) return std::nullopt;
  const AudioSessionPort& port = state_->route.inputs[0];
  for (const AudioSessionDataSource& source : port.dataSources)
    if (!port.selectedDataSource.empty() && source.name == port.selectedDataSource) return source;
  return std::nullopt;
}

OSStatus AudioSession::setPreferredDataSource(const AudioSessionPort& port, const AudioSessionDataSource& source) {
  std::lock_guard lock(state_->mutex);
  auto& offered = state_->availableInputs;
  const auto found =
      std::find_if(offered.begin(), offered.end(), [&](const AudioSessionPort& p) { return p.name == port.name; });
  if (found == offered.end()) return kAudio_ParamError;
  if (std::find(found->dataSources.begin(), found->dataSources.end(), source) == found->dataSources.end()) {
    return kAudio_ParamError;
  }
  found->selectedDataSource = source.name;
  // The route holds its own copies of the ports, and inputDataSource() reads those, so the
  // selection has to be written there as well as in the offered list.
  for (AudioSessionPort& input : state_->route.inputs)
    if (input.name == port.name) input.selectedDataSource = source.name;
  return noErr;
}

std::vector<AudioSessionDataSource> AudioSession::outputDataSources() const {
  std::lock_guard lock(state_->mutex);
  return state_->outputDataSources;
}

void AudioSession::setOutputDataSources(std::vector<AudioSessionDataSource> sources) {
  std::lock_guard lock(state_->mutex);
  state_->outputDataSources = std::move(sources);
  const auto& offered = state_->outputDataSources;
  // A selection that is no longer offered is dropped, which keeps outputDataSource() to an entry
  // of the current list.
  if (state_->outputDataSource &&
      std::find(offered.begin(), offered.end(), *state_->outputDataSource) == offered.end()) {
    state_->outputDataSource.reset();
  }
}

std::optional<AudioSessionDataSource> AudioSession::outputDataSource() const {
  std::lock_guard lock(state_->mutex);
  return state_->outputDataSource;
}

OSStatus AudioSession::setOutputDataSource(const AudioSessionDataSource& source) {
  std::lock_guard lock(state_->mutex);
  const auto& offered = state_->outputDataSources;
  if (std::find(offered.begin(), offered.end(), source) == offered.end()) return kAudio_ParamError;
  state_->outputDataSource = source;
  return noErr;
}

OSStatus AudioSession::overrideOutputAudioPort(AudioSessionPortOverride portOverride) {
  std::lock_guard lock(state_->mutex);
  state_->portOverride = portOverride;
  return noErr;
}

AudioSessionPortOverride AudioSession::outputPortOverride() const {
  std::lock_guard lock(state_->mutex);
  return state_->portOverride;
}

std::string AudioSession::audioRoute() const {
  std::lock_guard lock(state_->mutex);
  return state_->route.name;
}

bool AudioSession::inputAvailable() const {
  std::lock_guard lock(state_->mutex);
  return hasInput(state_->route);
}

UInt32 AudioSession::inputChannels() const {
  std::lock_guard lock(state_->mutex);
  return state_->route.inputs.empty() ? 0 : state_->route.inputs[0].channels;
}

OSStatus AudioSession::getInputNumberChannels(UInt32* outChannels) const {
  if (!outChannels) return kAudio_ParamError;
  std::lock_guard lock(state_->mutex);
  // A failure asked for takes precedence over the category and hardware checks below, but a null
  // pointer is refused earlier and uses none up.
  if (const OSStatus failure = takeSessionFailure(state_->inputChannelCountFailure); failure != noErr) return failure;
  const UInt32 c = state_->category;
  // Only the recording categories may ask. After reset() the category is SoloAmbientSound, so this
  // refuses although the default route has a one-channel microphone; inputChannels() answers 1 in
  // the same state.
  if (c != kAudioSessionCategory_PlayAndRecord && c != kAudioSessionCategory_RecordAudio &&
      c != kAudioSessionCategory_LiveAudio) {
    return kAudioSessionIncompatibleCategory;
  }
  if (!hasInput(state_->route)) return kAudioSessionNoHardwareError;
  *outChannels = state_->route.inputs[0].channels;
  return noErr;
}

UInt32 AudioSession::outputChannels() const {
  std::lock_guard lock(state_->mutex);
  return state_->route.outputs.empty() ? 0 : state_->route.outputs[0].channels;
}

double AudioSession::inputLatency() const {
  std::lock_guard lock(state_->mutex);
  return state_->inputLatency;
}

double AudioSession::outputLatency() const {
  std::lock_guard lock(state_->mutex);
  return state_->outputLatency;
}

// A volume set through setOutputVolume() comes first. Without one, a back end that is not live
// answers full volume, and a live one answers the mixer's master volume, or 1.0 if that cannot be
// had. The lock is released before the mixer is asked, so other session calls need not wait for
// it.
float AudioSession::outputVolume() const {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->outputVolume) return *state_->outputVolume;
  }
  if (AudioBackend::selected().kind != AudioBackend::Kind::Live) return 1.0f;
  return mixerMasterVolume().value_or(1.0f);
}

void AudioSession::setOutputVolume(std::optional<float> volume) {
  std::lock_guard lock(state_->mutex);
  state_->outputVolume = volume;
}

OSStatus AudioSession::inputGainAvailable(bool* outAvailable) const {
  // The output is still written, so a caller that ignores the status reads a defined value;
  // getInputGain() does the same with 0.
  if (outAvailable) *outAvailable = false;
  return kAudioSessionUnsupportedPropertyError;
}

OSStatus AudioSession::getInputGain(float* outGain) const {
  if (outGain) *outGain = 0;
  return kAudioSessionUnsupportedPropertyError;
}

OSStatus AudioSession::setInputGain(float) { return kAudioSessionUnsupportedPropertyError; }

OSStatus AudioSession::addPropertyListener(AudioSessionProperty property, AudioSessionPropertyListener listener,
                                           void* userData) {
  if (!listener) return kAudio_ParamError;
  std::lock_guard lock(state_->mutex);
  // Duplicates are kept: a listener added twice with the same arguments is called twice per
  // change.
  state_->listeners.push_back({property, listener, userData});
  return noErr;
}

OSStatus AudioSession::removePropertyListener(AudioSessionProperty property, AudioSessionPropertyListener listener,
                                              void* userData) {
  std::lock_guard lock(state_->mutex);
  // Property, callback and user data must all match. Duplicates go together in one call, and
  // finding no match is still noErr.
  std::erase_if(state_->listeners, [&](const State::Listener& l) {
    return l.property == property && l.callback == listener && l.userData == userData;
  });
  return noErr;
}

// Stores the new route and tells the listeners. A route change is sent even if the route is equal
// to the old one, whereas the input listeners hear only when input appears or vanishes: swapping
// one microphone for another sends the first alone, losing the only input sends both, route first.
void AudioSession::changeRoute(const AudioSessionRoute& route, SInt32 reason) {
  std::vector<State::Listener> listeners;
  AudioSessionChange routeChange;
  routeChange.property = AudioSessionProperty::AudioRouteChange;
  AudioSessionChange inputChange;
  inputChange.property = AudioSessionProperty::AudioInputAvailable;
  bool inputChanged = false;
  {
    std::lock_guard lock(state_->mutex);
    routeChange.reason = reason;
    // The previous route and the comparison of old and new input must be taken before
    // state_->route is overwritten below.
    routeChange.previousRoute = state_->route;
    inputChanged = hasInput(route) != hasInput(state_->route);
    inputChange.inputAvailable = hasInput(route);
    routeChange.inputAvailable = inputChange.inputAvailable;
    state_->route = route;
    // Calling from a copy lets a callback add or remove listeners without upsetting the loops. One
    // removed during the round may therefore still be called once more, so its user data has to
    // stay valid until then.
    listeners = state_->listeners;
  }
  for (const auto& l : listeners)
    if (l.property == AudioSessionProperty::AudioRouteChange) l.callback(l.userData, routeChange);
  if (inputChanged)
    for (const auto& l : listeners)
      if (l.property == AudioSessionProperty::AudioInputAvailable) l.callback(l.userData, inputChange);
}

void AudioSession::beginInterruption() {
  AudioSessionInterruptionListener listener;
  void* userData;
  {
    std::lock_guard lock(state_->mutex);
    // Cleared before the listener runs, so isActive() already answers false inside the callback.
    state_->active = false;
    listener = state_->interruptionListener;
    userData = state_->interruptionUserData;
  }
  if (listener) listener(userData, kAudioSessionBeginInterruption);
}

// Does not make the session active again; that takes a setActive(true), which the listener may
// call because the lock is released by then.
void AudioSession::endInterruption() {
  AudioSessionInterruptionListener listener;
  void* userData;
  {
    std::lock_guard lock(state_->mutex);
    listener = state_->interruptionListener;
    userData = state_->interruptionUserData;
  }
  if (listener) listener(userData, kAudioSessionEndInterruption);
}

// Facts from the device side. A zero sampleRate or blockFrames hands the matching answers back to
// the preferences, while the latencies are reported as given. No listener is called.
void AudioSession::setDeviceFacts(double sampleRate, double inputLatency, double outputLatency, UInt32 blockFrames) {
  std::lock_guard lock(state_->mutex);
  state_->deviceSampleRate = sampleRate;
  state_->inputLatency = inputLatency;
  state_->outputLatency = outputLatency;
  state_->deviceBlockFrames = blockFrames;
}

}  // namespace plat
