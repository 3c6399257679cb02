// How the controller drives the audio session: category and overrides,
// buffer duration, latencies, the route and the speaker, the choice of I/O
// unit, interruptions and the return to the foreground. Main thread.

#include <algorithm>
#include <cmath>
#include <utility>

#include "audio/AudioGraph.h"
#include "audio/AudioSession.h"
#include "audio/AudioUnit.h"
#include "audio_engine/AGAudioController.h"
#include "audio_engine/AGLinkbusOutputPort.h"
#include "audio_engine/AGStatusCheck.h"
#include "audio_engine/internal/AGAudioControllerRecords.h"
#include "audio_engine/internal/AGChannelTree.h"
#include "audio_engine/internal/AGSessionFollower.h"
#include "foundation/NotificationCenter.h"

namespace {

plat::AudioSession& sharedSession() { return plat::AudioSession::shared(); }

// Process-wide, like the session they come from; -1 means unknown. Main
// thread only.
double gInputLatency = -1.0;
double gOutputLatency = -1.0;

const char* categoryName(UInt32 category) {
  switch (category) {
    case plat::kAudioSessionCategory_MediaPlayback:
      return "MediaPlayback";
    case plat::kAudioSessionCategory_PlayAndRecord:
      return "PlayAndRecord";
    case plat::kAudioSessionCategory_LiveAudio:
      return "LiveAudio";
    case plat::kAudioSessionCategory_RecordAudio:
      return "RecordAudio";
    case plat::kAudioSessionCategory_AmbientSound:
      return "AmbientSound";
    case plat::kAudioSessionCategory_SoloAmbientSound:
      return "SoloAmbientSound";
    default:
      return "(other)";
  }
}

// Matches these two names exactly; another route, an empty one included, counts as not the
// speaker. The answer ends up in usingVPIO().
bool isSpeakerRoute(const std::string& route) { return route == "SpeakerAndMicrophone" || route == "Speaker"; }

// The session reaches the controller made last; there is one per process.
void AGSessionInterruptionListener(void*, UInt32 interruptionState) {
  // The listener is registered with null user data, so the controller is looked up at each
  // interruption; when there is none, the interruption is dropped.
  if (AGAudioController* controller = AGAudioController::currentController())
    controller->sessionInterruption(interruptionState);
}

}  // namespace

// Only a failed initialize makes this return false; the results of the later session calls don't
// change the answer. Input availability has to be known before the category is set, because the
// category falls back to MediaPlayback without input.
bool AGAudioController::initAudioSession() {
  plat::AudioSession& s = sharedSession();
  const OSStatus status = s.initialize(&AGSessionInterruptionListener, nullptr);
  // The session belongs to the process, so a second controller finds it initialized already, and
  // that counts as success.
  if (status != noErr && status != kAudioSessionAlreadyInitialized) {
    AG_CHECK(status, "AudioSessionInitialize");
    setError("Couldn't initialize audio session", status);
    // Remembered so that applicationWillEnterForeground() attempts a recovery.
    hasSystemError_ = true;
    return false;
  }
  sessionFollower_->follow();
  AG_CHECK(s.setPreferredSampleRate(audioDescription_.mSampleRate),
           "AudioSessionSetProperty(kAudioSessionProperty_PreferredHardwareSampleRate)");

  std::string description;
  // With input disabled the session isn't asked, and both flags become false whatever the hardware
  // offers.
  hardwareInputAvailable_ = inputEnabled_ && s.inputAvailable();
  audioInputAvailable_ = hardwareInputAvailable_;
  if (audioInputAvailable_) description += ", input available";

  // Passes the stored category back to its own setter, which sends it to the session together with
  // the overrides.
  setAudioSessionCategory(audioSessionCategory_);
  AG_CHECK(s.setActive(true), "AudioSessionSetActive");

  // The rate set above is only a preference, so a different hardware rate is logged and not
  // treated as a failure.
  if (s.currentSampleRate() != audioDescription_.mSampleRate)
    AGLog("Hardware sample rate is %f", s.currentSampleRate());
  audioRoute_ = s.audioRoute();
  description += ", audio route '" + audioRoute_ + "'";
  playingThroughDeviceSpeaker_ = isSpeakerRoute(audioRoute_);
  refreshCurrentBufferDuration();

  // Each part was added with a leading ", ", which is cut here: ", input available, audio route
  // 'Speaker'" is logged from index 2, as "input available, audio route 'Speaker'".
  const size_t first = description.find_first_not_of(", ");
  AGLog("AGEN: Audio session initialized (%s)", first == std::string::npos ? "" : description.c_str() + first);
  return true;
}

