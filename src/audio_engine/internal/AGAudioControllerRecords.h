#pragma once
// The records in which the audio controller keeps its channel tree, shared
// by the controller's sources and the engine modules that plug into the
// render path. Not for the controller's users: they hold groups only as
// opaque AGChannelGroup handles.
//
// Who touches what: the main thread builds and frees records; the audio
// thread reads them during render cycles. Callback tables and member arrays
// change only inside synchronous message exchanges (on the audio thread, at
// the end of a cycle), so the render path never sees half a change. The
// few per-record values the main thread sets directly are atomics.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/AudioSession.h"
#include "audio/Types.h"
#include "audio_engine/AGAudioFilter.h"
#include "audio_engine/AGAudioReceiver.h"
#include "audio_engine/AGAudioTimingReceiver.h"
#include "audio_engine/internal/AGLevelMeter.h"

class AGAudioController;
class AGFloatConverter;
class AGLinkbusOutputPort;
namespace plat {
class AudioConverter;
class AudioUnit;
}  // namespace plat

inline constexpr int kAGMaximumCallbacksPerTable = 15;
inline constexpr int kAGMaximumChannelsPerGroup = 100;
// Frames the engine's own buffers hold: the I/O unit's maximum per slice.
inline constexpr UInt32 kAGMaximumFramesPerSlice = 4096;

// Flag bits of a callback entry; timing entries have none.
enum : uint8_t {
  kAGCallbackIsFilter = 1 << 0,
  kAGCallbackIsOutputCallback = 1 << 1,
};

// Entries keep their specific function type behind this one; the flags say
// which it is.
using AGGenericCallback = void (*)();

// How a filter's, receiver's or timing receiver's function enters a table.
inline AGGenericCallback AGGeneric(AGAudioFilterCallback f) { return reinterpret_cast<AGGenericCallback>(f); }
inline AGGenericCallback AGGeneric(AGAudioReceiverCallback f) { return reinterpret_cast<AGGenericCallback>(f); }
inline AGGenericCallback AGGeneric(AGAudioTimingCallback f) { return reinterpret_cast<AGGenericCallback>(f); }

struct AGCallback {
  AGGenericCallback callback = nullptr;
  void* userInfo = nullptr;  // the filter, receiver or timing receiver
  uint8_t flags = 0;
};

// Used from index 0 up, without holes.
struct AGCallbackTable {
  int32_t count = 0;
  AGCallback callbacks[kAGMaximumCallbacksPerTable];
};

// The filter a producer runs next, or null when the source comes next.
// Filters run last added first; each pulls through the next older one, so
// after `filtersEntered` filters comes the next older one. Audio thread.
inline const AGCallback* AGNextFilter(const AGCallbackTable& table, int32_t filtersEntered) {
  int32_t filtersSeen = 0;
  for (int i = table.count - 1; i >= 0; --i) {
    const AGCallback& entry = table.callbacks[i];
    if ((entry.flags & kAGCallbackIsFilter) && ++filtersSeen > filtersEntered) return &entry;
  }
  return nullptr;
}

