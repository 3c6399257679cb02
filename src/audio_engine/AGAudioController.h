#pragma once
// The one object through which the program plays and records audio.
//
// It owns the processing graph (whose output node is the device's I/O
// unit), a tree of channel groups with one mixer each, the input tables,
// and the message exchange between the main thread and the audio thread.
// Channels, filters and receivers plug in as objects that hand the engine
// a plain function; every render cycle pulls each channel through its
// filters into its group's mixer and on to the output.
//
// Everything here runs on the main thread unless it says otherwise. The
// render path (the engine's callbacks on the audio thread) takes no lock
// and allocates nothing; structural changes reach it only through
// synchronous message exchanges.
//
// Waits (between recovery attempts, between graph-update retries) go
// through plat::Clock::sleepFor: real sleeps normally, an advance of the
// virtual clock in tests.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "audio/Types.h"
#include "audio_engine/AGAudioControllerMessageHost.h"
#include "audio_engine/AGAudioPlayable.h"
#include "foundation/Error.h"
#include "foundation/Observable.h"

class AGAudioControllerMessageExchange;
class AGAudioFilter;
class AGAudioReceiver;
class AGAudioTimingReceiver;
class AGFloatConverter;
class AGLinkbusInputPort;
class AGInputPath;
class AGSessionFollower;
class AGRenderRetirement;
class AGChannelTree;
struct AGRetiredBatch;
class AGLinkbusOutputPort;
struct AGCallbackTable;
struct AGChannel;
struct AGChannelGroup;
using AGGenericCallback = void (*)();
namespace plat {
struct AudioSessionChange;
class AudioGraph;
class AudioUnit;
class Timer;
}  // namespace plat

// Posted (object: the controller) after the graph was rebuilt to recover
// from a system error; whatever owns nodes of its own rebuilds them then.
extern const char* const AGAudioControllerDidRecreateGraphNotification;
// The prefix of the engine's notification and thread names.
extern const char* const AGAudioControllerDomainPrefix;
// Posted (object: the controller) when an audio-session interruption begins
// and when it ends.
extern const char* const AGAudioControllerSessionInterruptionBeganNotification;
extern const char* const AGAudioControllerSessionInterruptionEndedNotification;

class AGAudioController final : public AGAudioControllerMessageHost, private AGAudioPlayable::Observer {
 public:
  using Block = std::function<void()>;

  // Linear PCM, 44100 Hz, stereo.
  static AudioStreamBasicDescription interleaved16BitStereoAudioDescription();
  static AudioStreamBasicDescription nonInterleaved16BitStereoAudioDescription();
  static AudioStreamBasicDescription nonInterleavedFloatStereoAudioDescription();
  static AudioStreamBasicDescription audioUnitCanonicalAudioDescription();  // 8.24 fixed point

  // Sets up the session and the graph. A controller is made even when the
  // audio system could not be set up: audioGraph() is then null, lastError()
  // says why and start() fails with that error.
  explicit AGAudioController(const AudioStreamBasicDescription& audioDescription, bool inputEnabled = false,
                             bool useVoiceProcessing = false);
  ~AGAudioController() override;
  AGAudioController(const AGAudioController&) = delete;
  AGAudioController& operator=(const AGAudioController&) = delete;

  // The most recently made controller that still exists, or null.
  static AGAudioController* currentController();

  // --- Life cycle ---------------------------------------------------------

  // Starts the graph; a failing start is recovered from (up to 3 attempts,
  // one without a pause when the sound server does not answer) unless
  // `recoveringFromErrors` is false. On failure *error (when given)
  // says why. A start whose input status update failed still starts the
  // graph but answers false with that error.
  bool start(plat::Error* error = nullptr, bool recoveringFromErrors = true);
  void stop();
  // While the graph exists, no interruption is in force and it was started.
  // Any thread.
  bool running() const override;