// --- Category and overrides -------------------------------------------------

UInt32 AGAudioController::audioSessionCategory() const {
  // Reports the category in effect, not the one asked for: PlayAndRecord without input reads as
  // MediaPlayback, while the stored request stays as it was.
  if (!audioInputAvailable_ && AGIsRecordingCategory(audioSessionCategory_))
    return plat::kAudioSessionCategory_MediaPlayback;
  return audioSessionCategory_;
}

void AGAudioController::setAudioSessionCategory(UInt32 category) {
  AGLog("AGEN: Setting audio session category to %s", categoryName(category));
  // The request is stored as given and only the local copy is replaced by the fallback, so a later
  // call with the stored value can apply the real category once input is available.
  audioSessionCategory_ = category;
  UInt32 applied = category;
  if (AGIsRecordingCategory(category) && !audioInputAvailable_) {
    AGLog("AGEN: No input available. Using MediaPlayback category instead.");
    applied = plat::kAudioSessionCategory_MediaPlayback;
  }
  plat::AudioSession& s = sharedSession();
  AG_CHECK(s.setCategory(applied), "AudioSessionSetProperty(kAudioSessionProperty_AudioCategory)");
  if (applied == plat::kAudioSessionCategory_PlayAndRecord) {
    AG_CHECK(s.setDefaultToSpeaker(true),
             "AudioSessionSetProperty(kAudioSessionProperty_OverrideCategoryDefaultToSpeaker)");
  }
  AG_CHECK(s.setBluetoothInput(enableBluetoothInput_),
           "AudioSessionSetProperty(kAudioSessionProperty_OverrideCategoryEnableBluetoothInput)");
  // Takes the applied category, so a recording category that fell back to MediaPlayback still gets
  // its mixing override.
  applyMixWithOthersOverride(applied);
}

void AGAudioController::applyMixWithOthersOverride(UInt32 category) {
  // In other categories the mixing override is not sent at all; the setting just stays in
  // allowMixingWithOtherApps_.
  if (category == plat::kAudioSessionCategory_MediaPlayback || category == plat::kAudioSessionCategory_PlayAndRecord) {
    AG_CHECK(sharedSession().setMixWithOthers(allowMixingWithOtherApps_),
             "AudioSessionSetProperty(kAudioSessionProperty_OverrideCategoryMixWithOthers)");
  }
}

void AGAudioController::setAllowMixingWithOtherApps(bool allow) {
  allowMixingWithOtherApps_ = allow;
  AG_CHECK(sharedSession().setMixWithOthers(allow),
           "AudioSessionSetProperty(kAudioSessionProperty_OverrideCategoryMixWithOthers)");
}

void AGAudioController::setEnableBluetoothInput(bool enable) {
  enableBluetoothInput_ = enable;
  AG_CHECK(sharedSession().setBluetoothInput(enable),
           "AudioSessionSetProperty(kAudioSessionProperty_OverrideCategoryEnableBluetoothInput)");
  // Changing one override resets the others on the platform.
  applyMixWithOthersOverride(audioSessionCategory_);
}

void AGAudioController::setMasterOutputVolume(float volume) {
  // Kept even when the top group has no mixer; in that case nothing is sent to a unit.
  masterOutputVolume_ = volume;
  if (plat::AudioUnit* mixer = tree_->topGroup()->mixerAudioUnit) {
    AG_CHECK(mixer->setParameter(plat::MixerParam::Volume, plat::Scope::Output, 0, volume),
             "AudioUnitSetParameter(kMultiChannelMixerParam_Volume)");
  }
}

// --- Buffer duration, gain, latency ------------------------------------------

