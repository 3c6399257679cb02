/*
 * Runs an audio graph from the main thread while an audio thread renders it. Channels and groups
 * form a tree of records; changes to the lists and callback tables that rendering reads go through
 * the message exchange, after which the mixers are rewired and the graph updated. Objects those
 * tables point to are counted in retained_ and, once unlinked, handed to the retirement, which
 * frees them when no cycle can still use them. setup(), start(), stop() and teardown() carry the
 * graph through its life; recovery from a system error runs stop, teardown, setup and start again.
 */
#include "audio_engine/AGAudioController.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "audio/AudioConverter.h"
#include "audio/AudioGraph.h"
#include "audio/AudioSession.h"
#include "audio/AudioUnit.h"
#include "audio_engine/AGAudioFilter.h"
#include "audio_engine/AGAudioReceiver.h"
#include "audio_engine/AGAudioTimingReceiver.h"
#include "audio_engine/AGFloatConverter.h"
#include "audio_engine/RBCircularBuffer.h"
#include "audio_engine/AGLinkbusOutputPort.h"
#include "audio_engine/AGStatusCheck.h"
#include "audio_engine/internal/AGAudioControllerMessageExchange.h"
#include "audio_engine/internal/AGAudioControllerRecords.h"
#include "audio_engine/internal/AGChannelTree.h"
#include "audio_engine/internal/AGInputPath.h"
#include "audio_engine/internal/AGRenderRetirement.h"
#include "audio_engine/internal/AGSessionFollower.h"
#include "foundation/ApplicationNotifications.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Timer.h"
#include "sys/Device.h"
#include "sys/HostTime.h"

const char* const AGAudioControllerDomainPrefix = "com.zelvo.audioengine";
const char* const AGAudioControllerDidRecreateGraphNotification =
    "com.zelvo.audioengine.AGAudioControllerDidRecreateGraphNotification";
const char* const AGAudioControllerSessionInterruptionBeganNotification =
    "com.zelvo.audioengine.AGAudioControllerSessionInterruptionBeganNotification";
const char* const AGAudioControllerSessionInterruptionEndedNotification =
    "com.zelvo.audioengine.AGAudioControllerSessionInterruptionEndedNotification";

namespace {

// The controller constructed last, not owned. A destructor clears it only when it still points to
// that controller, so an older one going away leaves a newer one in place.
AGAudioController* gCurrentController = nullptr;

constexpr int kRecoveryAttempts = 3;
constexpr double kRecoveryPause = 0.5;
constexpr int kGraphUpdateAttempts = 6;
constexpr double kGraphUpdatePause = 0.01;
constexpr double kHousekeepingInterval = 1.0;

plat::AudioSession& session() { return plat::AudioSession::shared(); }

// Another program began or stopped hosting the I/O unit: its audio becomes
// the input, or stops being it.
void interAppConnectedChanged(void* controller, plat::AudioUnit&) {
  auto* c = static_cast<AGAudioController*>(controller);
  // Without input, being hosted by another program changes nothing here.
  if (c->inputEnabled()) c->updateInputDeviceStatus();
}

// Sets a parameter of a mixer's input bus; nothing until the mixer exists.
void setBusParameter(plat::AudioUnit* mixer, int bus, UInt32 parameter, float value, const char* operation) {
  if (mixer) AG_CHECK(mixer->setParameter(parameter, plat::Scope::Input, UInt32(bus), value), operation);
}

}  // namespace

AGChannel::AGChannel() = default;

// The scratch list is a plain C allocation that no smart pointer owns, so the record has to free
// it itself.
AGChannel::~AGChannel() { AGAudioBufferListDispose(linkbusScratchBuffer); }

// --- Stream formats ---------------------------------------------------------

AudioStreamBasicDescription AGAudioController::interleaved16BitStereoAudioDescription() {
  return makeLinearPCMFormat(44100.0, 2, 16, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked);
}

AudioStreamBasicDescription AGAudioController::nonInterleaved16BitStereoAudioDescription() {
  return makeLinearPCMFormat(
      44100.0, 2, 16, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved);
}

AudioStreamBasicDescription AGAudioController::nonInterleavedFloatStereoAudioDescription() {
  return makeLinearPCMFormat(44100.0, 2, 32,
                             kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved);
}

AudioStreamBasicDescription AGAudioController::audioUnitCanonicalAudioDescription() {
  // The shift puts 24 fraction bits into the flags: of the 32 bits of a sample, 8 are left for the
  // sign and whole part, and full scale is 1 << 24.
  return makeLinearPCMFormat(44100.0, 2, 32,
                             kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked |
                                 kAudioFormatFlagIsNonInterleaved | (24u << kLinearPCMFormatFlagsSampleFractionShift));
}

// --- Life cycle -------------------------------------------------------------

AGAudioController::AGAudioController(const AudioStreamBasicDescription& audioDescription, bool inputEnabled,
                                     bool useVoiceProcessing)
    : audioDescription_(audioDescription) {
  gCurrentController = this;

  inputEnabled_ = inputEnabled;
  audioSessionCategory_ =
      inputEnabled ? plat::kAudioSessionCategory_PlayAndRecord : plat::kAudioSessionCategory_MediaPlayback;
  voiceProcessingEnabled_ = useVoiceProcessing;

  // The callback table comes before the input path, which is built on a reference to it.
  timingCallbacks_ = std::make_unique<AGCallbackTable>();
  retirement_ = std::make_unique<AGRenderRetirement>();
  sessionFollower_ = std::make_unique<AGSessionFollower>(
      [this](const plat::AudioSessionChange& change) { sessionPropertyChanged(change); });
  input_ = std::make_unique<AGInputPath>(*this, *timingCallbacks_, renderFailure_);

  // The tree and the input path have to exist before setup() runs: it reads the top-level records
  // and gives the I/O unit the input path as its callback context.
  tree_ = std::make_unique<AGChannelTree>(this);

  plat::NotificationCenter& center = plat::NotificationCenter::defaultCenter();
  // The observers are registered under this pointer, which lets the destructor remove them
  // together with one removeObserver(this).
  center.addObserver(
      this, [this](const plat::Notification&) { applicationWillEnterForeground(); },
      plat::UIApplicationWillEnterForegroundNotification);
  center.addObserver(
      this, [this](const plat::Notification&) { applicationDidEnterBackground(); },
      plat::UIApplicationDidEnterBackgroundNotification);
  center.addObserver(
      this, [this](const plat::Notification&) { linkbusConnectionsChanged(); },
      AGLinkbusConnectionsChangedNotification);

  exchange_ = std::make_unique<AGAudioControllerMessageExchange>(*this);

  // When the session cannot be initialised no graph is made, and start() returns false for want of
  // one.
  if (initAudioSession()) setup();

  // The timer holds only this pointer; the destructor invalidates it.
  housekeepingTimer_ = plat::Timer::schedule(kHousekeepingInterval, true, [this](plat::Timer&) { housekeeping(); });
}

// Order matters here. The timer and the notification observers go first, so neither calls into a
// half-destroyed controller; then rendering stops and the graph closes; after that the records,
// tables and kept objects can be freed without waiting for a cycle.
AGAudioController::~AGAudioController() {
  if (gCurrentController == this) gCurrentController = nullptr;
  if (housekeepingTimer_) housekeepingTimer_->invalidate();
  housekeepingTimer_.reset();
  lastError_.reset();
  plat::NotificationCenter::defaultCenter().removeObserver(this);
  stop();
  teardown();
  // No graph renders now: whatever waited for its cycles goes.
  retirement_->releaseAll();
  // The observer has to leave the port before the record that holds the port is released on the
  // next step.
  if (linkbusOutputObservation_ && tree_->topChannel()->linkbusOutputPort)
    tree_->topChannel()->linkbusOutputPort->removeConnectionObserver(linkbusOutputObservation_);
  releaseResourcesForChannel(tree_->topChannel());
  tree_.reset();  // its root is gone
  exchange_.reset();
  const AGInputPath::Installed& input = input_->installed();
  // A table entry holds a bare pointer; the reference behind it is in retained_. One release per
  // entry gives those references back, so an object entered in two tables goes with the second
  // release.
  for (int i = 0; i < input.tableCount; ++i) {
    for (int c = 0; c < input.tables[i].callbacks.count; ++c)
      releaseObject(input.tables[i].callbacks.callbacks[c].userInfo);
  }
  for (int c = 0; c < timingCallbacks_->count; ++c) releaseObject(timingCallbacks_->callbacks[c].userInfo);
  sessionFollower_->stopFollowing();
  linkbusInputPort_.reset();
  input_.reset();
}