  // Applies wiring changes to a running graph, retrying while the platform
  // says it cannot now; 0 at once when not running.
  OSStatus updateGraph();
  bool setup();
  void teardown();
  bool attemptRecoveryFromSystemError(plat::Error* error);
  // Every second on the run loop the controller was made on.
  void housekeeping();

  static bool voiceProcessingAvailable();

  // --- Properties ---------------------------------------------------------

  const AudioStreamBasicDescription& audioDescription() const { return audioDescription_; }
  bool inputEnabled() const { return inputEnabled_; }
  plat::AudioGraph* audioGraph() const { return audioGraph_.get(); }
  // Counts graph teardowns: units of an older graph are gone. Any thread.
  uint64_t graphGeneration() const { return graphGeneration_.load(std::memory_order_acquire); }
  plat::AudioUnit* audioUnit() const { return ioAudioUnit_; }
  const std::optional<plat::Error>& lastError() const { return lastError_; }
  bool hasSystemError() const { return hasSystemError_; }
  plat::Timer* housekeepingTimer() const { return housekeepingTimer_.get(); }

  // --- Audio session ------------------------------------------------------

  // The stored category, except that the recording categories read as
  // MediaPlayback while no input is available (that is what is applied).
  UInt32 audioSessionCategory() const;
  void setAudioSessionCategory(UInt32 category);
  bool allowMixingWithOtherApps() const { return allowMixingWithOtherApps_; }
  void setAllowMixingWithOtherApps(bool allow);
  bool enableBluetoothInput() const { return enableBluetoothInput_; }
  void setEnableBluetoothInput(bool enable);
  // Seconds; 0 means the platform's default. Any thread.
  double preferredBufferDuration() const override;
  // Applied at least 0.01 s while voice processing is in use.
  void setPreferredBufferDuration(float seconds);
  float currentBufferDuration() const { return currentBufferDuration_.get(); }
  plat::Observable<float>& currentBufferDurationProperty() { return currentBufferDuration_; }
  bool inputGainAvailable() const;
  float inputGain() const;
  void setInputGain(float gain);
  // Seconds, cached until a route or input availability changes.
  double inputLatency() const;
  double outputLatency() const;

  bool voiceProcessingEnabled() const { return voiceProcessingEnabled_; }
  void setVoiceProcessingEnabled(bool enabled);
  bool voiceProcessingOnlyForSpeakerAndMicrophone() const { return voiceProcessingOnlyForSpeakerAndMicrophone_; }
  void setVoiceProcessingOnlyForSpeakerAndMicrophone(bool only);
  // Voice processing is on, input is enabled and (unless restricted to the
  // speaker) the device speaker plays.
  bool usingVPIO() const;
  // The I/O node's kind no longer matches usingVPIO() (logged).
  bool mustUpdateVoiceProcessingSettings();
  // Swaps the I/O node for one of the current kind, keeping the wiring.
  void replaceIONode();

  // "Linkbus" and false while the top-level inter-app output's destinations
  // play the audio live; otherwise the session's route and whether it is
  // the device speaker.
  std::string audioRoute() const;
  bool playingThroughDeviceSpeaker() const;
  bool interrupted() const { return interrupted_.load(std::memory_order_acquire); }

  // Observable properties: observers hear before (prior) and after every
  // change. Main thread.
  enum class Property {
    NumberOfInputChannels,
    InputAudioDescription,
    AudioInputAvailable,
    AudioRoute,
    PlayingThroughDeviceSpeaker,
    LinkbusInputPort,  // setLinkbusInputPort replaced the port
  };
  using PropertyObserver = std::function<void(Property property, bool prior)>;
  uint64_t addPropertyObserver(PropertyObserver observer);
  void removePropertyObserver(uint64_t token);

  // Handlers of the application's and the session's events (main thread).
  void applicationWillEnterForeground();
  void applicationDidEnterBackground();
  void sessionInterruption(UInt32 interruptionState);

  // --- Input --------------------------------------------------------------
  // Captured audio reaches input filters and receivers through input tables:
  // one per distinct selection of input channels (an empty selection means
  // every channel: the default table). Each table delivers its own format.

