#pragma once
// Merges audio from up to 30 independent sources (fewer when the owner
// sets a lower limit) into one stream in a client format, lining the
// sources up by their host time stamps.
//
// A source either pushes audio (AGMixerBufferEnqueue copies it into a ring
// of its own) or is pulled through a peek and a render callback. A consumer
// takes mixed audio in whatever amounts it likes (AGMixerBufferDequeue). One
// source in the client format passes straight through; more are mixed by a
// private graph's mixer unit, bus i serving slot i. A source that lags
// behind the others has its stale audio dropped, the jump hidden by a short
// crossfade.
//
// Threads: methods run on the thread that made the mixer (the main
// thread). At any moment one thread may enqueue (the producer) and one may
// dequeue (the consumer); they may be the same. Neither allocates, locks,
// frees nor logs. Per-source state that either of them reads (ring, format,
// converter, callbacks), and the shared scratch and fade arrays, are built
// aside on the main thread and published with one atomic pointer store; the
// replaced state, and a removed slot, go to two render epochs, one for the
// producer's calls and one for the consumer's, and are freed (or the slot
// handed out again) only once both show that every call that could have
// loaded them has ended.
//
// Orders, line by line: every producer and consumer call enters its epoch
// (a seq_cst increment) before it looks a slot or the core up, and looks
// them up only with seq_cst loads (slot source, slot config, core); the main
// thread unpublishes with seq_cst stores and only then reads the epochs
// (seq_cst). In the single total order of these operations either the
// call's entry precedes the main thread's read (the read sees it running and
// the free waits for its exit) or it follows the store (the call cannot load
// the old pointer). A producer finds its slot inside its bracket, so a slot
// freed and taken by another source cannot receive its audio.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "audio/Types.h"
#include "audio_engine/RBCircularBuffer.h"

class AGFloatConverter;
namespace plat {
class AudioGraph;
class RenderEpoch;
class AudioUnit;
class Timer;
}  // namespace plat

using AGMixerBufferSource = void*;

// Frames a peek callback answers for a source that is to be left out.
constexpr UInt32 AGMixerBufferSourceInactive = UINT32_MAX - 1;

// Consumer thread. Frames available and the time stamp of the next frame;
// UINT32_MAX means unlimited.
using AGMixerBufferSourcePeekCallback = UInt32 (*)(AGMixerBufferSource source, AudioTimeStamp* outTimestamp,
                                                   void* userInfo);
// Consumer thread. Produces `frames` frames into `audio`, or skips them
// when `audio` is null.
using AGMixerBufferSourceRenderCallback = void (*)(AGMixerBufferSource source, UInt32 frames, AudioBufferList* audio,
                                                   void* userInfo);

class AGMixerBuffer {
 public:
  static constexpr int kMaxSources = 30;
  static constexpr UInt32 kRingFrames = 8192;
  static constexpr UInt32 kMaxFadeFrames = 512;
  static constexpr UInt32 kScratchBytesPerChannel = 16384;

  // How reading the sources one by one (AGMixerBufferDequeueSingleSource)
  // moves the time slice on once every registered source has read part of
  // it.
  enum class SliceAccounting {
    // The slice moves on by the least read and keeps its remaining frames.
    RunOn,
    // The stream moves on by the least read and the slice closes; the next
    // read computes a new one from what the sources then hold.
    CloseWhenAllRead,
  };
  struct Options {
    int sourceLimit = kMaxSources;  // 1 … kMaxSources
    SliceAccounting sliceAccounting = SliceAccounting::RunOn;
  };

  // Schedules the 0.2 s poll of the audio thread's registration requests on
  // the calling thread's run loop.
  explicit AGMixerBuffer(const AudioStreamBasicDescription& clientFormat);
  AGMixerBuffer(const AudioStreamBasicDescription& clientFormat, const Options& options);
  ~AGMixerBuffer();
  AGMixerBuffer(const AGMixerBuffer&) = delete;
  AGMixerBuffer& operator=(const AGMixerBuffer&) = delete;