AGAudioController* AGAudioController::currentController() { return gCurrentController; }

// True while started, not interrupted and with a graph. An interruption makes this false though
// running_ stays set, which is why stop() tests running_ itself: it still has to stop the graph
// then.
bool AGAudioController::running() const {
  return running_.load(std::memory_order_acquire) && !interrupted_.load(std::memory_order_acquire) &&
         audioGraph_ != nullptr;
}

double AGAudioController::preferredBufferDuration() const {
  return preferredBufferDuration_.load(std::memory_order_relaxed);
}

// Keeps the error for a later start(), since setup() has no way to hand it to a caller.
void AGAudioController::setError(std::string_view message, OSStatus status) {
  lastError_ = AGAudioControllerErrorWithMessage(message, status);
}

// Leaves the caller's error as it was when there is nothing to report or nowhere to put it.
void AGAudioController::giveLastError(plat::Error* error) {
  if (error && lastError_) *error = *lastError_;
}

// Builds a graph from nothing: the I/O node, its settings, the input, the wiring of the whole
// tree, the top mixer's notify and volume, and the initialisation last. The tree's records outlive
// the graph, so the same call serves the first start and a rebuild after teardown().
bool AGAudioController::setup() {
  audioGraph_ = std::make_unique<plat::AudioGraph>();
  OSStatus status = addIONode(true);
  if (status != noErr) {
    // Leave no half-made graph behind: start() reports why there is none.
    setError("Couldn't create audio graph", status);
    audioGraph_.reset();
    ioNode_ = 0;
    ioAudioUnit_ = nullptr;
    return false;
  }

  configureAudioUnit();
  if (inputEnabled_) updateInputDeviceStatus();

  // A sample rate of 0 marks a top-level format not decided yet; it is then taken from the output
  // side of the I/O unit. This has to precede the wiring, which is done for records with a format.
  if (tree_->topChannel()->audioDescription.mSampleRate == 0) {
    AG_CHECK(ioAudioUnit_->getStreamFormat(plat::Scope::Output, 0, &tree_->topChannel()->audioDescription),
             "AudioUnitGetProperty(kAudioUnitProperty_StreamFormat)");
  }
  // A null parent with index 0 stands for the top-level record itself, as in rewireGroup().
  configureChannelsInRange(0, 1, nullptr);

  if (plat::AudioUnit* mixer = tree_->topGroup()->mixerAudioUnit) {
    AG_CHECK(mixer->addRenderNotify(&outputRenderNotify, this), "AudioUnitAddRenderNotify");
    // masterOutputVolume_ outlives the graph, so a mixer made in a rebuild gets the volume set
    // before.
    AG_CHECK(mixer->setParameter(plat::MixerParam::Volume, plat::Scope::Output, 0, masterOutputVolume_),
             "AudioUnitSetParameter(kMultiChannelMixerParam_Volume)");
  }

  status = audioGraph_->initialize();
  if (!AG_CHECK(status, "AUGraphInitialize")) {
    setError("Couldn't create audio graph", status);
    // Marks the engine as broken and takes the graph down again, so start() finds no graph and
    // hands out the error kept above.
    hasSystemError_ = true;
    teardown();
    return false;
  }
  AGLog("AGEN: Engine setup");
  return true;
}

// Adds the I/O node and fetches its unit into ioAudioUnit_. With openGraph the graph is new and is
// opened in between, because a node has no audio unit before the graph is open; without it the
// node joins a graph that is open already.
OSStatus AGAudioController::addIONode(bool openGraph) {
  const AudioComponentDescription io =
      AGMakeAudioComponentDescription(kAudioUnitManufacturer_System, kAudioUnitType_Output,
                                      usingVPIO() ? kAudioUnitSubType_VoiceProcessingIO : kAudioUnitSubType_RemoteIO);
  OSStatus status = audioGraph_->addNode(io, &ioNode_);
  if (AG_CHECK(status, "AUGraphAddNode io")) {
    // A new graph opens once it has its first node.
    if (openGraph) {
      status = audioGraph_->open();
      AG_CHECK(status, "AUGraphOpen");
    }
    if (status == noErr) status = audioGraph_->nodeInfo(ioNode_, nullptr, &ioAudioUnit_);
  } else if (openGraph) {
    // Nothing was opened, so there is no unit to ask for.
    return status;
  }
  // Reports a failed open as well, and a failed add to an existing graph.
  AG_CHECK(status, "AUGraphNodeInfo");
  return status;
}

// Applies the settings that belong to the I/O unit and not to the wiring. It expects ioAudioUnit_
// to be set, so it comes after addIONode() has succeeded.
void AGAudioController::configureAudioUnit() {
  plat::AudioUnit* io = ioAudioUnit_;
  if (inputEnabled_) {
    // Bus 1 is the input side of an I/O unit and bus 0 its output.
    AG_CHECK(io->setEnableIO(plat::Scope::Input, 1, true), "AudioUnitSetProperty(kAudioOutputUnitProperty_EnableIO)");
    AG_CHECK(io->setInputCallback(&AGInputPath::inputCallback, input_.get()),
             "AudioUnitSetProperty(kAudioOutputUnitProperty_SetInputCallback)");
  } else {
    AG_CHECK(io->setEnableIO(plat::Scope::Input, 1, false), "AudioUnitSetProperty(kAudioOutputUnitProperty_EnableIO)");
  }
  const float preferred = preferredBufferDuration_.load(std::memory_order_relaxed);
  // Zero or less means no preference. Voice processing gets at least 10 ms: a preferred 0.005 is
  // asked for as 0.01 with it and as 0.005 without it.
  if (preferred > 0) {
    AG_CHECK(session().setPreferredBufferDuration(usingVPIO() ? std::max(preferred, 0.01f) : preferred),
             "AudioSessionSetProperty(kAudioSessionProperty_PreferredHardwareIOBufferDuration)");
  }
  // The scratch lists of the output ports are allocated for this same number of frames, so the two
  // have to change together.
  AG_CHECK(io->setMaximumFramesPerSlice(kAGMaximumFramesPerSlice),
           "AudioUnitSetProperty(kAudioUnitProperty_MaximumFramesPerSlice)");
  AG_CHECK(io->addInterAppConnectedListener(&interAppConnectedChanged, this),
           "AudioUnitAddPropertyListener(kAudioUnitProperty_IsInterAppConnected)");
}

// Closes the graph and drops everything that pointed into it, while the channel and group records
// stay for the next setup(). It can be called without a graph, in which case the fields are simply
// reset; callers stop rendering first.
void AGAudioController::teardown() {
  if (audioGraph_) {
    // Release: whoever sees the new generation no longer touches old units.
    graphGeneration_.fetch_add(1, std::memory_order_release);
    AG_CHECK(audioGraph_->close(), "AUGraphClose");
    audioGraph_.reset();
  }
  ioNode_ = 0;
  ioAudioUnit_ = nullptr;
  running_.store(false, std::memory_order_release);
  input_->disposeTableBuffers();
  // The groups' mixer pointers belonged to the closed graph. With them gone, later changes to
  // channels update the records and leave the mixers for the next setup().
  tree_->forgetGraph();
}