void AGAudioController::setPreferredBufferDuration(float seconds) {
  if (seconds == preferredBufferDuration_.load(std::memory_order_relaxed)) return;
  preferredBufferDuration_.store(seconds, std::memory_order_relaxed);
  // Voice processing gets a floor of 10 ms. A request of 0.005 is applied as 0.01 while
  // usingVPIO() holds, which is 441 frames at 44100 Hz, but preferredBufferDuration_ keeps 0.005.
  const float applied = usingVPIO() ? std::max(seconds, 0.01f) : seconds;
  plat::AudioSession& s = sharedSession();
  AG_CHECK(s.setPreferredBufferDuration(applied),
           "AudioSessionSetProperty(kAudioSessionProperty_PreferredHardwareIOBufferDuration)");
  // The session may grant something other than what was asked, so the real duration is read back
  // and logged beside the request.
  const float current = refreshCurrentBufferDuration();
  const double rate = audioDescription_.mSampleRate;
  AGLog("Buffer duration %0.2g, %d frames (requested %0.2gs, %d frames)", double(current),
        int(std::lround(current * rate)), double(applied), int(std::lround(applied * rate)));
}

float AGAudioController::refreshCurrentBufferDuration() {
  const float duration = sharedSession().currentBufferDuration();
  // Stores only a changed value, but returns the session's answer either way.
  if (duration != currentBufferDuration_.get()) currentBufferDuration_.set(duration);
  return duration;
}

bool AGAudioController::inputGainAvailable() const {
  // Stays false if the query fails without writing an answer, so the caller sees gain as
  // unavailable.
  bool available = false;
  AG_CHECK(sharedSession().inputGainAvailable(&available),
           "AudioSessionSetProperty(kAudioSessionProperty_InputGainAvailable)");
  return available;
}

float AGAudioController::inputGain() const {
  float gain = 0;
  AG_CHECK(sharedSession().getInputGain(&gain), "AudioSessionSetProperty(kAudioSessionProperty_InputGainScalar)");
  return gain;
}

void AGAudioController::setInputGain(float gain) {
  AG_CHECK(sharedSession().setInputGain(gain), "AudioSessionSetProperty(kAudioSessionProperty_InputGainScalar)");
}

double AGAudioController::inputLatency() const {
  // Asks the session once and serves later calls from the process-wide copy, until
  // sessionPropertyChanged() puts -1 back. The output latency below works the same way.
  if (gInputLatency == -1.0) gInputLatency = sharedSession().inputLatency();
  return gInputLatency;
}

double AGAudioController::outputLatency() const {
  if (gOutputLatency == -1.0) gOutputLatency = sharedSession().outputLatency();
  return gOutputLatency;
}

// --- Route and speaker ------------------------------------------------------

bool AGAudioController::linkbusDestinationsPlayLive() const {
  const AGLinkbusOutputPort* port = tree_->topChannel()->linkbusOutputPort.get();
  // No port means false; otherwise the one attribute bit decides, whatever other bits are set.
  return port && (port->connectedPortAttributes() & AGLinkbusOutputPort::kPlaysLiveAudio) != 0;
}

// The Linkbus answer only hides the hardware route: audioRoute_ goes on following the session and
// shows again once no destination plays live.
std::string AGAudioController::audioRoute() const { return linkbusDestinationsPlayLive() ? "Linkbus" : audioRoute_; }

bool AGAudioController::playingThroughDeviceSpeaker() const {
  // Live destinations hide the speaker from callers only. usingVPIO() reads the field itself, so
  // they have no say in the choice of I/O unit.
  return !linkbusDestinationsPlayLive() && playingThroughDeviceSpeaker_;
}

void AGAudioController::sessionPropertyChanged(const plat::AudioSessionChange& change) {
  // Any reported change may alter the latencies, so both are forgotten here and fetched again when
  // next asked for.
  gInputLatency = -1.0;
  gOutputLatency = -1.0;

  if (change.property == plat::AudioSessionProperty::AudioRouteChange) {
    // The two calls bracket the assignment: an observer told with prior true can still read the
    // old route, and with prior false the new one.
    notifyProperty(Property::AudioRoute, true);
    audioRoute_ = sharedSession().audioRoute();
    notifyProperty(Property::AudioRoute, false);
    AGLog("AGEN: Changed audio route to %s", audioRoute().c_str());

    const bool speaker = isSpeakerRoute(audioRoute_);
    if (speaker != playingThroughDeviceSpeaker_) {
      notifyProperty(Property::PlayingThroughDeviceSpeaker, true);
      playingThroughDeviceSpeaker_ = speaker;
      notifyProperty(Property::PlayingThroughDeviceSpeaker, false);
      // The speaker matters to the I/O unit only under the speaker-only setting. The field must be
      // updated before this test, because mustUpdateVoiceProcessingSettings() reads it through
      // usingVPIO().
      if (voiceProcessingEnabled_ && voiceProcessingOnlyForSpeakerAndMicrophone_ &&
          mustUpdateVoiceProcessingSettings()) {
        replaceIONode();
        // replaceIONode() refreshes the input status itself once the new unit is configured, so
        // going on would do it twice.
        return;
      }
    }
    // A route change goes on to the input check only when a device came or went. Changes of other
    // session properties skip this block and reach the check directly.
    if (change.reason != plat::kAudioSessionRouteChangeReason_NewDeviceAvailable &&
        change.reason != plat::kAudioSessionRouteChangeReason_OldDeviceUnavailable) {
      return;
    }
  }
  if (inputEnabled_) updateInputDeviceStatus();
}