  bool addInputReceiver(const std::shared_ptr<AGAudioReceiver>& receiver);
  bool addInputReceiver(const std::shared_ptr<AGAudioReceiver>& receiver, const std::vector<int>& channels);
  bool addInputFilter(const std::shared_ptr<AGAudioFilter>& filter);
  bool addInputFilter(const std::shared_ptr<AGAudioFilter>& filter, const std::vector<int>& channels);
  bool removeInputReceiver(AGAudioReceiver* receiver);
  bool removeInputFilter(AGAudioFilter* filter);
  // Of every table, table by table.
  std::vector<AGAudioReceiver*> inputReceivers() const;
  std::vector<AGAudioFilter*> inputFilters() const;

  // The default table's channels: its selection, else 0 up to the channels
  // it can carry.
  std::vector<int> inputChannelSelection() const;
  void setInputChannelSelection(const std::vector<int>& selection);
  // 0: every table delivers the controller's format; 1: the raw input
  // format, narrowed to the table's selection.
  int32_t inputMode() const { return inputMode_; }
  void setInputMode(int32_t mode);
  // A table without a selection delivers, in each of its channels, the mean
  // of every input channel instead of input channel k in channel k: for an
  // input that is one recording rather than separate sources. Off by default.
  bool mixesInputChannels() const { return mixesInputChannels_; }
  void setMixesInputChannels(bool mix);
  uint64_t numberOfInputChannels() const { return numberOfInputChannels_; }
  bool audioInputAvailable() const { return audioInputAvailable_; }
  // The format the default table delivers.
  const AudioStreamBasicDescription& inputAudioDescription() const;
  // Rebuilds the input tables, raw list and converters after any change of
  // input device, route, inter-app input, selection or mode. False when the
  // channel count could not be read (lastError() says why) or without graph.
  bool updateInputDeviceStatus();

  // --- Level meters and inter-app audio ----------------------------------
  // Decibels (10 log10 of the mean magnitude and of the peak) since the
  // previous reading; -infinity before any audio. The first reading switches
  // the meter on. Either pointer may be null. Main thread.
  void inputAveragePowerLevel(float* averagePower, float* peakLevel);
  void outputAveragePowerLevel(float* averagePower, float* peakLevel);
  // From another thread the first reading is handed to the main thread.
  void averagePowerLevel(float* averagePower, float* peakLevel, AGChannelGroup* group);
  // A channel's part of its group's mix: decibels (10 log10 of the mean
  // square, 20 log10 of the peak) of what the group's mixer took from it in
  // the last cycle, after the channel's volume and pan; the mixer's floor
  // (plat::MixerUnit::kMeterFloor) for silence, for a channel that is off and
  // until a cycle has run. The first reading switches the group's metering
  // on, for a rebuilt graph's mixer too. False, with nothing written, for a
  // channel in no group or without a graph. Main thread.
  bool channelAveragePowerLevel(float* averagePower, float* peakLevel, AGAudioPlayable* channel);

  // Audio from other programs replaces the device's input while the port
  // has a source.
  void setLinkbusInputPort(std::shared_ptr<AGLinkbusInputPort> port);
  AGLinkbusInputPort* linkbusInputPort() const { return linkbusInputPort_.get(); }
  // The top-level output, offered to other programs.
  void setLinkbusOutputPort(const std::shared_ptr<AGLinkbusOutputPort>& port);
  AGLinkbusOutputPort* linkbusOutputPort() const;

  // Zeroes the device output after every render cycle.
  bool muteOutput() const { return muteOutput_.load(std::memory_order_relaxed); }
  void setMuteOutput(bool mute) { muteOutput_.store(mute, std::memory_order_relaxed); }
  // The volume of the top-level mixer's output.
  float masterOutputVolume() const { return masterOutputVolume_; }
  void setMasterOutputVolume(float volume);

  // --- Channels and groups ------------------------------------------------
  // A group argument is a handle from createChannelGroup…; null stands for
  // the top-level group where an operation accepts it.