// Activates the session, brings the input up to date and starts the graph. With
// recoveringFromErrors a failed graph start goes on to attemptRecoveryFromSystemError(), which
// calls back with false so that recoveries do not nest.
bool AGAudioController::start(plat::Error* error, bool recoveringFromErrors) {
  AGLog("AGEN: Starting Engine");
  // No graph means that setup() failed or was not reached; the error it kept is handed out once
  // and then forgotten.
  if (!audioGraph_) {
    giveLastError(error);
    lastError_.reset();
    return false;
  }

  OSStatus status = session().setActive(true);
  if (!AG_CHECK(status, "AudioSessionSetActive")) {
    if (error) *error = AGAudioControllerErrorWithMessage("Couldn't activate audio session", status);
    return false;
  }

  refreshCurrentBufferDuration();

  // Cleared before the input is updated and the graph started, since running() is false as long as
  // the flag is set.
  interrupted_.store(false, std::memory_order_release);
  bool result = true;
  // An input that fails does not end the start: the graph is still started for output, and the
  // false result with its error tells the caller about the input.
  if (inputEnabled_ && !updateInputDeviceStatus()) {
    giveLastError(error);
    lastError_.reset();
    result = false;
  }

  // Thread creation publishes everything the poll thread reads.
  exchange_->startPollThread();

  // Starting a running engine only renews the session, the buffer duration and the input; the
  // graph is not started twice.
  if (running_.load(std::memory_order_acquire)) return result;

  // Wiring changed while stopped is still pending in the graph.
  AG_CHECK(audioGraph_->update(), "AUGraphUpdate");
  status = audioGraph_->start();
  // Remembered for the recovery, which neither pauses nor tries again when the server hangs.
  serverHangs_ = status == kAudioSessionServerHangsError;
  if (AG_CHECK(status, "AUGraphStart")) {
    running_.store(true, std::memory_order_release);
    return result;
  }
  if (recoveringFromErrors && attemptRecoveryFromSystemError(error)) return result;
  // Fills in a general error only where the recovery has not left a more exact one.
  if (error && error->domain().empty())
    *error = AGAudioControllerErrorWithMessage("Couldn't start audio engine", status);
  return false;
}

// Stops the graph, serves the messages still queued, and then ends the poll thread. Calling it on
// a stopped engine only ends the poll thread.
void AGAudioController::stop() {
  AGLog("AGEN: Stopping Engine");
  if (running_.load(std::memory_order_acquire)) {
    if (audioGraph_) AG_CHECK(audioGraph_->stop(), "AUGraphStop");
    running_.store(false, std::memory_order_release);
    // An interruption has already made the session inactive, so it is left alone in that case.
    if (!interrupted_.load(std::memory_order_acquire)) AG_CHECK(session().setActive(false), "AudioSessionSetActive");
    // No audio thread will serve what is still queued for it.
    processPendingMessagesOnRealtimeThread();
  }
  exchange_->stopPollThread();
}

// Applies pending wiring to a running graph. When the engine is not running it reports success at
// once and the changes stay pending; start() applies them before it starts the graph.
OSStatus AGAudioController::updateGraph() {
  if (!running()) return noErr;
  for (int attempt = 1;; ++attempt) {
    const OSStatus status = audioGraph_->update();
    // A graph that is busy rendering refuses the update, so it is tried again. Six attempts have
    // five pauses of 10 ms between them, about 50 ms at most; any other status returns at once.
    if (status != kAUGraphErr_CannotDoInCurrentContext || attempt == kGraphUpdateAttempts) return status;
    plat::Clock::sleepFor(kGraphUpdatePause);
  }
}

// Rebuilds the graph from the ground up, since a graph that failed to start is not reused. Up to
// three rounds of stop, teardown, setup and start are made, each after a pause of half a second,
// so a full failure spends at least 1.5 seconds here on the calling thread unless the server
// hangs.
bool AGAudioController::attemptRecoveryFromSystemError(plat::Error* error) {
  AGLog("AGEN: Trying to recover from system error (%d retries remain)", kRecoveryAttempts);
  // Only the last attempt's error reaches the caller, and only on failure.
  plat::Error attemptError;
  if (inBackground_) recoveredInBackground_ = true;
  for (int retries = kRecoveryAttempts; retries > 0;) {
    stop();
    teardown();
    // A server that does not answer is not waited for.
    if (!serverHangs_) plat::Clock::sleepFor(kRecoveryPause);
    AG_CHECK(session().setActive(true), "AudioSessionSetActive");
    attemptError = plat::Error();
    // Starts without recovery of its own, which would otherwise call this method again from within
    // the loop.
    if (setup() && start(&attemptError, false)) {
      // Tells observers that audio units they fetched from the old graph are gone.
      plat::NotificationCenter::defaultCenter().post(AGAudioControllerDidRecreateGraphNotification, this);
      AGLog("AGEN: Successfully recovered from system error");
      hasSystemError_ = false;
      return true;
    }
    // Set by the start() just made: a hanging server ends the loop after this round.
    if (serverHangs_) break;
    if (--retries > 0) AGLog("AGEN: Trying to recover from system error (%d retries remain)", retries);
  }
  AGLog("AGEN: Could not recover from system error.");
  // An error kept by setup() goes first; otherwise the error of the last start() is passed on, if
  // it gave one.
  if (lastError_) {
    giveLastError(error);
  } else if (error && !attemptError.domain().empty()) {
    *error = attemptError;
  }
  hasSystemError_ = true;
  return false;
}

// Runs once a second on the timer and does the work that the audio thread has to leave to others:
// freeing retired objects and logging failures it could only record.
void AGAudioController::housekeeping() {
  refreshCurrentBufferDuration();
  // Collects what retireAfterRender() could not free in its own two cycles.
  retirement_->releaseDue(ioAudioUnit_);
  // Reading and clearing are one atomic step, so a failure recorded meanwhile is kept for the next
  // round and none is logged twice.
  const OSStatus failure = renderFailure_.exchange(noErr, std::memory_order_relaxed);
  if (failure != noErr) AG_CHECK(failure, "AudioUnitRender");
  // Conversions fail on the audio thread, which may not log: reported here.
  const auto reportConversion = [](AGFloatConverter* converter) {
    if (converter) AG_CHECK(converter->takeConversionFailure(), "AudioConverterConvertComplexBuffer");
  };
  reportConversion(input_->meter().converter().converter);
  tree_->forEachRecord([&](AGChannel* record) { reportConversion(record->linkbusFloatConverter.get()); });
  // So do the rings' broken preconditions.
  const char* text = nullptr;
  int line = 0;
  if (const uint32_t failures = RBCircularBufferTakeCheckFailure(&text, &line)) {
    AGLog("RBCircularBuffer.cpp:%d: Assertion failed: %s (%u times)", line, text, unsigned(failures));
  }
}

bool AGAudioController::voiceProcessingAvailable() {
  // The model cannot change while the program runs, so it is read once.
  static const std::string machine = plat::machineIdentifier();
  for (const char* old : {"iPhone1,1", "iPhone1,2", "iPhone2,1", "iPod1,1", "iPod2,1", "iPod3,1"}) {
    if (machine == old) return false;
  }
  return true;
}

void AGAudioController::linkbusConnectionsChanged() {
  // Connections decide what the input is, so that is settled before an engine at rest is started.
  if (inputEnabled_) updateInputDeviceStatus();
  if (!running()) start(nullptr);
}

// --- Messaging --------------------------------------------------------------

bool AGAudioController::performAsynchronousMessageExchangeWithBlock(Block block, Block responseBlock) {
  return exchange_->performAsynchronousMessageExchangeWithBlock(std::move(block), std::move(responseBlock));
}

bool AGAudioController::performSynchronousMessageExchangeWithBlock(Block block) {
  return exchange_->performSynchronousMessageExchangeWithBlock(std::move(block));
}

void AGAudioController::pollForMessageResponses() { exchange_->pollForMessageResponses(); }

void AGAudioController::processPendingMessagesOnRealtimeThread() {
  exchange_->processPendingMessagesOnRealtimeThread();
}

