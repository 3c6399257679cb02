#pragma once
// The process's audio session: category and its options, preferred buffer
// duration and sample rate, the current route with its inputs and outputs,
// input availability, and the route-change and interruption events.
//
// The device back end in use (AudioBackend) decides the route when it is
// selected; tests raise route changes and interruptions themselves.
// Listeners are called on the thread that raised the event, without the
// session's lock held. Not for the audio thread.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/Types.h"

namespace plat {

constexpr UInt32 kAudioSessionCategory_AmbientSound = plat_fourCC("ambi");
constexpr UInt32 kAudioSessionCategory_SoloAmbientSound = plat_fourCC("solo");
constexpr UInt32 kAudioSessionCategory_MediaPlayback = plat_fourCC("medi");
constexpr UInt32 kAudioSessionCategory_RecordAudio = plat_fourCC("reca");
constexpr UInt32 kAudioSessionCategory_PlayAndRecord = plat_fourCC("plar");
constexpr UInt32 kAudioSessionCategory_LiveAudio = plat_fourCC("live");

// Interruption states handed to the interruption listener.
constexpr UInt32 kAudioSessionEndInterruption = 0;
constexpr UInt32 kAudioSessionBeginInterruption = 1;

// Reasons of a route change.
constexpr SInt32 kAudioSessionRouteChangeReason_Unknown = 0;
constexpr SInt32 kAudioSessionRouteChangeReason_NewDeviceAvailable = 1;
constexpr SInt32 kAudioSessionRouteChangeReason_OldDeviceUnavailable = 2;
constexpr SInt32 kAudioSessionRouteChangeReason_CategoryChange = 3;
constexpr SInt32 kAudioSessionRouteChangeReason_Override = 4;

// One data source of a port (which microphone of a device, for instance),
// or one of the outputs the session can route to.
struct AudioSessionDataSource {
  std::string name;
  bool operator==(const AudioSessionDataSource&) const = default;
};

struct AudioSessionPort {
  AudioSessionPort() = default;
  AudioSessionPort(std::string type_, std::string name_, UInt32 channels_)
      : type(std::move(type_)), name(std::move(name_)), channels(channels_) {}

  std::string type;  // e.g. "MicrophoneBuiltIn", "Speaker", "LineIn"
  std::string name;  // what a person reads, e.g. the device or file name
  UInt32 channels = 0;
  // Names of the channels in order; a missing or empty entry is an unnamed
  // channel. The live back end names none.
  std::vector<std::string> channelNames;
  // The port's data sources and the name of the selected one (none selected
  // when empty). The live back end offers none.
  std::vector<AudioSessionDataSource> dataSources;
  std::string selectedDataSource;
  bool operator==(const AudioSessionPort&) const = default;
};

// Where output goes regardless of the route: nowhere special or the
// built-in speaker.
enum class AudioSessionPortOverride { None, Speaker };

struct AudioSessionRoute {
  std::string name;  // the route text, e.g. "SpeakerAndMicrophone"
  std::vector<AudioSessionPort> inputs;
  std::vector<AudioSessionPort> outputs;
  bool operator==(const AudioSessionRoute&) const = default;
};

enum class AudioSessionProperty { AudioRouteChange, AudioInputAvailable };

// What a property listener is told.
struct AudioSessionChange {
  AudioSessionProperty property = AudioSessionProperty::AudioRouteChange;
  SInt32 reason = kAudioSessionRouteChangeReason_Unknown;  // route changes
  AudioSessionRoute previousRoute;                          // route changes
  bool inputAvailable = false;                              // input availability
};

using AudioSessionInterruptionListener = void (*)(void* userData, UInt32 interruptionState);
using AudioSessionPropertyListener = void (*)(void* userData, const AudioSessionChange& change);

class AudioSession {
 public:
  static AudioSession& shared();

  // The first call answers noErr, later ones kAudioSessionAlreadyInitialized
  // (and keep the first listener).
  OSStatus initialize(AudioSessionInterruptionListener listener, void* userData);
  bool isInitialized() const;
  // kAudioSessionNotInitialized before initialize().
  OSStatus setActive(bool active);
  bool isActive() const;

  OSStatus setCategory(UInt32 category);
  UInt32 category() const;
  OSStatus setMixWithOthers(bool on);
  bool mixWithOthers() const;
  OSStatus setDefaultToSpeaker(bool on);
  bool defaultToSpeaker() const;
  OSStatus setBluetoothInput(bool on);
  bool bluetoothInput() const;