// --- Voice processing ---------------------------------------------------------

bool AGAudioController::usingVPIO() const {
  // Tells which unit the settings call for, not which one is in the graph. With both voice
  // processing options and input on, headphones give false and the speaker gives true.
  return voiceProcessingEnabled_ && inputEnabled_ &&
         (!voiceProcessingOnlyForSpeakerAndMicrophone_ || playingThroughDeviceSpeaker_);
}

// Compares the unit now in the graph with the one usingVPIO() calls for, and replaces nothing
// itself. Without a graph, or when the node can't be queried, it answers false and the unit stays.
bool AGAudioController::mustUpdateVoiceProcessingSettings() {
  if (!audioGraph_) return false;
  AudioComponentDescription description;
  if (!AG_CHECK(audioGraph_->nodeInfo(ioNode_, &description, nullptr), "AUGraphNodeInfo(ioNode)")) return false;
  const bool isVPIO = description.componentSubType == kAudioUnitSubType_VoiceProcessingIO;
  if (isVPIO == usingVPIO()) return false;
  AGLog(usingVPIO() ? "AGEN: Restarting audio system to use VPIO"
                    : "AGEN: Restarting audio system to use normal input unit");
  return true;
}

void AGAudioController::setVoiceProcessingEnabled(bool enabled) {
  if (enabled == voiceProcessingEnabled_) return;
  // Stored before the check, which reads it. With input disabled usingVPIO() is false either way,
  // so a graph with the normal unit is left alone.
  voiceProcessingEnabled_ = enabled;
  if (mustUpdateVoiceProcessingSettings()) replaceIONode();
}

void AGAudioController::setVoiceProcessingOnlyForSpeakerAndMicrophone(bool only) {
  voiceProcessingOnlyForSpeakerAndMicrophone_ = only;
  if (mustUpdateVoiceProcessingSettings()) replaceIONode();
}

// Swaps the I/O unit in place: stop the graph, remove the old node, add and configure a new one,
// then restart if it was running. A failed removal, addition or first update hands over to
// attemptRecoveryFromSystemError() and leaves the rest undone.
void AGAudioController::replaceIONode() {
  if (!audioGraph_) return;
  const bool wasRunning = running_.load(std::memory_order_acquire);
  // Cleared before the graph stops and set again only after a successful start, so that it doesn't
  // claim a running graph during the swap.
  running_.store(false, std::memory_order_release);
  AG_CHECK(audioGraph_->stop(), "AUGraphStop");

  OSStatus status = audioGraph_->removeNode(ioNode_);
  if (AG_CHECK(status, "AUGraphRemoveNode")) {
    // Node and unit are gone from the graph, so both handles are cleared before addIONode() runs.
    // The status then carries the result of whichever step came last into the check below.
    ioNode_ = 0;
    ioAudioUnit_ = nullptr;
    status = addIONode(false);
  }
  if (status != noErr) {
    attemptRecoveryFromSystemError(nullptr);
    return;
  }

  configureAudioUnit();
  status = audioGraph_->update();
  // Success and kAUGraphErr_NodeNotFound both go on; the order of the tests keeps AG_CHECK from
  // seeing either, and any other status leads to recovery.
  if (status != noErr && status != kAUGraphErr_NodeNotFound && !AG_CHECK(status, "AUGraphUpdate")) {
    attemptRecoveryFromSystemError(nullptr);
    return;
  }
  if (inputEnabled_) updateInputDeviceStatus();
  configureChannelsInRange(0, 1, nullptr);
  // Applied at once: the graph is stopped, so updateGraph() would wait.
  AG_CHECK(audioGraph_->update(), "Update graph");
  if (wasRunning && AG_CHECK(audioGraph_->start(), "AUGraphStart")) running_.store(true, std::memory_order_release);
}