// Frees a batch once the audio thread has let go of it. The caller must have unlinked the objects
// from the shared tables in an earlier exchange; otherwise a later cycle could pick them up again
// after the wait.
void AGAudioController::retireAfterRender(AGRetiredBatch batch) {
  retirement_->retire(ioAudioUnit_, std::move(batch));
  // A healthy audio thread lets go within two cycles: the second empty
  // exchange runs in a cycle after the one that may have seen the objects.
  // One the caller had to serve itself proves nothing; housekeeping and
  // later hand-overs collect what is still waiting.
  for (int cycle = 0; cycle < 2 && !retirement_->empty() && running(); ++cycle) {
    // An exchange with an empty block has no work to do; its return shows that the audio thread
    // has come round.
    if (!performSynchronousMessageExchangeWithBlock({})) break;
    retirement_->releaseDue(ioAudioUnit_);
  }
}

// Wraps a single object in a batch; null is accepted and ignored.
void AGAudioController::retireObjectAfterRender(std::shared_ptr<void> object) {
  if (!object) return;
  AGRetiredBatch batch;
  batch.objects.push_back(std::move(object));
  retireAfterRender(std::move(batch));
}

// --- Keeping objects --------------------------------------------------------

void AGAudioController::retainObject(std::shared_ptr<void> object) {
  // Counts uses per address. An object used as a filter on two channels has count 2 and is stored
  // once, so it survives the first removal and goes with the second.
  Retained& entry = retained_[object.get()];
  if (entry.count++ == 0) entry.object = std::move(object);
}

// Gives back one use. The object itself is returned with the last use, so the caller decides when
// it is destroyed; null means that it is unknown here or still in use elsewhere.
std::shared_ptr<void> AGAudioController::takeObject(const void* object) {
  auto it = retained_.find(object);
  if (it == retained_.end()) return nullptr;
  if (--it->second.count > 0) return nullptr;
  // Out of the map before the object goes: its destructor may call back.
  std::shared_ptr<void> last = std::move(it->second.object);
  retained_.erase(it);
  return last;
}

// The returned pointer is dropped at once, so a last use destroys the object right here. This
// suits objects that no render cycle can reach.
void AGAudioController::releaseObject(const void* object) { takeObject(object); }

void AGAudioController::releaseObjectAfterRender(const void* object) {
  AGRetiredBatch batch;
  // Nothing is retired while other uses remain, which also saves the wait for the audio thread.
  if (std::shared_ptr<void> last = takeObject(object)) batch.objects.push_back(std::move(last));
  if (!batch.objects.empty()) retireAfterRender(std::move(batch));
}

// --- Finding members --------------------------------------------------------

AGChannelGroup* AGAudioController::topGroup() const { return tree_->topGroup(); }

// Wires a group again after its callbacks or its port changed. A group's connection belongs to its
// parent, so it is configured as one member of the parent at its index; the top-level group has no
// parent and is configured as the root. A group found nowhere is left alone.
void AGAudioController::rewireGroup(AGChannelGroup* group) {
  if (group == tree_->topGroup()) {
    configureChannelsInRange(0, 1, nullptr);
    return;
  }
  int index = 0;
  if (AGChannelGroup* parent = tree_->parentOfGroup(group, &index)) configureChannelsInRange(index, 1, parent);
}

// Matches the mixer's input buses to the group's member count: 3 members give 3 buses, 0 members
// still 1. False without a mixer, which tells addChannels() to skip the wiring.
bool AGAudioController::setGroupMixerElementCount(AGChannelGroup* group) {
  if (!group->mixerAudioUnit) return false;
  // A mixer keeps at least one (unfed, silent) bus: an empty group still
  // renders, and the top-level one still ends every cycle.
  return AG_CHECK(group->mixerAudioUnit->setElementCount(plat::Scope::Input, UInt32(std::max(group->channelCount, 1))),
                  "AudioUnitSetProperty(kAudioUnitProperty_ElementCount)");
}

// --- Channels ---------------------------------------------------------------

void AGAudioController::addChannels(const std::vector<std::shared_ptr<AGAudioPlayable>>& channels) {
  addChannels(channels, tree_->topGroup());
}

// Adds channels in three steps: records are prepared on this side, installed in the group by one
// exchange, and then wired to new mixer buses. When the exchange fails the prepared records are
// released and the group is unchanged.
void AGAudioController::addChannels(const std::vector<std::shared_ptr<AGAudioPlayable>>& channels,
                                    AGChannelGroup* group) {
  group = tree_->resolve(group);
  std::vector<AGAudioPlayable*> plain;
  for (const auto& channel : channels)
    if (channel) plain.push_back(channel.get());
  // Taken out of their present place first, so adding a channel again moves it. The caller's
  // shared pointers keep the channels alive between this and retainObject().
  removeChannels(plain);

  std::vector<AGChannel*> added;
  for (const auto& channel : channels) {
    if (!channel) continue;
    // Counts the prepared records as well, since the group itself does not grow until the
    // exchange. Channels beyond the limit are dropped, while those before it are still added.
    if (group->channelCount + int(added.size()) >= kAGMaximumChannelsPerGroup) {
      AGLog("Warning: Channel limit reached");
      break;
    }
    retainObject(channel);
    channel->setPropertyObserver(this);
    added.push_back(tree_->makeChannelRecord(*channel, audioDescription_));
  }
  if (added.empty()) return;

  // Read before the exchange raises the count: with 3 members and 2 new ones, buses 3 and 4 are
  // configured below.
  const int first = group->channelCount;
  if (!performSynchronousMessageExchangeWithBlock([group, &added] {
        for (AGChannel* record : added) group->channels[group->channelCount++] = record;
      })) {
    // Never installed: the new records go again.
    for (AGChannel* record : added) releaseResourcesForChannel(record);
    return;
  }

  if (!group->mixerAudioUnit) return;  // wired when the graph is set up
  // The buses have to exist before anything is connected to them.
  if (setGroupMixerElementCount(group)) {
    configureChannelsInRange(first, int(added.size()), group);
    AG_CHECK(updateGraph(), "Update graph");
  }
}

// Takes the records that match the keys out of the group and collects them in `removed`, freeing
// nothing. It is run inside a message exchange, so it must not allocate. Both fields of a key have
// to match.
void AGRemoveChannelsFromGroup(AGChannelGroup* group, const AGChannelKey* keys, int keyCount,
                               std::vector<AGChannel*>& removed) {
  for (int k = 0; k < keyCount; ++k) {
    for (int i = 0; i < group->channelCount; ++i) {
      const AGChannel* record = group->channels[i];
      if (record->ptr != keys[k].ptr || record->userInfo != keys[k].userInfo) continue;
      if (group->mixerAudioUnit) {
        // All buses are silenced in a pass of their own, while a record's index is still its bus
        // number; the removal below shifts the records but not the buses.
        group->mixerAudioUnit->setParameter(plat::MixerParam::Enable, plat::Scope::Input, UInt32(i), 0.0f);
      }
    }
  }
  for (int k = 0; k < keyCount; ++k) {
    for (int i = 0; i < group->channelCount;) {
      AGChannel* record = group->channels[i];
      if (record->ptr != keys[k].ptr || record->userInfo != keys[k].userInfo) {
        ++i;
        continue;
      }
      removed.push_back(record);  // capacity reserved by the caller
      // Closes the gap and keeps the order: removing B from A, B, C, D moves 4 - 1 - 1 = 2
      // pointers and leaves A, C, D with the last slot null. The index stays where it is, since
      // the next record now sits there.
      std::memmove(&group->channels[i], &group->channels[i + 1],
                   sizeof(AGChannel*) * size_t(group->channelCount - i - 1));
      group->channels[--group->channelCount] = nullptr;
    }
  }
}

