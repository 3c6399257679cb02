#pragma once
// Merges the audio of up to 10 sources, each delivering time-stamped audio
// at its own pace, into one stream in the client format: lined up in time,
// laggards skipped forward behind a crossfade, mixed with volume and pan,
// or read one source at a time within the same time slice.
//
// The engine's mixer buffer does the work (time slices, the out-of-sync
// drop, the single-source bypass, mixing in blocks of at most 512 frames,
// the hand-over of sources to the audio thread); this front sets it up as
// the inter-app ports need it: ten sources, and per-source reads that close
// the slice once every source has read part of it, or at the interval end.
//
// Threads: the methods run on the main thread; the LBMixerBuffer…
// functions on one audio thread, and neither lock, allocate nor log.
// unregisterSource returns only once no audio-thread call can still reach
// the source's callbacks, so the caller may then free what they use.

#include <memory>

#include "audio/Types.h"
#include "audio_engine/AGMixerBuffer.h"

using LBMixerBufferSource = void*;
// Answered by a peek callback for a source to be left out of the slice.
constexpr UInt32 LBMixerBufferSourceInactive = AGMixerBufferSourceInactive;
// Frames of a source that never runs out.
constexpr UInt32 LBMixerBufferUnlimited = UINT32_MAX;
// Audio thread: frames ready and the time stamp of the first of them.
using LBMixerBufferSourcePeekCallback = AGMixerBufferSourcePeekCallback;
// Audio thread: delivers `frames` frames into the list, or discards them
// when the list is null.
using LBMixerBufferSourceRenderCallback = AGMixerBufferSourceRenderCallback;

class LBMixerBuffer {
 public:
  static constexpr int kMaxSources = 10;

  explicit LBMixerBuffer(const AudioStreamBasicDescription& clientFormat);
  ~LBMixerBuffer();
  LBMixerBuffer(const LBMixerBuffer&) = delete;
  LBMixerBuffer& operator=(const LBMixerBuffer&) = delete;

  const AudioStreamBasicDescription& clientFormat() const { return mixer_->clientFormat(); }
  void setClientFormat(const AudioStreamBasicDescription& format) { mixer_->setClientFormat(format); }

  // Seconds a source without audio keeps holding the others back; 1.0.
  double sourceIdleThreshold() const { return mixer_->sourceIdleThreshold(); }
  void setSourceIdleThreshold(double seconds) { mixer_->setSourceIdleThreshold(seconds); }
  // Pulled sources count as unlimited when the slice is cut (their own
  // answers still decide what LBMixerBufferPeek reports).
  bool assumeInfiniteSources() const { return mixer_->assumeInfiniteSources(); }
  void setAssumeInfiniteSources(bool v) { mixer_->setAssumeInfiniteSources(v); }
  // Kept for callers that set it; nothing depends on it.
  int debugLevel() const { return debugLevel_; }
  void setDebugLevel(int level) { debugLevel_ = level; }

  // A source pulled through the callbacks; an 11th source is ignored.
  void setRenderCallback(LBMixerBufferSourceRenderCallback renderCallback, LBMixerBufferSourcePeekCallback peekCallback,
                         void* userInfo, LBMixerBufferSource source) {
    mixer_->setRenderCallback(renderCallback, peekCallback, userInfo, source);
  }
  // The source's own format (sample rate 0: the client format's).
  void setAudioDescription(const AudioStreamBasicDescription& format, LBMixerBufferSource source) {
    mixer_->setAudioDescription(format, source);
  }
  void setVolume(float volume, LBMixerBufferSource source) { mixer_->setVolume(volume, source); }
  float volumeForSource(LBMixerBufferSource source) const { return mixer_->volumeForSource(source); }
  // Kept as given; ±1 reaches the mixer as ±0.999.
  void setPan(float pan, LBMixerBufferSource source) { mixer_->setPan(pan, source); }
  float panForSource(LBMixerBufferSource source) const { return mixer_->panForSource(source); }
  void unregisterSource(LBMixerBufferSource source) { mixer_->unregisterSource(source); }

  int sourceCount() const { return mixer_->sourceCount(); }
  // The mixer's input buses: the highest used entry + 1, so a source above
  // a removed one keeps its bus.
  UInt32 mixerBusCount() const { return mixer_->mixerBusCount(); }

  AGMixerBuffer& engineBuffer() { return *mixer_; }

 private:
  std::unique_ptr<AGMixerBuffer> mixer_;
  int debugLevel_ = 0;
};

// Audio thread: the mix of one time slice, at most *ioFrames frames (set
// to what was delivered). A list whose first buffer has no data gets
// scratch memory; a null list discards the slice's frames from every source.
void LBMixerBufferDequeue(LBMixerBuffer* mixer, AudioBufferList* bufferList, UInt32* ioFrames,
                          AudioTimeStamp* outTimestamp);
// Audio thread: one source's share of the current slice, which opens when
// none is open and closes once every source has read part of it.
void LBMixerBufferDequeueSingleSource(LBMixerBuffer* mixer, LBMixerBufferSource source, AudioBufferList* bufferList,
                                      UInt32* ioFrames, AudioTimeStamp* outTimestamp);
// Audio thread: frames every source can supply for one common span, with
// the sources' own counts (unlimited where a source says so).
UInt32 LBMixerBufferPeek(LBMixerBuffer* mixer, AudioTimeStamp* outTimestamp);
// Audio thread: closes the slice of per-source reads; a source that read
// none of it loses as much as the least that another read.
void LBMixerBufferEndTimeInterval(LBMixerBuffer* mixer);