  // Adds to the top-level group. A channel already registered moves: it is
  // removed first. A group holds at most 100 members.
  void addChannels(const std::vector<std::shared_ptr<AGAudioPlayable>>& channels);
  void addChannels(const std::vector<std::shared_ptr<AGAudioPlayable>>& channels, AGChannelGroup* group);
  // From whatever groups hold them; channels not registered are skipped.
  void removeChannels(const std::vector<AGAudioPlayable*>& channels);
  void removeChannels(const std::vector<AGAudioPlayable*>& channels, AGChannelGroup* group);
  // Every channel of the tree, depth first in slot order.
  std::vector<AGAudioPlayable*> channels() const;
  std::vector<AGAudioPlayable*> channelsInChannelGroup(AGChannelGroup* group) const;

  AGChannelGroup* createChannelGroup();
  // Null when the parent is full.
  AGChannelGroup* createChannelGroupWithinChannelGroup(AGChannelGroup* parent);
  void removeChannelGroup(AGChannelGroup* group);
  std::vector<AGChannelGroup*> topLevelChannelGroups() const;
  std::vector<AGChannelGroup*> channelGroupsInChannelGroup(AGChannelGroup* group) const;
  AGChannelGroup* topGroup() const;

  // Groups made with createChannelGroup…; pan ±1 reaches the mixer as ±0.999.
  void setVolume(float volume, AGChannelGroup* group);
  float volumeForChannelGroup(AGChannelGroup* group) const;
  void setPan(float pan, AGChannelGroup* group);
  float panForChannelGroup(AGChannelGroup* group) const;
  void setMuted(bool muted, AGChannelGroup* group);
  bool channelGroupIsMuted(AGChannelGroup* group) const;

  // --- Filters and receivers ----------------------------------------------
  // At most 15 per channel or group (filters and output receivers share the
  // table); a refused object is not kept. Adds and removes answer whether
  // they happened. Filters run last added first: each pulls its audio
  // through the one added before it.

  bool addFilter(const std::shared_ptr<AGAudioFilter>& filter);
  bool addFilter(const std::shared_ptr<AGAudioFilter>& filter, AGAudioPlayable* channel);
  bool addFilter(const std::shared_ptr<AGAudioFilter>& filter, AGChannelGroup* group);
  bool removeFilter(AGAudioFilter* filter);
  bool removeFilter(AGAudioFilter* filter, AGAudioPlayable* channel);
  bool removeFilter(AGAudioFilter* filter, AGChannelGroup* group);
  std::vector<AGAudioFilter*> filters() const;
  std::vector<AGAudioFilter*> filtersForChannel(AGAudioPlayable* channel) const;
  std::vector<AGAudioFilter*> filtersForChannelGroup(AGChannelGroup* group) const;

  bool addOutputReceiver(const std::shared_ptr<AGAudioReceiver>& receiver);
  bool addOutputReceiver(const std::shared_ptr<AGAudioReceiver>& receiver, AGAudioPlayable* channel);
  bool addOutputReceiver(const std::shared_ptr<AGAudioReceiver>& receiver, AGChannelGroup* group);
  bool removeOutputReceiver(AGAudioReceiver* receiver);
  bool removeOutputReceiver(AGAudioReceiver* receiver, AGAudioPlayable* channel);
  bool removeOutputReceiver(AGAudioReceiver* receiver, AGChannelGroup* group);
  std::vector<AGAudioReceiver*> outputReceivers() const;
  std::vector<AGAudioReceiver*> outputReceiversForChannel(AGAudioPlayable* channel) const;
  std::vector<AGAudioReceiver*> outputReceiversForChannelGroup(AGChannelGroup* group) const;

  bool addTimingReceiver(const std::shared_ptr<AGAudioTimingReceiver>& receiver);
  bool removeTimingReceiver(AGAudioTimingReceiver* receiver);
  std::vector<AGAudioTimingReceiver*> timingReceivers() const;