// Finds the group of each channel and removes neighbours in the list together, to spend one
// exchange on them. Two channels of one group followed by one of another make two calls. Null
// channels and those in no group are skipped.
void AGAudioController::removeChannels(const std::vector<AGAudioPlayable*>& channels) {
  // Runs of consecutive channels of one group go together.
  std::vector<AGAudioPlayable*> run;
  AGChannelGroup* runGroup = nullptr;
  for (AGAudioPlayable* channel : channels) {
    if (!channel) continue;
    AGChannelGroup* group = tree_->groupContaining(AGChannelTree::keyOf(channel), channel, nullptr);
    if (!group) continue;
    if (group != runGroup && !run.empty()) {
      removeChannels(run, runGroup);
      run.clear();
    }
    runGroup = group;
    run.push_back(channel);
  }
  // The last run has no change of group after it to trigger its removal.
  if (!run.empty()) removeChannels(run, runGroup);
}

void AGAudioController::removeChannels(const std::vector<AGAudioPlayable*>& channels, AGChannelGroup* group) {
  group = tree_->resolve(group);
  std::vector<AGChannelKey> keys;
  for (AGAudioPlayable* channel : channels)
    if (channel) keys.push_back({AGChannelTree::keyOf(channel), channel});
  if (keys.empty()) return;
  const int oldCount = group->channelCount;
  std::vector<AGChannel*> removed;
  // At most every member can go, so this capacity is enough and push_back inside the exchange does
  // not allocate.
  removed.reserve(size_t(oldCount));
  // The exchange is synchronous, which lets the block refer to these locals.
  performSynchronousMessageExchangeWithBlock(
      [group, &keys, &removed] { AGRemoveChannelsFromGroup(group, keys.data(), int(keys.size()), removed); });
  if (removed.empty()) return;

  finishRemoval(group, oldCount, removed);
}

// Completes a removal after the records have left the group. The wiring is brought up to date
// first, then the mixer shrinks, and only then are the records taken apart and retired.
void AGAudioController::finishRemoval(AGChannelGroup* group, int oldCount, const std::vector<AGChannel*>& removed) {
  // Covers the old count, not the new one: after 5 members became 3, buses 3 and 4 are visited as
  // well.
  configureChannelsInRange(0, oldCount, group);
  AG_CHECK(updateGraph(), "Update graph");
  setGroupMixerElementCount(group);
  AGRetiredBatch batch;
  for (AGChannel* record : removed) detachChannel(record, batch);
  retireAfterRender(std::move(batch));
}

std::vector<AGAudioPlayable*> AGAudioController::channels() const { return tree_->channelsIn(nullptr, true); }

std::vector<AGAudioPlayable*> AGAudioController::channelsInChannelGroup(AGChannelGroup* group) const {
  return tree_->channelsIn(group, false);
}

// Takes a record and everything below it apart and puts the pieces into the batch; nothing is
// destroyed here, because a cycle may still be reading. The record must be unlinked already, or
// have never been installed.
void AGAudioController::detachChannel(AGChannel* record, AGRetiredBatch& batch) {
  if (!record) return;
  const auto keepUntilDue = [&batch](std::shared_ptr<void> object) {
    if (object) batch.objects.push_back(std::move(object));
  };
  for (int i = 0; i < record->callbacks.count; ++i) keepUntilDue(takeObject(record->callbacks.callbacks[i].userInfo));
  // Copied, not moved: a cycle still on the old render state reads the
  // record's port until the epoch has let the record go, and the record's
  // own copy goes with it, before the batch's.
  keepUntilDue(record->linkbusOutputPort);
  if (record->type == kAGChannelTypeChannel) {
    auto* channel = static_cast<AGAudioPlayable*>(record->userInfo);
    // The channel may have been given to another controller meanwhile, whose observation must
    // stay.
    if (channel->propertyObserver() == this) channel->setPropertyObserver(nullptr);
    keepUntilDue(takeObject(channel));
  } else {
    auto* group = static_cast<AGChannelGroup*>(record->ptr);
    if (audioGraph_) {
      // Nodes are removed only while there is a graph; after teardown() they went with it.
      if (group->mixerNode) AG_CHECK(audioGraph_->removeNode(group->mixerNode), "AUGraphRemoveNode");
      if (group->converterNode) AG_CHECK(audioGraph_->removeNode(group->converterNode), "AUGraphRemoveNode");
    }
    // A group takes its members along, nested groups included, all in the same batch.
    for (int i = 0; i < group->channelCount; ++i) detachChannel(group->channels[i], batch);
    batch.groups.push_back(group);
  }
  batch.records.push_back(record);
}

// For records that the audio thread cannot be reading: ones never installed, and the whole tree in
// the destructor after the graph is closed.
void AGAudioController::releaseResourcesForChannel(AGChannel* record) {
  AGRetiredBatch batch;
  detachChannel(record, batch);
  // No I/O unit: freed at once.
  retirement_->retire(nullptr, std::move(batch));
}

// Called by a channel when one of its properties changes. The value goes to the channel's record
// and to its mixer bus; without a mixer only the record is updated. A channel that is in no group
// is ignored.
void AGAudioController::channelPropertyDidChange(AGAudioPlayable& channel, AGAudioPlayable::Property property) {
  int index = 0;
  AGChannelGroup* group = tree_->groupContaining(AGChannelTree::keyOf(&channel), &channel, &index);
  if (!group) return;
  AGChannel* record = group->channels[index];
  plat::AudioUnit* mixer = group->mixerAudioUnit;
  const auto bus = UInt32(index);
  using Property = AGAudioPlayable::Property;
  switch (property) {
    case Property::Volume:
      record->volume.store(channel.volume(), std::memory_order_relaxed);
      setBusParameter(mixer, index, plat::MixerParam::Volume, channel.volume(),
                      "AudioUnitSetParameter(kMultiChannelMixerParam_Volume)");
      break;
    case Property::Pan:
      record->pan.store(channel.pan(), std::memory_order_relaxed);
      setBusParameter(mixer, index, plat::MixerParam::Pan, AGMixerPan(channel.pan()),
                      "AudioUnitSetParameter(kMultiChannelMixerParam_Pan)");
      break;
    case Property::ChannelIsPlaying:
    case Property::ChannelIsMuted: {
      const bool audible = channel.channelIsPlaying() && !channel.channelIsMuted();
      if (property == Property::ChannelIsPlaying) {
        record->playing.store(audible, std::memory_order_relaxed);
      } else {
        record->muted = channel.channelIsMuted();
      }
      // The bus is heard only when the channel plays and is not muted, whichever of the two has
      // changed.
      setBusParameter(mixer, index, plat::MixerParam::Enable, audible ? 1.0f : 0.0f,
                      "AudioUnitSetParameter(kMultiChannelMixerParam_Enable)");
      break;
    }
    case Property::AudioDescription: {
      const AudioStreamBasicDescription format = channel.audioDescription();
      // A sample rate of 0 means that the channel names no format of its own and uses the
      // controller's.
      record->audioDescription = format.mSampleRate != 0 ? format : audioDescription_;
      if (mixer) {
        AG_CHECK(mixer->setStreamFormat(plat::Scope::Input, bus, record->audioDescription),
                 "AudioUnitSetProperty(kAudioUnitProperty_StreamFormat)");
      }
      // Comes after the record's format is set, since that is what the converter is compared with.
      refreshLinkbusFloatConverter(record);
      break;
    }
  }
}

// --- Groups -----------------------------------------------------------------

AGChannelGroup* AGAudioController::createChannelGroup() {
  return createChannelGroupWithinChannelGroup(tree_->topGroup());
}

// Makes an empty group as a member of the parent. Null when the parent is full or the record could
// not be installed.
AGChannelGroup* AGAudioController::createChannelGroupWithinChannelGroup(AGChannelGroup* parent) {
  parent = tree_->resolve(parent);
  if (parent->channelCount >= kAGMaximumChannelsPerGroup) {
    AGLog("Maximum channels reached in group %p", static_cast<void*>(parent));
    return nullptr;
  }
  AGChannelGroup* group = tree_->makeGroup();
  AGChannel* record = group->channel;

  if (!performSynchronousMessageExchangeWithBlock(
          [parent, record] { parent->channels[parent->channelCount++] = record; })) {
    // Never reached the audio thread, so the record and the group can be deleted directly.
    delete record;
    delete group;
    return nullptr;
  }
  // The exchange has raised the count, so the new record is the last one: with 3 members before,
  // the count is 4 and the index 3.
  configureChannelsInRange(parent->channelCount - 1, 1, parent);
  AG_CHECK(updateGraph(), "Update graph");
  return group;
}