// Stream descriptions are the same when they are the same byte for byte.
inline bool AGSameFormat(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// `format` moved to the rate and channel count of `target`: the variant of
// a unit's own format tried when it cannot take the controller's.
AudioStreamBasicDescription AGAudioDescriptionAtRateAndChannelsOf(AudioStreamBasicDescription format,
                                                                  const AudioStreamBasicDescription& target);

// The session categories that record; they fall back to playback without
// input.
inline bool AGIsRecordingCategory(UInt32 category) {
  return category == plat::kAudioSessionCategory_PlayAndRecord || category == plat::kAudioSessionCategory_RecordAudio;
}

enum AGChannelType : int32_t { kAGChannelTypeChannel = 0, kAGChannelTypeGroup = 1 };

struct AGChannelGroup;

// One per channel, and one per group describing the group as a member of
// its parent.
struct AGChannel {
  AGChannelType type = kAGChannelTypeChannel;
  // A channel's render function, or a group's AGChannelGroup.
  void* ptr = nullptr;
  // A channel's object; null for a group; AGAudioSourceMainOutput for the
  // top-level group.
  void* userInfo = nullptr;
  // Relaxed: lone values the mixer settings follow; the audio thread reads
  // each once per cycle.
  std::atomic<bool> playing{true};
  std::atomic<float> volume{1.0f};
  std::atomic<float> pan{0.0f};
  bool muted = false;  // main thread
  // The format in which this member reaches its parent's mixer bus.
  AudioStreamBasicDescription audioDescription{};
  AGCallbackTable callbacks;
  // The channel's running time; audio thread.
  AudioTimeStamp timeStamp{};
  // A render notification is installed on the group's output unit.
  bool setRenderNotification = false;
  AGAudioController* audioController = nullptr;
  // Inter-app output of this member: the port and what converts the member's
  // audio to its float format (4096 frames of scratch).
  std::shared_ptr<AGLinkbusOutputPort> linkbusOutputPort;
  std::unique_ptr<AGFloatConverter> linkbusFloatConverter;
  AudioBufferList* linkbusScratchBuffer = nullptr;

  AGChannel();
  ~AGChannel();
  AGChannel(const AGChannel&) = delete;
  AGChannel& operator=(const AGChannel&) = delete;
};

// A group: a mixer whose input buses are its members in slot order, and a
// converter after it when the mixer cannot produce the controller's format.
// The handle callers hold is its address.
struct AGChannelGroup {
  AGChannel* channel = nullptr;  // the group's own record
  AUNode mixerNode = 0;
  plat::AudioUnit* mixerAudioUnit = nullptr;
  AGChannel* channels[kAGMaximumChannelsPerGroup] = {};
  int32_t channelCount = 0;
  AUNode converterNode = 0;
  plat::AudioUnit* converterUnit = nullptr;
  AGLevelMeter levelMeter;  // of the group's output
  // A member's meter was read (main thread): the group's mixers, this one
  // and any that replaces it, meter their inputs.
  bool meterInputs = false;
};

// The input side: one table per distinct selection of input channels, each
// delivering its own format. Table 0, the default, has no selection.
struct AGInputCallbackTable {
  AGCallbackTable callbacks;
  std::vector<int> channelMap;  // empty: all channels
  AudioStreamBasicDescription audioDescription{};
  AudioBufferList* audioBufferList = nullptr;      // 4096 frames; null while no input
  plat::AudioConverter* audioConverter = nullptr;  // from the raw input format; null when none is needed
};

// The engine's render functions (audio thread). Node input callback of a
// member's bus, user data its record:
OSStatus AGChannelRenderCallback(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                 const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                                 AudioBufferList* ioData);
// The producer handed to filters: runs the next older filter, or the source.
OSStatus AGChannelAudioProducer(void* producerToken, AudioBufferList* audio, UInt32* frames);
// Calls a table's output receivers with `source`.
void AGDispatchOutputReceivers(const AGCallbackTable& table, AGAudioController* controller, void* source,
                               const AudioTimeStamp* time, UInt32 frames, AudioBufferList* audio);
// Tells the table's timing receivers that a cycle begins.
void AGRunTimingReceivers(const AGCallbackTable& table, AGAudioController* controller, const AudioTimeStamp* time,
                          UInt32 frames, AGAudioTimingContext context);
// Render notification of a group's output unit, user data its record.
OSStatus AGGroupRenderNotify(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                             const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                             AudioBufferList* ioData);
// The I/O unit's input callback is AGInputPath::inputCallback.

// Takes the records matching (ptr, userInfo) out of a group's member array,
// moving later members down, after disabling their mixer buses; appends them
// to `removed`, which has room for every member. Audio thread, inside a
// synchronous exchange.
struct AGChannelKey {
  void* ptr;
  void* userInfo;
};
void AGRemoveChannelsFromGroup(AGChannelGroup* group, const AGChannelKey* keys, int keyCount,
                               std::vector<AGChannel*>& removed);
// Removes the first entry with this callback and user data; true when found.
// Audio thread, inside a synchronous exchange.
bool AGRemoveCallbackFromTable(AGCallbackTable* table, AGGenericCallback callback, void* userInfo);

// Mixer pans of exactly ±1 reach the mixer as ±0.999.
inline float AGMixerPan(float pan) { return pan == -1.0f ? -0.999f : pan == 1.0f ? 0.999f : pan; }