// --- Interruptions and the application's life cycle -------------------------

void AGAudioController::sessionInterruption(UInt32 interruptionState) {
  plat::NotificationCenter& center = plat::NotificationCenter::defaultCenter();
  if (interruptionState == plat::kAudioSessionBeginInterruption) {
    AGLog("AGEN: Audio session interrupted");
    // Read before stop(), since the end of the interruption uses it to decide whether to start
    // again. The interrupted flag must also be set before stop(), which goes by it to leave the
    // session active.
    runningPriorToInterruption_ = running_.load(std::memory_order_acquire);
    interrupted_.store(true, std::memory_order_release);
    // The session stays active: stop() leaves it alone during interruptions.
    if (runningPriorToInterruption_) stop();
    center.post(AGAudioControllerSessionInterruptionBeganNotification, this);
    // With rendering stopped, no cycle drains the real-time ring, so what is queued by now is
    // served here, including messages sent by those just notified.
    processPendingMessagesOnRealtimeThread();
    return;
  }
  if (interruptionState != plat::kAudioSessionEndInterruption) return;
  AGLog("AGEN: Audio session interruption ended");
  interrupted_.store(false, std::memory_order_release);
  // In the background with nothing to resume, the session isn't activated;
  // applicationWillEnterForeground() does that later. Those listening still hear that the
  // interruption ended.
  if (inBackground_ && !runningPriorToInterruption_) {
    center.post(AGAudioControllerSessionInterruptionEndedNotification, this);
    return;
  }
  AG_CHECK(sharedSession().setActive(true), "AudioSessionSetActive");
  // Starts only what the interruption stopped, and not if it has been started again in the
  // meantime.
  if (runningPriorToInterruption_ && !running()) start(nullptr);
  center.post(AGAudioControllerSessionInterruptionEndedNotification, this);
}

void AGAudioController::applicationDidEnterBackground() {
  inBackground_ = true;
  // Cleared on each move to the background, so a recovery from an earlier stay doesn't suppress
  // the one due on the next return.
  recoveredInBackground_ = false;
}

void AGAudioController::applicationWillEnterForeground() {
  inBackground_ = false;
  AG_CHECK(sharedSession().setActive(true), "AudioSessionSetActive");
  // Still set when no end of the interruption has been handled, so the return to the foreground
  // stands in for it: same restart condition, same notification.
  if (interrupted_.load(std::memory_order_acquire)) {
    interrupted_.store(false, std::memory_order_release);
    if (runningPriorToInterruption_ && !running()) start(nullptr);
    plat::NotificationCenter::defaultCenter().post(AGAudioControllerSessionInterruptionEndedNotification, this);
  }
  // One recovery per return: the delegate's start may have run it already.
  const bool recovered = std::exchange(recoveredInBackground_, false);
  if (hasSystemError_ && !recovered) attemptRecoveryFromSystemError(nullptr);
}

// --- Observers ----------------------------------------------------------------

uint64_t AGAudioController::addPropertyObserver(PropertyObserver observer) {
  // Tokens count upwards and are not handed out again after removal, so an old token can't remove
  // a newer observer.
  const uint64_t token = nextObserverToken_++;
  // Held by shared pointer, so the copy made in notifyProperty() keeps an observer alive even if
  // it removes itself while being called.
  propertyObservers_.push_back({token, std::make_shared<PropertyObserver>(std::move(observer))});
  return token;
}

void AGAudioController::removePropertyObserver(uint64_t token) {
  // An unknown or already removed token matches nothing and changes nothing.
  std::erase_if(propertyObservers_, [token](const PropertyObserverEntry& e) { return e.token == token; });
}

void AGAudioController::notifyProperty(Property property, bool prior) {
  // A snapshot: observers may add or remove observers while told.
  const std::vector<PropertyObserverEntry> snapshot = propertyObservers_;
  // An observer removed during this loop is still told this once, and one added during it is first
  // told at the next call. One added during the prior call therefore hears only the second half of
  // that change.
  for (const PropertyObserverEntry& entry : snapshot) (*entry.observer)(property, prior);
}