void AGAudioController::removeChannelGroup(AGChannelGroup* group) {
  int index = 0;
  AGChannelGroup* parent = tree_->parentOfGroup(group, &index);
  if (!parent) return;
  const int oldCount = parent->channelCount;
  // A group's record is matched by the group pointer with a null userInfo, where a channel's
  // record carries the channel.
  const AGChannelKey key{group, nullptr};
  std::vector<AGChannel*> removed;
  removed.reserve(size_t(oldCount));
  if (!performSynchronousMessageExchangeWithBlock(
          [parent, &key, &removed] { AGRemoveChannelsFromGroup(parent, &key, 1, removed); })) {
    return;
  }
  finishRemoval(parent, oldCount, removed);
}

std::vector<AGChannelGroup*> AGAudioController::topLevelChannelGroups() const { return tree_->groupsIn(nullptr); }

std::vector<AGChannelGroup*> AGAudioController::channelGroupsInChannelGroup(AGChannelGroup* group) const {
  return tree_->groupsIn(group);
}

// A group's volume is a setting of its bus on the parent's mixer, so a group without a parent is
// left alone, the top-level one included. Pan and mute work the same way.
void AGAudioController::setVolume(float volume, AGChannelGroup* group) {
  int index = 0;
  AGChannelGroup* parent = tree_->parentOfGroup(group, &index);
  if (!parent) return;
  group->channel->volume.store(volume, std::memory_order_relaxed);
  setBusParameter(parent->mixerAudioUnit, index, plat::MixerParam::Volume, volume,
                  "AudioUnitSetParameter(kMultiChannelMixerParam_Volume)");
}

float AGAudioController::volumeForChannelGroup(AGChannelGroup* group) const {
  return tree_->resolve(group)->channel->volume.load(std::memory_order_relaxed);
}

void AGAudioController::setPan(float pan, AGChannelGroup* group) {
  int index = 0;
  AGChannelGroup* parent = tree_->parentOfGroup(group, &index);
  if (!parent) return;
  group->channel->pan.store(pan, std::memory_order_relaxed);
  setBusParameter(parent->mixerAudioUnit, index, plat::MixerParam::Pan, AGMixerPan(pan),
                  "AudioUnitSetParameter(kMultiChannelMixerParam_Pan)");
}

float AGAudioController::panForChannelGroup(AGChannelGroup* group) const {
  return tree_->resolve(group)->channel->pan.load(std::memory_order_relaxed);
}

void AGAudioController::setMuted(bool muted, AGChannelGroup* group) {
  int index = 0;
  AGChannelGroup* parent = tree_->parentOfGroup(group, &index);
  if (!parent) return;
  AGChannel* record = group->channel;
  record->muted = muted;
  // Lifting the mute does not make a group heard that is not playing.
  const bool audible = record->playing.load(std::memory_order_relaxed) && !muted;
  setBusParameter(parent->mixerAudioUnit, index, plat::MixerParam::Enable, audible ? 1.0f : 0.0f,
                  "AudioUnitSetParameter(kMultiChannelMixerParam_Enable)");
}

bool AGAudioController::channelGroupIsMuted(AGChannelGroup* group) const {
  return tree_->resolve(group)->channel->muted;
}

// --- Callback tables --------------------------------------------------------

bool AGRemoveCallbackFromTable(AGCallbackTable* table, AGGenericCallback callback, void* userInfo) {
  // Removes the first entry in which both the function and the object match; the same pair entered
  // twice needs two calls. Later entries move up one place, so f, g, h without f becomes g, h in
  // the same order, and the freed slot is cleared.
  for (int i = 0; i < table->count; ++i) {
    if (table->callbacks[i].callback != callback || table->callbacks[i].userInfo != userInfo) continue;
    for (int j = i; j < table->count - 1; ++j) table->callbacks[j] = table->callbacks[j + 1];
    table->callbacks[--table->count] = AGCallback{};
    return true;
  }
  return false;
}

// Appends an entry to a record's table by an exchange, so rendering does not meet a half-written
// one. False when the table is full or the exchange failed; callers retain the object only after
// true.
bool AGAudioController::addCallback(AGGenericCallback callback, void* userInfo, uint8_t flags, AGChannel* record) {
  if (record->callbacks.count >= kAGMaximumCallbacksPerTable) {
    AGLog("Warning: Maximum number of callbacks reached");
    return false;
  }
  AGCallbackTable* table = &record->callbacks;
  return performSynchronousMessageExchangeWithBlock([table, callback, userInfo, flags] {
    table->callbacks[table->count] = AGCallback{callback, userInfo, flags};
    ++table->count;
  });
}

// The result tells whether the entry was there; callers release the object only then, which keeps
// the count in retained_ in step with the tables.
bool AGAudioController::removeCallback(AGGenericCallback callback, void* userInfo, AGChannel* record) {
  bool found = false;
  AGCallbackTable* table = &record->callbacks;
  performSynchronousMessageExchangeWithBlock(
      [table, callback, userInfo, &found] { found = AGRemoveCallbackFromTable(table, callback, userInfo); });
  return found;
}

bool AGAudioController::addCallbackForChannel(AGGenericCallback callback, void* userInfo, uint8_t flags,
                                              AGAudioPlayable* channel) {
  AGChannel* record = tree_->recordForChannel(channel);
  // The channel's bus applies its filters and receivers itself: no rewiring.
  return record && addCallback(callback, userInfo, flags, record);
}

bool AGAudioController::addCallbackForChannelGroup(AGGenericCallback callback, void* userInfo, uint8_t flags,
                                                   AGChannelGroup* group) {
  group = tree_->resolve(group);
  if (!addCallback(callback, userInfo, flags, group->channel)) return false;
  // A group with filters or receivers is wired differently.
  rewireGroup(group);
  AG_CHECK(updateGraph(), "Update graph");
  return true;
}

bool AGAudioController::removeCallbackFromChannel(AGGenericCallback callback, void* userInfo,
                                                  AGAudioPlayable* channel) {
  AGChannel* record = tree_->recordForChannel(channel);
  // As with adding, the channel's wiring does not depend on its callbacks, so nothing is rewired.
  return record && removeCallback(callback, userInfo, record);
}

bool AGAudioController::removeCallbackFromChannelGroup(AGGenericCallback callback, void* userInfo,
                                                       AGChannelGroup* group) {
  group = tree_->resolve(group);
  if (!removeCallback(callback, userInfo, group->channel)) return false;
  rewireGroup(group);
  AG_CHECK(updateGraph(), "Update graph");
  return true;
}

// Lists the objects of the entries that share a bit with `flags`, in table order; 0 selects every
// entry.
std::vector<void*> AGAudioController::associatedObjectsFromTable(const AGCallbackTable& table, uint8_t flags) {
  std::vector<void*> out;
  for (int i = 0; i < table.count; ++i) {
    if (flags == 0 || (table.callbacks[i].flags & flags)) out.push_back(table.callbacks[i].userInfo);
  }
  return out;
}

namespace {

// Casts without checking, so the caller has to pick entries of one kind. The flag given at adding
// does that for filters and output receivers; the timing table holds one kind throughout.
template <typename T>
std::vector<T*> typed(const std::vector<void*>& objects) {
  std::vector<T*> out;
  out.reserve(objects.size());
  for (void* object : objects) out.push_back(static_cast<T*>(object));
  return out;
}

}  // namespace

bool AGAudioController::addFilter(const std::shared_ptr<AGAudioFilter>& filter) {
  return addFilter(filter, tree_->topGroup());
}

bool AGAudioController::addFilter(const std::shared_ptr<AGAudioFilter>& filter, AGAudioPlayable* channel) {
  if (!filter ||
      !addCallbackForChannel(AGGeneric(filter->filterCallback()), filter.get(), kAGCallbackIsFilter, channel))
    return false;
  // Retained after the entry is in place, so a failed add leaves no use behind; until then the
  // caller's shared pointer keeps the filter alive.
  retainObject(filter);
  return true;
}