  // --- Inter-app output ---------------------------------------------------
  // Sends a channel's or a group's audio to a port (null detaches).

  void setLinkbusOutputPort(const std::shared_ptr<AGLinkbusOutputPort>& port, AGAudioPlayable* channel);
  void setLinkbusOutputPort(const std::shared_ptr<AGLinkbusOutputPort>& port, AGChannelGroup* group);

  // --- Messaging ----------------------------------------------------------

  // Any thread: queues `block` for the audio thread; `responseBlock` runs on
  // the main thread afterwards. False when the ring is full.
  bool performAsynchronousMessageExchangeWithBlock(Block block, Block responseBlock);
  // Any thread: runs `block` on the audio thread (or here, while stopped)
  // and returns once it has run, after 1 s at most. False when the block did
  // not run and never will: nothing was handed over.
  bool performSynchronousMessageExchangeWithBlock(Block block);
  void pollForMessageResponses();
  // Main thread, after a synchronous exchange that succeeded took `object`
  // (a filter's state, a cancelled block) out of the audio thread's reach:
  // lets it go once no render cycle that may have loaded it still runs, as
  // the controller does with its own records. A caller that served a
  // stalled exchange itself must never free such a thing at once.
  void retireObjectAfterRender(std::shared_ptr<void> object);
  // Main thread: hands `fresh` to the audio thread by storing it in `live`
  // inside one synchronous exchange, then retires what `owner` held as
  // above. When the exchange fails nothing was handed over: `fresh` is
  // dropped unused, the old state stays, and the answer is false.
  template <class State>
  bool swapStateAfterRender(std::atomic<State*>& live, std::unique_ptr<State>& owner,
                            std::unique_ptr<State> fresh) {
    State* next = fresh.get();
    if (!performSynchronousMessageExchangeWithBlock(
            [&live, next] { live.store(next, std::memory_order_seq_cst); })) {
      return false;
    }
    std::shared_ptr<State> old(std::exchange(owner, std::move(fresh)));
    retireObjectAfterRender(std::move(old));
    return true;
  }
  // Audio thread, at the end of every output cycle; any thread while stopped.
  void processPendingMessagesOnRealtimeThread();
  AGAudioControllerMessageExchange& messageExchange() { return *exchange_; }
  // Audio thread: keeps a failed render status for housekeeping to log,
  // since the audio thread may not log.
  void noteRenderFailure(OSStatus status) { renderFailure_.store(status, std::memory_order_relaxed); }

  // --- Wiring -------------------------------------------------------------

  // Brings the graph wiring of `length` slots from `location` of a group
  // (null: the I/O unit, whose slot 0 holds the top-level group) in line
  // with the records.
  void configureChannelsInRange(int location, int length, AGChannelGroup* group);

  AGAudioController* audioController() override { return this; }

 private:
  struct Retained {
    std::shared_ptr<void> object;
    int count = 0;
  };

  // The top-level mixer's render notification, user data the controller:
  // timing receivers before each cycle; mute and the audio thread's
  // messages after it.
  static OSStatus outputRenderNotify(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                     const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                                     AudioBufferList* ioData);

  bool initAudioSession();
  // Adds the I/O node of the kind usingVPIO() asks for and takes its unit;
  // a new graph (`openGraph`) is opened in between. noErr on success.
  OSStatus addIONode(bool openGraph);
  void configureAudioUnit();
  // Takes the session's current buffer duration into the observable property.
  float refreshCurrentBufferDuration();
  // Applies the mix-with-others override where `category` has it
  // (MediaPlayback, PlayAndRecord).
  void applyMixWithOthersOverride(UInt32 category);
  // The top-level inter-app output's destinations play the audio live.
  bool linkbusDestinationsPlayLive() const;
  void linkbusConnectionsChanged();
  void sessionPropertyChanged(const plat::AudioSessionChange& change);
  void refreshGroupLevelMonitor(AGChannelGroup* group);
  void notifyProperty(Property property, bool prior);
  bool addInputCallback(AGGenericCallback callback, void* userInfo, uint8_t flags, const std::vector<int>* channels);
  bool removeInputCallback(AGGenericCallback callback, void* userInfo);
  void setError(std::string_view message, OSStatus status);
  void giveLastError(plat::Error* error);