  const AudioStreamBasicDescription& clientFormat() const { return clientFormat_; }
  void setClientFormat(const AudioStreamBasicDescription& format);

  // A source with no audio for longer than this (seconds) stops holding the
  // others back. Read by the consumer as a lone value.
  double sourceIdleThreshold() const { return sourceIdleThreshold_.load(std::memory_order_relaxed); }
  void setSourceIdleThreshold(double seconds) { sourceIdleThreshold_.store(seconds, std::memory_order_relaxed); }
  // Peek callbacks' finite answers count as unlimited.
  bool assumeInfiniteSources() const { return assumeInfiniteSources_.load(std::memory_order_relaxed); }
  void setAssumeInfiniteSources(bool v) { assumeInfiniteSources_.store(v, std::memory_order_relaxed); }

  // Registers the source (when new) as pulled through the callbacks.
  void setRenderCallback(AGMixerBufferSourceRenderCallback renderCallback, AGMixerBufferSourcePeekCallback peekCallback,
                         void* userInfo, AGMixerBufferSource source);
  // The source's own format (sample rate 0: the client format). Registers it
  // when new; with 30 sources registered nothing happens.
  void setAudioDescription(const AudioStreamBasicDescription& format, AGMixerBufferSource source);
  void setVolume(float volume, AGMixerBufferSource source);
  float volumeForSource(AGMixerBufferSource source) const;
  // Pan ±1 reaches the mixer as ±0.999.
  void setPan(float pan, AGMixerBufferSource source);
  float panForSource(AGMixerBufferSource source) const;
  // Never from inside a callback: a pulled source's removal waits for the
  // consumer call running now, if any, to end.
  void unregisterSource(AGMixerBufferSource source);
  int sourceLimit() const { return sourceLimit_; }

  // Runs the registrations the audio thread asked for (the timer's job).
  void pollActionBuffer();
  // Frees replaced state that no producer or consumer can still see.
  void collectRetired();
  // Registered sources (main thread).
  int sourceCount() const;
  // Input buses of the mixer unit: the highest used slot + 1.
  UInt32 mixerBusCount() const;
  // Frames of the last mix chunk (for tests of the chunking).
  UInt32 lastChunkFrames() const { return lastChunkFrames_; }

  struct SlotConfig;
  struct Slot;
  struct Core;

 private:
  friend void AGMixerBufferEnqueue(AGMixerBuffer*, AGMixerBufferSource, const AudioBufferList*, UInt32,
                                   const AudioTimeStamp*);
  friend void AGMixerBufferDequeue(AGMixerBuffer*, AudioBufferList*, UInt32*, AudioTimeStamp*);
  friend void AGMixerBufferDequeueSingleSource(AGMixerBuffer*, AGMixerBufferSource, AudioBufferList*, UInt32*,
                                               AudioTimeStamp*);
  friend UInt32 AGMixerBufferPeek(AGMixerBuffer*, AudioTimeStamp*);
  friend UInt32 AGMixerBufferPeekAsReported(AGMixerBuffer*, AudioTimeStamp*);
  friend void AGMixerBufferEndTimeInterval(AGMixerBuffer*);
  friend struct AGMixerBufferRealtime;

  // Producer (and the main thread on a config not yet published): `frames`
  // frames of `audio` from `offset` through the slot's rate converter into
  // its `resampled` list; the frames made.
  static UInt32 resample(SlotConfig& c, const AudioBufferList* audio, UInt32 offset, UInt32 frames);
  int slotIndex(AGMixerBufferSource source) const;
  // Registers a ring-fed source; -1 when every slot is taken.
  int registerSource(AGMixerBufferSource source);
  int takeFreeSlot();
  std::unique_ptr<SlotConfig> makeConfig(const AudioStreamBasicDescription& ownFormat, bool ringFed) const;
  // The same with `old`'s feeding and callbacks.
  std::unique_ptr<SlotConfig> makeConfig(const AudioStreamBasicDescription& ownFormat, const SlotConfig& old) const;
  void publishConfig(int index, std::unique_ptr<SlotConfig> config);
  void publishCore(std::unique_ptr<Core> core);
  void retire(std::shared_ptr<const void> object);
  void createMixingGraph();
  void refreshMixingGraph();
  void applyBus(UInt32 bus);
  void respondToChannelCountChange();
  UInt32 requiredChannels() const;