bool AGAudioController::addFilter(const std::shared_ptr<AGAudioFilter>& filter, AGChannelGroup* group) {
  if (!filter ||
      !addCallbackForChannelGroup(AGGeneric(filter->filterCallback()), filter.get(), kAGCallbackIsFilter, group))
    return false;
  retainObject(filter);
  return true;
}

bool AGAudioController::removeFilter(AGAudioFilter* filter) { return removeFilter(filter, tree_->topGroup()); }

bool AGAudioController::removeFilter(AGAudioFilter* filter, AGAudioPlayable* channel) {
  if (!filter || !removeCallbackFromChannel(AGGeneric(filter->filterCallback()), filter, channel)) return false;
  // A cycle that began before the removal may still be calling the filter, so its release waits
  // for the audio thread.
  releaseObjectAfterRender(filter);
  return true;
}

bool AGAudioController::removeFilter(AGAudioFilter* filter, AGChannelGroup* group) {
  if (!filter || !removeCallbackFromChannelGroup(AGGeneric(filter->filterCallback()), filter, group)) return false;
  releaseObjectAfterRender(filter);
  return true;
}

std::vector<AGAudioFilter*> AGAudioController::filters() const { return filtersForChannelGroup(tree_->topGroup()); }

std::vector<AGAudioFilter*> AGAudioController::filtersForChannel(AGAudioPlayable* channel) const {
  const AGChannel* record = tree_->recordForChannel(channel);
  if (!record) return {};
  return typed<AGAudioFilter>(associatedObjectsFromTable(record->callbacks, kAGCallbackIsFilter));
}

std::vector<AGAudioFilter*> AGAudioController::filtersForChannelGroup(AGChannelGroup* group) const {
  return typed<AGAudioFilter>(
      associatedObjectsFromTable(tree_->resolve(group)->channel->callbacks, kAGCallbackIsFilter));
}

bool AGAudioController::addOutputReceiver(const std::shared_ptr<AGAudioReceiver>& receiver) {
  return addOutputReceiver(receiver, tree_->topGroup());
}

bool AGAudioController::addOutputReceiver(const std::shared_ptr<AGAudioReceiver>& receiver, AGAudioPlayable* channel) {
  if (!receiver || !addCallbackForChannel(AGGeneric(receiver->receiverCallback()), receiver.get(),
                                          kAGCallbackIsOutputCallback, channel))
    return false;
  retainObject(receiver);
  return true;
}

bool AGAudioController::addOutputReceiver(const std::shared_ptr<AGAudioReceiver>& receiver, AGChannelGroup* group) {
  if (!receiver || !addCallbackForChannelGroup(AGGeneric(receiver->receiverCallback()), receiver.get(),
                                               kAGCallbackIsOutputCallback, group))
    return false;
  retainObject(receiver);
  return true;
}

bool AGAudioController::removeOutputReceiver(AGAudioReceiver* receiver) {
  return removeOutputReceiver(receiver, tree_->topGroup());
}

bool AGAudioController::removeOutputReceiver(AGAudioReceiver* receiver, AGAudioPlayable* channel) {
  if (!receiver || !removeCallbackFromChannel(AGGeneric(receiver->receiverCallback()), receiver, channel)) return false;
  releaseObjectAfterRender(receiver);
  return true;
}

bool AGAudioController::removeOutputReceiver(AGAudioReceiver* receiver, AGChannelGroup* group) {
  if (!receiver || !removeCallbackFromChannelGroup(AGGeneric(receiver->receiverCallback()), receiver, group))
    return false;
  releaseObjectAfterRender(receiver);
  return true;
}

std::vector<AGAudioReceiver*> AGAudioController::outputReceivers() const {
  return outputReceiversForChannelGroup(tree_->topGroup());
}

std::vector<AGAudioReceiver*> AGAudioController::outputReceiversForChannel(AGAudioPlayable* channel) const {
  const AGChannel* record = tree_->recordForChannel(channel);
  if (!record) return {};
  return typed<AGAudioReceiver>(associatedObjectsFromTable(record->callbacks, kAGCallbackIsOutputCallback));
}

std::vector<AGAudioReceiver*> AGAudioController::outputReceiversForChannelGroup(AGChannelGroup* group) const {
  return typed<AGAudioReceiver>(
      associatedObjectsFromTable(tree_->resolve(group)->channel->callbacks, kAGCallbackIsOutputCallback));
}

bool AGAudioController::addTimingReceiver(const std::shared_ptr<AGAudioTimingReceiver>& receiver) {
  if (!receiver) return false;
  if (timingCallbacks_->count >= kAGMaximumCallbacksPerTable) {
    AGLog("Warning: Maximum number of callbacks reached");
    return false;
  }
  // Retained before the exchange here, and given back below if the entry was not installed.
  retainObject(receiver);
  AGCallbackTable* table = timingCallbacks_.get();
  const AGCallback entry{AGGeneric(receiver->timingReceiverCallback()), receiver.get(), 0};
  if (!performSynchronousMessageExchangeWithBlock([table, entry] { table->callbacks[table->count++] = entry; })) {
    releaseObject(receiver.get());
    return false;
  }
  return true;
}

bool AGAudioController::removeTimingReceiver(AGAudioTimingReceiver* receiver) {
  if (!receiver) return false;
  bool found = false;
  AGCallbackTable* table = timingCallbacks_.get();
  const AGGenericCallback callback = AGGeneric(receiver->timingReceiverCallback());
  performSynchronousMessageExchangeWithBlock(
      [table, callback, receiver, &found] { found = AGRemoveCallbackFromTable(table, callback, receiver); });
  // A receiver that was not in the table has no use to give back.
  if (found) releaseObjectAfterRender(receiver);
  return found;
}

std::vector<AGAudioTimingReceiver*> AGAudioController::timingReceivers() const {
  return typed<AGAudioTimingReceiver>(associatedObjectsFromTable(*timingCallbacks_, 0));
}

// --- Inter-app output -------------------------------------------------------

void AGAudioController::setLinkbusOutputPort(const std::shared_ptr<AGLinkbusOutputPort>& port,
                                             AGAudioPlayable* channel) {
  if (AGChannel* record = tree_->recordForChannel(channel)) setLinkbusOutputPortForChannelElement(port, record);
}

void AGAudioController::setLinkbusOutputPort(const std::shared_ptr<AGLinkbusOutputPort>& port, AGChannelGroup* group) {
  setLinkbusOutputPortForChannelElement(port, tree_->resolve(group)->channel);
}

// Sets, replaces or, with null, removes a record's output port. What needs allocating is prepared
// here, the exchange only swaps pointers, and what comes out is retired afterwards, so the audio
// thread neither allocates nor frees. Setting the same port again does nothing.
void AGAudioController::setLinkbusOutputPortForChannelElement(const std::shared_ptr<AGLinkbusOutputPort>& port,
                                                              AGChannel* record) {
  if (record->linkbusOutputPort == port) return;
  // Swaps only: what is replaced ends up here and is freed on the main thread.
  std::shared_ptr<AGLinkbusOutputPort> swapped = port;
  std::unique_ptr<AGFloatConverter> converter;
  AudioBufferList* scratch = nullptr;
  if (port) {
    // A converter already in the record is kept and gives the format for the scratch list and the
    // port.
    if (!record->linkbusFloatConverter) converter = std::make_unique<AGFloatConverter>(record->audioDescription);
    AGFloatConverter* active = converter ? converter.get() : record->linkbusFloatConverter.get();
    if (!record->linkbusScratchBuffer) {
      scratch = AGAudioBufferListCreate(&active->floatingPointAudioDescription(), int(kAGMaximumFramesPerSlice));
    }
    // The port learns its format before rendering can see it.
    port->setClientFormat(active->floatingPointAudioDescription());
  }
  // A new port installs only the parts prepared for it; no port takes the
  // record's parts out with it.
  const bool dropParts = !port;
  if (!performSynchronousMessageExchangeWithBlock([record, &swapped, &converter, &scratch, dropParts] {
        record->linkbusOutputPort.swap(swapped);
        if (converter || dropParts) record->linkbusFloatConverter.swap(converter);
        if (scratch || dropParts) std::swap(record->linkbusScratchBuffer, scratch);
      })) {
    // Never installed (null without a port); the audio thread keeps the old port.
    AGAudioBufferListDispose(scratch);
    return;
  }
  // The old port and converter parts may be in a cycle that is still running.
  retireLinkbusParts(std::move(converter), scratch, std::move(swapped));
  // A group is wired differently with a port than without one; a channel is not, so it needs no
  // rewiring.
  if (record->type == kAGChannelTypeGroup) {
    rewireGroup(static_cast<AGChannelGroup*>(record->ptr));
    AG_CHECK(updateGraph(), "Update graph");
  }
}