  void rewireGroup(AGChannelGroup* group);
  // Takes a record (a group's with its whole subtree) out of the graph and
  // out of the controller's keeping, into `batch`: the main thread's part of
  // letting it go.
  void detachChannel(AGChannel* record, AGRetiredBatch& batch);
  // After `removed` left `group` (which had `oldCount` members) in an
  // exchange: rewires the group and retires the records.
  void finishRemoval(AGChannelGroup* group, int oldCount, const std::vector<AGChannel*>& removed);
  // Frees a record that no render cycle has seen (never installed, or the
  // graph is gone).
  void releaseResourcesForChannel(AGChannel* record);
  // False when there is no mixer yet or it refused the count.
  bool setGroupMixerElementCount(AGChannelGroup* group);

  bool addCallback(AGGenericCallback callback, void* userInfo, uint8_t flags, AGChannel* record);
  bool removeCallback(AGGenericCallback callback, void* userInfo, AGChannel* record);
  bool addCallbackForChannel(AGGenericCallback callback, void* userInfo, uint8_t flags, AGAudioPlayable* channel);
  bool addCallbackForChannelGroup(AGGenericCallback callback, void* userInfo, uint8_t flags, AGChannelGroup* group);
  bool removeCallbackFromChannel(AGGenericCallback callback, void* userInfo, AGAudioPlayable* channel);
  bool removeCallbackFromChannelGroup(AGGenericCallback callback, void* userInfo, AGChannelGroup* group);
  static std::vector<void*> associatedObjectsFromTable(const AGCallbackTable& table, uint8_t flags);
  std::vector<void*> associatedObjectsWithFlags(uint8_t flags) const;

  void setLinkbusOutputPortForChannelElement(const std::shared_ptr<AGLinkbusOutputPort>& port, AGChannel* record);
  // Gives a record with inter-app output a float converter (and scratch
  // list) for its current format.
  void refreshLinkbusFloatConverter(AGChannel* record);
  // Retires what an inter-app output exchange replaced (any part may be null).
  void retireLinkbusParts(std::unique_ptr<AGFloatConverter> converter, AudioBufferList* scratch,
                          std::shared_ptr<AGLinkbusOutputPort> port);

  void channelPropertyDidChange(AGAudioPlayable& channel, AGAudioPlayable::Property property) override;

  void retainObject(std::shared_ptr<void> object);
  // Ends one keep of `object`; the last one answers the object (null while
  // it is still kept, or was never).
  std::shared_ptr<void> takeObject(const void* object);
  // Lets go of `object` now: for objects no render cycle has seen.
  void releaseObject(const void* object);
  // Lets go of `object` once no render cycle that may have called it runs.
  void releaseObjectAfterRender(const void* object);
  // Hands what a successful exchange took out of the audio thread's reach
  // to the I/O unit's render epoch (see AGRenderRetirement).
  void retireAfterRender(AGRetiredBatch batch);
  std::unique_ptr<AGRenderRetirement> retirement_;

  std::unique_ptr<plat::AudioGraph> audioGraph_;
  std::atomic<uint64_t> graphGeneration_{0};
  AUNode ioNode_ = 0;
  plat::AudioUnit* ioAudioUnit_ = nullptr;

  std::atomic<bool> interrupted_{false};
  bool inputEnabled_ = false;
  bool hardwareInputAvailable_ = false;
  std::atomic<bool> running_{false};
  bool runningPriorToInterruption_ = false;
  bool hasSystemError_ = false;
  // The last graph start failed because the sound server does not answer
  // (kAudioSessionServerHangsError): nothing opens through it again, so a
  // recovery neither pauses nor tries a second time.
  bool serverHangs_ = false;
  // A recovery ran while in the background. The application's delegate
  // starts the engine on a return to the foreground before this controller
  // hears of the return: a recovery that start ran is the return's one.
  bool recoveredInBackground_ = false;