  AudioStreamBasicDescription clientFormat_{};
  int sourceLimit_ = kMaxSources;
  SliceAccounting sliceAccounting_ = SliceAccounting::RunOn;
  std::unique_ptr<Slot[]> slots_;
  std::atomic<Core*> core_{nullptr};

  // Consumer-thread state of the current time slice.
  AudioTimeStamp currentSliceTimestamp_{};
  UInt32 sampleTime_ = 0;
  UInt32 currentSliceFrameCount_ = 0;
  bool automaticSingleSourceDequeueing_ = false;
  UInt32 lastChunkFrames_ = 0;

  std::unique_ptr<plat::AudioGraph> graph_;
  plat::AudioUnit* mixerUnit_ = nullptr;
  // Set (release) once the mixer unit renders; the consumer reads it with
  // acquire before touching the unit.
  std::atomic<bool> graphReady_{false};
  // A failed mixer render, for the main thread to log (the audio thread
  // may not). Relaxed: a lone value.
  std::atomic<OSStatus> renderFailure_{noErr};

  // Registration requests from the audio thread: {function, argument}
  // records of 16 bytes. The audio thread produces, the main thread consumes.
  RBCircularBuffer mainThreadActionBuffer_;
  std::shared_ptr<plat::Timer> pollTimer_;

  std::atomic<double> sourceIdleThreshold_{1.0};
  std::atomic<bool> assumeInfiniteSources_{false};

  // The brackets of the producer's and the consumer's calls (see above).
  std::unique_ptr<plat::RenderEpoch> producerEpoch_;
  std::unique_ptr<plat::RenderEpoch> consumerEpoch_;
  // Registration from the producer happens at once only on this thread.
  std::thread::id mainThread_;
};

// Producer thread: queues pushed audio. An unregistered source is
// registered on the main thread (at once there, else at the next poll;
// this audio is dropped). A null list only registers.
void AGMixerBufferEnqueue(AGMixerBuffer* mixer, AGMixerBufferSource source, const AudioBufferList* audio, UInt32 frames,
                          const AudioTimeStamp* timestamp);
// Consumer thread: takes up to *ioFrames mixed frames. A list whose first
// buffer has no data gets the mixer's scratch memory; a null list discards.
void AGMixerBufferDequeue(AGMixerBuffer* mixer, AudioBufferList* audio, UInt32* ioFrames, AudioTimeStamp* outTimestamp);
// Consumer thread: one source's audio for the current time slice.
void AGMixerBufferDequeueSingleSource(AGMixerBuffer* mixer, AGMixerBufferSource source, AudioBufferList* audio,
                                      UInt32* ioFrames, AudioTimeStamp* outTimestamp);
// Consumer thread: frames every source can supply for one common span.
UInt32 AGMixerBufferPeek(AGMixerBuffer* mixer, AudioTimeStamp* outTimestamp);
// Consumer thread: the same, counting each pulled source's own answer even
// when assumeInfiniteSources is set (what is really queued).
UInt32 AGMixerBufferPeekAsReported(AGMixerBuffer* mixer, AudioTimeStamp* outTimestamp);
// Consumer thread: ends the current time slice of per-source reads. The
// stream moves on by the least that a source read; a source that read
// nothing has that much discarded, so all stay in line. A slice nobody read
// closes without discarding or moving the stream on.
void AGMixerBufferEndTimeInterval(AGMixerBuffer* mixer);