// Follows a change of the record's format. Nothing is done without a converter or when the format
// is the same.
void AGAudioController::refreshLinkbusFloatConverter(AGChannel* record) {
  if (!record->linkbusFloatConverter) return;
  const AudioStreamBasicDescription& old = record->linkbusFloatConverter->sourceFormat();
  if (AGSameFormat(old, record->audioDescription)) return;
  auto converter = std::make_unique<AGFloatConverter>(record->audioDescription);
  // A format with more channels needs a scratch list of its own.
  AudioBufferList* scratch = nullptr;
  // A larger list is kept: with 2 buffers in place, a format of 1 channel reuses it and one of 4
  // channels gets a new list.
  if (!record->linkbusScratchBuffer ||
      record->linkbusScratchBuffer->mNumberBuffers < converter->floatingPointAudioDescription().mChannelsPerFrame) {
    scratch = AGAudioBufferListCreate(&converter->floatingPointAudioDescription(), int(kAGMaximumFramesPerSlice));
  }
  if (!performSynchronousMessageExchangeWithBlock([record, &converter, &scratch] {
        record->linkbusFloatConverter.swap(converter);
        if (scratch) std::swap(record->linkbusScratchBuffer, scratch);
      })) {
    AGAudioBufferListDispose(scratch);  // never installed; the new converter goes with `converter`
    return;
  }
  retireLinkbusParts(std::move(converter), scratch, nullptr);
}

// Hands the replaced parts to the retirement, which then owns them. Null parts are left out, as
// when only the converter was replaced and there is no port to give up.
void AGAudioController::retireLinkbusParts(std::unique_ptr<AGFloatConverter> converter, AudioBufferList* scratch,
                                           std::shared_ptr<AGLinkbusOutputPort> port) {
  AGRetiredBatch batch;
  if (port) batch.objects.push_back(std::move(port));
  if (converter) batch.converters.push_back(std::move(converter));
  if (scratch) batch.lists.push_back(scratch);
  retireAfterRender(std::move(batch));
}

// --- Plain functions --------------------------------------------------------

AudioBufferList* AGAudioBufferListCreate(const AudioStreamBasicDescription* format, int frames) {
  if (!format || frames < 0) return nullptr;
  // Non-interleaved sound has one buffer per channel, interleaved sound one buffer for all. For
  // 512 frames at 4 bytes per frame, non-interleaved stereo gets two buffers of 2048 bytes and
  // interleaved stereo one of 2048. The caller owns the list and frees it with
  // AGAudioBufferListDispose().
  const bool nonInterleaved = format->mFormatFlags & kAudioFormatFlagIsNonInterleaved;
  const UInt32 buffers = nonInterleaved ? format->mChannelsPerFrame : 1;
  auto* list = static_cast<AudioBufferList*>(std::calloc(1, audioBufferListSize(buffers)));
  if (!list) return nullptr;
  list->mNumberBuffers = buffers;
  const size_t bytes = size_t(format->mBytesPerFrame) * size_t(frames);
  for (UInt32 i = 0; i < buffers; ++i) {
    AudioBuffer& buffer = list->mBuffers[i];
    buffer.mNumberChannels = nonInterleaved ? 1 : format->mChannelsPerFrame;
    buffer.mDataByteSize = UInt32(bytes);
    // Zero frames give a list whose buffers have a null mData, which is not a failure.
    if (bytes == 0) continue;
    buffer.mData = std::calloc(1, bytes);
    if (!buffer.mData) {
      // Lowers the count to the buffers allocated so far, so the disposal frees just those and the
      // list.
      list->mNumberBuffers = i;
      AGAudioBufferListDispose(list);
      return nullptr;
    }
  }
  return list;
}

// Frees the buffers before the list that names them. Null is accepted, so callers need not test a
// list that was never made.
void AGAudioBufferListDispose(AudioBufferList* list) {
  if (!list) return;
  for (UInt32 i = 0; i < list->mNumberBuffers; ++i) std::free(list->mBuffers[i].mData);
  std::free(list);
}

void AGAudioDescriptionSetChannels(AudioStreamBasicDescription* format, UInt32 channels) {
  if (!format) return;
  // The byte sizes of an interleaved format cover all channels and are scaled: from 2 channels to
  // 1, 4 bytes per frame become 2. Those of a non-interleaved format describe a single channel and
  // stay as they are.
  if (!(format->mFormatFlags & kAudioFormatFlagIsNonInterleaved)) {
    if (format->mChannelsPerFrame > 0) {
      const float ratio = float(channels) / float(format->mChannelsPerFrame);
      format->mBytesPerFrame = UInt32(float(format->mBytesPerFrame) * ratio);
      format->mBytesPerPacket = UInt32(float(format->mBytesPerPacket) * ratio);
    } else {
      // Nothing to scale from: a packed frame of the new channel count.
      format->mBytesPerFrame = channels * (format->mBitsPerChannel / 8);
      format->mBytesPerPacket = format->mBytesPerFrame * format->mFramesPerPacket;
    }
  }
  format->mChannelsPerFrame = channels;
}

// Keeps the sample type and layout of `format` and takes the rate and channel count from `target`;
// `format` is a copy, so the caller's is unchanged.
AudioStreamBasicDescription AGAudioDescriptionAtRateAndChannelsOf(AudioStreamBasicDescription format,
                                                                  const AudioStreamBasicDescription& target) {
  format.mSampleRate = target.mSampleRate;
  AGAudioDescriptionSetChannels(&format, target.mChannelsPerFrame);
  return format;
}

AudioComponentDescription AGMakeAudioComponentDescription(UInt32 manufacturer, UInt32 type, UInt32 subtype) {
  AudioComponentDescription d;
  d.componentManufacturer = manufacturer;
  d.componentType = type;
  d.componentSubType = subtype;
  return d;
}

const AudioStreamBasicDescription* AGAudioControllerGetAudioDescription(AGAudioController* controller) {
  return &controller->audioDescription();
}

const AudioStreamBasicDescription* AGAudioControllerGetInputAudioDescription(AGAudioController* controller) {
  return &controller->inputAudioDescription();
}

int64_t AGAudioControllerSecondsToFrames(AGAudioController* controller, double seconds) {
  // Rounds to the nearest frame: at 44100 Hz half a second is 22050 frames, and 0.00001 seconds,
  // 0.441 of a frame, is 0.
  return std::llround(controller->audioDescription().mSampleRate * seconds);
}

double AGAudioControllerFramesToSeconds(AGAudioController* controller, int64_t frames) {
  // At 44100 Hz, 441 frames are 0.01 seconds. Going to frames and back can differ from the start
  // by the rounding done there.
  return double(frames) / controller->audioDescription().mSampleRate;
}

bool AGAudioControllerSendAsynchronousMessageToMainThread(AGAudioController* controller,
                                                          AGAudioControllerMainThreadMessageHandler handler,
                                                          const void* userInfo, int32_t userInfoLength) {
  return controller->messageExchange().sendAsynchronousMessageToMainThread(handler, userInfo, userInfoLength);
}