  // 0 means the device's default. kAudio_ParamError for a negative value.
  OSStatus setPreferredBufferDuration(float seconds);
  float preferredBufferDuration() const;
  // The frames per cycle the back ends deliver and its duration at the
  // current rate: 512 at 44.1 kHz for any preferred duration up to 0.02 s
  // (hardware rounds to a power of two), else the next power of two of the
  // preferred duration's frames, at most 4096. A back end configured with
  // its own block size overrides this.
  UInt32 bufferFrames() const;
  float currentBufferDuration() const;

  OSStatus setPreferredSampleRate(double rate);
  double preferredSampleRate() const;
  // The rate the device runs at (the preferred one unless a live device
  // said otherwise).
  double currentSampleRate() const;

  AudioSessionRoute currentRoute() const;
  // The capture devices the selected back end offers, in its order; the
  // route's input is one of them.
  std::vector<AudioSessionPort> availableInputs() const;
  // Makes `port` (one of availableInputs(), found by name) the route's
  // input: a live I/O unit that captures moves to it first (its device
  // stops, one opened on the port starts), then the route changes with
  // reason Override when it had another; I/O units started from now on
  // capture from it. kAudio_ParamError for a port that is not offered, and
  // the device's status when the port cannot be opened (the device heard
  // before runs again): the route and the preference stay as they were.
  OSStatus setPreferredInput(const AudioSessionPort& port);
  std::optional<AudioSessionPort> preferredInput() const;
  // The selected data source of the route's input; none without input or
  // selection.
  std::optional<AudioSessionDataSource> inputDataSource() const;
  // Selects one of the port's data sources (port and source found by name);
  // the offered port and, when it is the route's input, the route follow
  // quietly. kAudio_ParamError when either is not offered.
  OSStatus setPreferredDataSource(const AudioSessionPort& port, const AudioSessionDataSource& source);
  // The outputs the session can route to (none unless a back end or a test
  // offers some) and the one in use.
  std::vector<AudioSessionDataSource> outputDataSources() const;
  void setOutputDataSources(std::vector<AudioSessionDataSource> sources);
  std::optional<AudioSessionDataSource> outputDataSource() const;
  // kAudio_ParamError for a source that is not offered; the choice stays.
  OSStatus setOutputDataSource(const AudioSessionDataSource& source);
  OSStatus overrideOutputAudioPort(AudioSessionPortOverride portOverride);
  AudioSessionPortOverride outputPortOverride() const;
  std::string audioRoute() const;  // the route's name
  bool inputAvailable() const;
  UInt32 inputChannels() const;   // of the first input port; 0 without input
  // The input channel count as the platform answers it: only a recording
  // category (PlayAndRecord, RecordAudio, LiveAudio) may ask
  // (kAudioSessionIncompatibleCategory otherwise), and only while an input
  // exists (kAudioSessionNoHardwareError).
  OSStatus getInputNumberChannels(UInt32* outChannels) const;
  UInt32 outputChannels() const;  // of the first output port
  double inputLatency() const;
  double outputLatency() const;
  // The output volume, 0 to 1: the one set, else on the live device the
  // default mixer's master playback volume, else 1 (a file or a test
  // plays at full scale).
  float outputVolume() const;
  // Fixes the answer (a test, a back end that knows it); nullopt asks again.
  void setOutputVolume(std::optional<float> volume);
  // Input gain is not offered: kAudioSessionUnsupportedPropertyError.
  OSStatus inputGainAvailable(bool* outAvailable) const;
  OSStatus getInputGain(float* outGain) const;
  OSStatus setInputGain(float gain);

  OSStatus addPropertyListener(AudioSessionProperty property, AudioSessionPropertyListener listener,
                               void* userData);
  OSStatus removePropertyListener(AudioSessionProperty property, AudioSessionPropertyListener listener,
                                  void* userData);

  // Events. A route change tells route-change listeners and, when input
  // availability changes with it, input-availability listeners too.
  void changeRoute(const AudioSessionRoute& route, SInt32 reason);
  void beginInterruption();
  void endInterruption();

  // Set by the back ends.
  void setDeviceFacts(double sampleRate, double inputLatency, double outputLatency, UInt32 blockFrames);
  void setAvailableInputs(std::vector<AudioSessionPort> inputs);

  // Asks for the right to record; `answer` hears it (on the calling thread
  // here; callers must not count on that). Linux never refuses the
  // microphone; a test may script a refusal. reset() grants again.
  void requestRecordPermission(const std::function<void(bool granted)>& answer);
  void setRecordPermissionForTesting(bool granted);

  // Back to the state of a new process (tests).
  void reset();

  // Tests: the next `count` calls of `operation` answer `status`, as the
  // platform's audio service does when it misbehaves. reset() forgets them.
  enum class Operation { Initialize, InputChannelCount };
  void failNext(Operation operation, unsigned count, OSStatus status);

  static AudioSessionRoute defaultRoute();

 private:
  AudioSession();
  struct State;
  State* state_;
};

}  // namespace plat