  // Groups and channel records; the controller changes and wires them.
  std::unique_ptr<AGChannelTree> tree_;
  std::unique_ptr<AGCallbackTable> timingCallbacks_;

  // The input as the audio thread sees it: input tables (at least the
  // default one), the raw input, the inter-app input in use, the meter.
  std::unique_ptr<AGInputPath> input_;
  uint64_t numberOfInputChannels_ = 0;
  // The inter-app input as the main thread keeps it.
  std::shared_ptr<AGLinkbusInputPort> linkbusInputPort_;

  std::unique_ptr<AGAudioControllerMessageExchange> exchange_;

  bool audioInputAvailable_ = false;
  std::atomic<bool> muteOutput_{false};
  bool enableBluetoothInput_ = false;
  bool voiceProcessingEnabled_ = false;
  bool voiceProcessingOnlyForSpeakerAndMicrophone_ = true;
  bool playingThroughDeviceSpeaker_ = false;
  bool allowMixingWithOtherApps_ = true;

  UInt32 audioSessionCategory_ = 0;
  // Relaxed: read by the poll thread as a lone value.
  std::atomic<float> preferredBufferDuration_{0.0f};
  int32_t inputMode_ = 0;
  bool mixesInputChannels_ = false;
  float masterOutputVolume_ = 1.0f;
  plat::Observable<float> currentBufferDuration_{0.0f};

  std::string audioRoute_;  // the session's
  bool inBackground_ = false;
  std::unique_ptr<AGSessionFollower> sessionFollower_;
  uint64_t linkbusOutputObservation_ = 0;

  struct PropertyObserverEntry {
    uint64_t token;
    std::shared_ptr<PropertyObserver> observer;
  };
  std::vector<PropertyObserverEntry> propertyObservers_;
  uint64_t nextObserverToken_ = 1;
  std::optional<plat::Error> lastError_;
  std::shared_ptr<plat::Timer> housekeepingTimer_;
  AudioStreamBasicDescription audioDescription_;

  // The status of the last failed render, which the audio thread may not
  // log itself; housekeeping reports it. Relaxed: a lone value.
  std::atomic<OSStatus> renderFailure_{noErr};

  // Objects kept while registered: each add keeps, each remove lets go.
  std::unordered_map<const void*, Retained> retained_;
};

// --- Plain functions for every engine module -----------------------------

// Non-interleaved formats get one buffer per channel, interleaved ones one
// buffer with all channels; each holds bytes per frame x `frames` bytes.
// Null when memory runs out. Not for the audio thread.
AudioBufferList* AGAudioBufferListCreate(const AudioStreamBasicDescription* format, int frames);
void AGAudioBufferListDispose(AudioBufferList* list);
// Sets the channel count; an interleaved format's frame and packet sizes
// scale with it.
void AGAudioDescriptionSetChannels(AudioStreamBasicDescription* format, UInt32 channels);
AudioComponentDescription AGMakeAudioComponentDescription(UInt32 manufacturer, UInt32 type, UInt32 subtype);

// Any thread.
const AudioStreamBasicDescription* AGAudioControllerGetAudioDescription(AGAudioController* controller);
const AudioStreamBasicDescription* AGAudioControllerGetInputAudioDescription(AGAudioController* controller);
int64_t AGAudioControllerSecondsToFrames(AGAudioController* controller, double seconds);
double AGAudioControllerFramesToSeconds(AGAudioController* controller, int64_t frames);

// Audio thread: queues handler(controller, copy of userInfo, length) for the
// main thread without allocating. False when there is no room.
bool AGAudioControllerSendAsynchronousMessageToMainThread(AGAudioController* controller,
                                                          AGAudioControllerMainThreadMessageHandler handler,
                                                          const void* userInfo, int32_t userInfoLength);
